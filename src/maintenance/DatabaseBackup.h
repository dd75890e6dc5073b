#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

class WorkProgress;

// Backing up the card database: the backup file's name, the checks before the copy,
// the copy itself, its entry in the backup log and the clearing of what was copied.
// Nothing here shows a window; the records window asks the questions.
namespace DatabaseBackup {

// The name the save dialog proposes: the moment of the button press, 14 digits.
QString proposedName(const QDateTime &now);
// The moment as the backup log keeps it.
QString logDate(const QDateTime &when);

// The path written: the chosen file name upper-cased (its folders keep their case, since
// they name existing folders), with ".MDB" appended unless the name already holds it.
QString targetPath(const QString &chosen);

enum class TargetCheck {
    Ok,
    Exists,     // a file is there already: choose again
    SelfCopy,   // the working database itself
    NoSpace,    // the target's file system has no room for the copy
};
// Checks the target before copying `workingDb` there: an existing file first, then the
// working database (compared without regard to case, as a case-blind folder would),
// then the free space of the target's folder against the database's size with its log
// (unless its file system tells no size at all, as some in user space do: the copy then
// says when it runs out).
TargetCheck checkTarget(const QString &target, const QString &workingDb);
// The operator's text for a refused target; empty for Ok.
QString refusalText(TargetCheck check);
// The number of bytes the copy of `workingDb` may need.
qint64 neededSpace(const QString &workingDb);

struct CopyResult {
    enum Status { Done, Cancelled, Failed } status = Failed;
    QString error;         // why it failed, in the engine's or file system's words
    qint64 lastTimeId = 0;      // the highest CardTime ID the copy holds (0 when none)
    qint64 lastHolderRowid = 0; // the highest citizen rowid the copy holds (0 when none)
    QDateTime taken;            // the system time just before the copy's moment
    bool tooLarge = false;      // failed: the target's file system takes no file that large
};

// The operator's text for a backup the target's file system could not hold (FAT32: 4 GB).
QString tooLargeText();
// Whether the main file of `db` (an SQLite connection) was last refused a write for growing
// beyond what its file system takes.
bool fileTooLarge(const QSqlDatabase &db);

// Copies the database file `source` to `target` with the engine's online backup: one
// consistent moment of the database, while the station goes on storing reads (those
// stored during the copy are not in it). The copy is written beside the target under
// another name, switched to a plain rollback journal so that the file alone is the
// database, checked, flushed to the disk and only then given the name `target` (see
// renameNoReplace: a copy of the file where the file system cannot rename without
// replacing). Cancelled or failed, nothing is left at `target` or beside it. `progress`
// (may be null) counts pages.
CopyResult copyDatabase(const QString &source, const QString &target, WorkProgress *progress = nullptr);

// The hidden work file a copy to `target` is written to before it is renamed. A copy killed
// midway leaves its work file behind; the next copy into the same folder removes those that
// have not changed for an hour (a copy still running writes to its own all the time).
QString workFileFor(const QString &target);

// Flushes a file or folder to the disk; false with the system's reason.
bool flushToDisk(const QString &path, QString *error);

// Adds a backup to the log in the settings file of `appDir`: "Num" one up, then "date"
// and "mdb" with the new number. Returns the new number. Throws IniWriteError.
int logBackup(const QString &appDir, const QDateTime &when, const QString &path);

struct LoggedBackup {
    int number = 0;
    QString date;
    QString path;
};
// The log's entries 1 to "Num" in order, leaving out those whose file is gone.
QList<LoggedBackup> loggedBackups(const QString &appDir);

// The path the viewer takes from a logged entry: up to and including the first ".MDB"
// of its file name, or the path with ".MDB" appended when the name holds none.
QString viewPathFromLog(const QString &logged);
// The path the viewer takes from a file chosen by hand: the name upper-cased with ".MDB"
// appended when missing. Where that file does not exist but the one chosen does (file
// names differ by case here), the chosen one.
QString viewPathFromChoice(const QString &chosen);

// Opens the backup at `path` for viewing on a new connection named `connectionName`,
// for reading only, so that viewing never changes it. Anything that is not a whole card
// database (a text file, an Access file, a copy cut short) is refused: false, with the
// reason in `error`, and no connection is left behind.
bool openForViewing(const QString &path, const QString &connectionName, QString *error);

enum class ClearResult { Done, Cancelled, Failed };

// Empties the holders and verification times that the checked backup `copy` holds, in
// one transaction on `db` (the working database): every CardTime row up to the copy's
// last ID and every holder the copy holds that has no later time, with their photos.
// What was stored after the copy's moment (a new holder, a holder read again) keeps its
// rows, so that no read is lost between the copy and the operator's answer. The bulk of
// the rows goes in one sweep of each table rather than row by row, so that a read the
// station stores meanwhile waits well under its busy timeout. Cancelled through
// `progress` (may be null) or failed, the transaction is rolled back and every row stays.
//
// Once the rows are gone, what they were is erased: the raw card copies of the cleared
// holders in `rawFolder` (the data folder's Data, see RawCopies; empty for none), then
// the file is rebuilt from the rows left (VACUUM), so that no freed page keeps old bytes,
// and the write-ahead log is copied in and cut to nothing. A read stored meanwhile waits
// for each step as for the clearing. Should the erasing not finish (no room for the
// rebuild, a reader holding the log), the clearing is still Done: the reason is in `error`
// and in the log.
ClearResult clearBackedUp(QSqlDatabase db, const CopyResult &copy, QString *error, WorkProgress *progress = nullptr,
                          const QString &rawFolder = QString());

// The raw card copies "<ID number>.id2" a station keeps in the Data folder of its data
// folder, taken away for the holders a clearing removed.
class RawCopies {
public:
    // Opens `folder` without following a link: a Data that is a link is left alone
    // (said in the log), a missing one holds nothing.
    explicit RawCopies(const QString &folder);
    ~RawCopies();
    RawCopies(const RawCopies &) = delete;
    RawCopies &operator=(const RawCopies &) = delete;

    // The ID numbers that name a copy here, upper-case (a folder on FAT matches names
    // without case). Names of any other shape are never touched.
    QStringList idNumbers() const;
    // Removes the copies of `idNumbers` (matched without case) that are plain files last
    // written before `before` less two seconds (FAT keeps times to two seconds): a copy
    // written since belongs to a read not in the backup. A link is never followed nor
    // removed. Returns how many went; `failures` counts those that could not be removed.
    int remove(const QStringList &idNumbers, const QDateTime &before, int *failures = nullptr);

private:
    int m_fd = -1;
    QHash<QString, QList<QByteArray>> m_names; // upper-case ID number -> file names
};

// The folder in the data folder `dataDir` where the reading keeps its raw copies.
QString rawFolderIn(const QString &dataDir);

} // namespace DatabaseBackup
