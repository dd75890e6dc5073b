#include "SingleInstance.h"
#include "Umain.h"
#include "Ubaksee.h"
#include "Ureport.h"
#include "Usee.h"

#include <QApplication>
#include <QDialog>

namespace {

QDialog *placeholderDialog(const QString &caption, int w, int h)
{
    auto *d = new QDialog;
    d->setWindowTitle(caption);
    d->setFixedSize(w, h);
    return d;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    SingleInstance instance(SingleInstance::defaultFolder());
    if (!instance.acquire())
        return 0;

    app.setApplicationName(QStringLiteral("zvid"));
    app.setApplicationDisplayName(QStringLiteral("Zelvan第二代居民身份证验证软件"));
    app.setQuitOnLastWindowClosed(false);

    const QString appDir = QCoreApplication::applicationDirPath();
    TForm1 form1(appDir);
    TFreport freport;
    TFDlgSee dlgSee(&freport);
    std::unique_ptr<QDialog> comSet(placeholderDialog(QStringLiteral("端口设置"), 246, 117));
    std::unique_ptr<QDialog> setup(placeholderDialog(QStringLiteral("参数设置"), 290, 230));
    TBakSee bakSee(&freport);

    form1.show();
    return app.exec();
}
