// zvid-idcheck: checks ID numbers and names their region of first registration.
#include "CardDatabase.h"
#include "IdNumberCheck.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Resolves to the database in the app folder that sits beside this tool's folder; cleanPath folds
// the "/.." away, so a tool in /opt/z/tools gives /opt/z/app/zvid.mdb.
QString defaultDatabase()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../app/zvid.mdb"));
}

// Builds one line of four tab-separated fields and writes its UTF-8 bytes with fwrite, so the
// output bytes do not depend on the console's locale.
void printLine(const QString &number, const RegionTable &regions, const QDate &today)
{
    // The result is computed once and handed to IDCheckMessage, so the printed message always
    // belongs to the printed result.
    const QString result = CheckIDNumber(number, today);
    const QString line = number + QLatin1Char('\t') + result + QLatin1Char('\t')
        + IDCheckMessage(number, result) + QLatin1Char('\t') + ComposeRegionText(number, regions)
        + QLatin1Char('\n');
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zvid-idcheck"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Checks citizen ID numbers. Prints one line per number, tab-separated, UTF-8:\n"
        "the number, the check result (the completed 18-character number or a code 0-3),\n"
        "the check message and the region of first registration.\n"
        "Numbers come from the arguments, or one a line from standard input."));
    parser.addHelpOption();
    const QCommandLineOption dbOption(QStringLiteral("db"),
        QStringLiteral("Card database with the region table (default: %1, the application "
                       "folder beside this tool's folder).").arg(defaultDatabase()),
        QStringLiteral("PATH"), defaultDatabase());
    const QCommandLineOption todayOption(QStringLiteral("today"),
        QStringLiteral("Check birth dates against this date instead of today."),
        QStringLiteral("yyyy-mm-dd"));
    parser.addOption(dbOption);
    parser.addOption(todayOption);
    parser.addPositionalArgument(QStringLiteral("numbers"), QStringLiteral("ID numbers to check."),
                                 QStringLiteral("[NUMBER...]"));
    // Handles --help and bad options itself and ends the process before any of the code below
    // runs.
    parser.process(app);

    QDate today = QDate::currentDate();
    if (parser.isSet(todayOption)) {
        // The format is Qt's, where MM is the month; text that fails to parse, or names a day that
        // does not exist, ends the run with code 2.
        today = QDate::fromString(parser.value(todayOption), QStringLiteral("yyyy-MM-dd"));
        if (!today.isValid()) {
            std::fprintf(stderr, "zvid-idcheck: --today wants a date yyyy-mm-dd\n");
            return 2;
        }
    }

    const QString dbPath = parser.value(dbOption);
    // A missing file is reported here with its path, before any connection is made.
    if (!QFileInfo(dbPath).isFile()) {
        std::fprintf(stderr, "zvid-idcheck: no database at %s\n", qPrintable(dbPath));
        return 2;
    }
    RegionTable regions;
    {
        // A named connection keeps clear of Qt's default one; it opens read-only and waits up to
        // 5000 ms for a lock held by another process.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("idcheck"));
        db.setDatabaseName(dbPath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        QString error;
        if (db.open())
            regions = CardDatabase::loadRegions(db, &error);
        else
            error = db.lastError().text();
        db.close();
        if (!error.isEmpty()) {
            std::fprintf(stderr, "zvid-idcheck: %s: %s\n", qPrintable(dbPath), qPrintable(error));
            QSqlDatabase::removeDatabase(QStringLiteral("idcheck"));
            return 2;
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("idcheck"));

    // Numbers on the command line win; standard input is read only when none are given.
    const QStringList numbers = parser.positionalArguments();
    if (!numbers.isEmpty()) {
        for (const QString &n : numbers)
            printLine(n, regions, today);
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            // Trimming also drops a carriage return left by CRLF input; blank lines produce no
            // output line.
            const QString n = QString::fromUtf8(line).trimmed();
            if (!n.isEmpty())
                printLine(n, regions, today);
        }
    }
    std::fflush(stdout);
    return 0;
}
