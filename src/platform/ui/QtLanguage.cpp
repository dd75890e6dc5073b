#include "QtLanguage.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool loadQtLanguage(QCoreApplication &app)
{
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);

    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QString name = QStringLiteral("qtbase_zh_CN.qm");
    auto *translator = new QTranslator(&app);
    if (!translator->load(name, folder)) {
        delete translator;
        qWarning("Qt's Chinese texts are missing (%s cannot be read): Qt's own buttons and dialogs "
                 "stay in English; the package qt6-translations-l10n brings them",
                 qPrintable(QDir(folder).filePath(name)));
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}
