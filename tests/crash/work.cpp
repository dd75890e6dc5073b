// zvid-crash-work: a backup or an export in a process of its own, for the crash test to kill.
//
//   zvid-crash-work backup|csv|xml DATABASE TARGET [PAUSE_MS]
//
// Prints "working" once the copy or export has begun writing, then pauses PAUSE_MS at every
// step (so that a kill lands in the middle of the work), and "done" at the end. Exit code 0
// when the work was done, 1 when it failed (the reason on stderr).
#include "DatabaseBackup.h"
#include "RecordExport.h"
#include "WorkProgress.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QThread>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: zvid-crash-work backup|csv|xml DATABASE TARGET [PAUSE_MS]\n");
        return 2;
    }
    const QString work = args.at(1);
    const int pauseMs = args.size() > 4 ? args.at(4).toInt() : 0;
    WorkProgress progress;
    bool told = false;
    progress.setStepHandler([&] {
        if (!told) {
            std::printf("working\n");
            std::fflush(stdout);
            told = true;
        }
        if (pauseMs > 0)
            QThread::msleep(pauseMs);
    });
    QString error;
    bool done = false;
    if (work == QLatin1String("backup")) {
        const DatabaseBackup::CopyResult r = DatabaseBackup::copyDatabase(args.at(2), args.at(3), &progress);
        done = r.status == DatabaseBackup::CopyResult::Done;
        error = r.error;
    } else {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
        db.setDatabaseName(args.at(2));
        if (!db.open()) {
            std::fprintf(stderr, "%s\n", qPrintable(db.lastError().text()));
            return 1;
        }
        const auto format = work == QLatin1String("xml") ? RecordExport::Format::Xml : RecordExport::Format::Csv;
        const RecordExport::Result r = RecordExport::exportRecords(db, RecordFilter(), format, args.at(3), &progress);
        done = r.status == RecordExport::Result::Done;
        error = r.error;
    }
    if (!done) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("done\n");
    return 0;
}
