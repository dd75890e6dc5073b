#pragma once

#include "DatabaseBackup.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>

class WorkProgress;

// Backing up the shared PostgreSQL record store into a card database file of its own, the
// same kind of file the station's own backup writes and the viewer opens, and clearing
// afterwards exactly what that file holds.
namespace SharedBackup {

struct Snapshot {
    enum Status { Done, Cancelled, Failed, NoSpace } status = Failed;
    QString error; // why it failed, in the server's or file system's words
    // The rows the file holds, by the server's keys: the clearing deletes these and no other.
    QList<qint64> timeIds;
    QList<qint64> holderRows;
    QDateTime taken; // the system time just before the snapshot's moment
    bool tooLarge = false; // failed: the target's file system takes no file that large
};

// Checks the target before the copy: an existing file, or the station's own database file
// `workingDb` (the local queue). The room on the disk is checked by the copy, once the
// server has said how large the store is.
DatabaseBackup::TargetCheck checkTarget(const QString &target, const QString &workingDb);

// Reads holders, photos, verification times (with their station) and the region table of
// `server` (an open PostgreSQL connection) in one read-only repeatable-read transaction,
// so that the file is the store at one moment: a read stored meanwhile is wholly in it or
// wholly after it. The file is made beside `target` under another name with the card
// database's tables and views, checked, flushed and only then given the name `target`.
// Cancelled through `progress` (may be null), failed, or without room, nothing is left at
// `target` or beside it. Reads go in pieces, each well inside the statement timeout.
Snapshot backupSharedStore(QSqlDatabase server, const QString &target, WorkProgress *progress = nullptr);

// Deletes on `server`, in one transaction, the verification times the snapshot holds (by
// their ID) and then each holder it holds that has no verification time left, with the
// photo. A time stored after the snapshot (a new read, or a holder read again) stays, and
// with it its holder. Stores wait while it runs (the tables are locked against writing, and
// the login must own them). Failed or cancelled, the transaction is rolled back: every row
// stays. Once committed, this station's raw card copies of the removed holders in
// `rawFolder` go (as DatabaseBackup::RawCopies::remove, empty for none), and the three
// tables are vacuumed, so that the server gives back or reuses the rows' space; what does
// not succeed is said in the log and leaves the clearing Done.
DatabaseBackup::ClearResult clearBackedUp(QSqlDatabase server, const Snapshot &snapshot, QString *error,
                                          WorkProgress *progress = nullptr, const QString &rawFolder = QString());

} // namespace SharedBackup
