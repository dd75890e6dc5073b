// Renders the station's windows into PNG files, for review of the artwork and layout.
// Usage: zvid-screenshot OUTDIR [APPDIR]
// With APPDIR (an application folder whose reader answers and has a card on it) the main
// window shows the card read, and no read within 30 s ends with status 3; without APPDIR
// an empty temporary folder is used.
// Writes main-normal.png, main-simple.png, settings.png, port.png, about.png, and from a backup
// of the records file-dialog.png (the file dialog) and backup-question.png (the question after it).
#include "SettingsDialog.h"
#include "MessageBox.h"
#include "ReaderConnection.h"
#include "StationWindows.h"
#include "BaudRateDialog.h"
#include "AboutBox.h"
#include "MainWindow.h"
#include "RecordsWindow.h"
#include "QtLanguage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

void settle(int ms = 300)
{
    QDeadlineTimer until(ms);
    while (!until.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

// The window with its frame when a window manager drew one, else the window alone.
QPixmap picture(QWidget *w)
{
    const QRect frame = w->frameGeometry();
    QScreen *screen = w->screen();
    if (frame != w->geometry() && screen && QGuiApplication::platformName() == QLatin1String("xcb")) {
        w->raise();
        settle(200);
        return screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    }
    return w->grab();
}

bool save(QWidget *w, const QString &dir, const QString &name)
{
    settle();
    const QString path = QDir(dir).filePath(name);
    if (!picture(w).save(path)) {
        std::fprintf(stderr, "zvid-screenshot: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Saves the modal dialog of this class when it comes up, then lets `close` end it.
template <typename Dialog>
void whenModal(const QString &dir, const QString &name, bool *saved, std::function<void(Dialog *)> close)
{
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, qApp, [=] {
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        *saved = save(dialog, dir, name);
        close(dialog);
    });
    timer->start(50);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    loadQtLanguage(app);
    app.setApplicationName(QStringLiteral("Zelvan第二代居民身份证验证软件"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: zvid-screenshot OUTDIR [APPDIR]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QTemporaryDir tmp;
    const QString appDir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : tmp.path();

    // Messages are reported, never waited for.
    MsgBox::setHandler([](const QString &text, const QString &caption, int) {
        std::fprintf(stderr, "zvid-screenshot: message \"%s\" (%s)\n", qPrintable(text), qPrintable(caption));
        return int(MsgBox::IdOk);
    });

    MainWindow window(appDir);
    StationWindows windows(window, appDir);
    SettingsDialog &setup = *windows.settings;
    BaudRateDialog *baudRate = windows.baudRate;

    bool read = false;
    QObject::connect(&window, &MainWindow::statusChanged, &window, [&read](const QString &status) {
        if (status == QStringLiteral("读卡成功！请放下一张！"))
            read = true;
    });
    QCursor::setPos(0, 0); // no hover highlight in the pictures
    window.show();
    if (window.reader().state().ReaderConnected) {
        QDeadlineTimer until(30000);
        while (!read && !until.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        settle(1500); // the steps after the read
    }
    if (argc > 2 && !read)
        std::fprintf(stderr, "zvid-screenshot: no card was read\n");

    bool ok = save(&window, out, QStringLiteral("main-normal.png"));
    window.toggleSimpleMode();
    ok = save(&window, out, QStringLiteral("main-simple.png")) && ok;
    window.toggleSimpleMode();

    setup.setReaderPort(window.reader().state().ReaderPort);
    setup.show();
    ok = save(&setup, out, QStringLiteral("settings.png")) && ok;
    baudRate->show();
    ok = save(baudRate, out, QStringLiteral("port.png")) && ok;
    baudRate->hide();
    setup.hide();

    window.hide(); // pinned by the mode switch, it would cover the about box
    settle();
    AboutBox about;
    about.show();
    about.raise();
    about.activateWindow();
    settle(800);
    about.holdScrollingText();
    ok = save(&about, out, QStringLiteral("about.png")) && ok;
    about.hide();

    // A backup of the records: Qt's file dialog, then the question whether to clear the records,
    // answered no. The copy goes to a temporary folder.
    MsgBox::setHandler({});
    windows.records.show();
    settle();
    bool fileDialog = false, question = false;
    const QString copy = QDir(tmp.path()).filePath(QStringLiteral("backup.mdb"));
    whenModal<QFileDialog>(out, QStringLiteral("file-dialog.png"), &fileDialog, [copy](QFileDialog *dialog) {
        dialog->selectFile(copy);
        static_cast<QDialog *>(dialog)->accept(); // as the save button does
    });
    whenModal<QMessageBox>(out, QStringLiteral("backup-question.png"), &question, [](QMessageBox *box) {
        box->button(QMessageBox::No) ? box->button(QMessageBox::No)->click() : box->reject();
    });
    emit windows.records.backupRequested();
    ok = fileDialog && question && ok;
    if (!fileDialog || !question)
        std::fprintf(stderr, "zvid-screenshot: the backup showed no %s\n", fileDialog ? "question" : "file dialog");
    if (!ok)
        return 1;
    return argc > 2 && !read ? 3 : 0;
}
