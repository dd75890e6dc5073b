/*
 * Carries out the records window's maintenance actions: exporting records, backing up the database
 * file or the shared server store with an optional clearing of the backed-up rows, viewing a
 * backup, returning to the main database, and exporting photos. The constructor connects the
 * window's request signals to these slots. Every action first checks m_busy, and most hold a
 * BusyScope, so a request that arrives while events are pumped mid-action is ignored. Long work
 * runs either inline with runWithProgress, which pumps events from WorkProgress's step handler, or
 * on a thread with its own numbered connection, which waitWithProgress waits for.
 * m_backupConnection names the backup being viewed and is removed when another backup replaces it
 * or when this object is destroyed.
 */
#include "RecordsMaintenance.h"

#include "BackupListDialog.h"
#include "CardDatabase.h"
#include "DatabaseBackup.h"
#include "DatabaseFile.h"
#include "FileDialogs.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "PhotoExport.h"
#include "RecordExport.h"
#include "RecordsWindow.h"
#include "Settings.h"
#include "SharedBackup.h"
#include "SharedDatabase.h"
#include "WorkProgress.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QSqlError>
#include <QTimer>
#include <QSqlDatabase>
#include <QThread>
#include <QUuid>

namespace {

// Caption shared by the notices and questions below.
const QString kNotice = QStringLiteral("提示信息");

// Marks the maintenance busy for the length of one action.
class BusyScope {
public:
    // Because the flag is cleared in the destructor, every early return from an action also clears
    // it.
    explicit BusyScope(bool &busy) : m_busy(busy) { m_busy = true; }
    ~BusyScope() { m_busy = false; }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    bool &m_busy;
};

// The default for m_saveDialog. It returns an empty SaveChoice when the user cancels, and
// otherwise the first chosen file with the index of the chosen filter. That index is −1 when the
// selected filter is not in `filters`.
RecordsMaintenance::SaveChoice askForFile(QWidget *parent, const QString &title, const QStringList &filters,
                                          int selectedFilter, const QString &proposedName)
{
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The station asks its own overwrite questions.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    prepareFileDialog(dialog);
    dialog.setNameFilters(filters);
    // An index outside `filters` leaves the dialog's own default filter selected.
    if (selectedFilter >= 0 && selectedFilter < filters.size())
        dialog.selectNameFilter(filters.at(selectedFilter));
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return {dialog.selectedFiles().first(), int(filters.indexOf(dialog.selectedNameFilter()))};
}

} // namespace

RecordsMaintenance::RecordsMaintenance(RecordsWindow *window, BackupListDialog *viewer, CardDatabase *database,
                                       const QString &appDir, QObject *parent)
    : QObject(parent), m_window(window), m_viewer(viewer), m_database(database), m_appDir(appDir),
      m_saveDialog(askForFile), m_clock([] { return QDateTime::currentDateTime(); })
{
    // The viewer is optional. Without a window no signals are connected, and every slot also
    // checks m_window before doing anything.
    if (m_viewer)
        m_viewer->setAppDir(appDir);
    if (!m_window)
        return;
    connect(m_window, &RecordsWindow::exportRequested, this, &RecordsMaintenance::exportRecords);
    connect(m_window, &RecordsWindow::backupRequested, this, &RecordsMaintenance::backupDatabase);
    connect(m_window, &RecordsWindow::backupViewRequested, this, &RecordsMaintenance::viewBackup);
    connect(m_window, &RecordsWindow::mainDatabaseRequested, this, &RecordsMaintenance::showMainDatabase);
    connect(m_window, &RecordsWindow::photoExportRequested, this, &RecordsMaintenance::exportPhotos);
}

RecordsMaintenance::~RecordsMaintenance()
{
    // When a backup is on screen at destruction, the window is put back on the main database
    // before the backup's connection is removed, so it never holds a connection that no longer
    // exists.
    if (m_window && !m_window->viewingMainDatabase())
        m_window->attachMainDatabase();
    closeBackupConnection(m_backupConnection);
}

int RecordsMaintenance::message(const QString &text, const QString &caption, int flags)
{
    return ShowMessageBox(m_window, text, caption, flags);
}

void RecordsMaintenance::runWithProgress(const QString &label, WorkProgress &progress,
                                         const std::function<void()> &work)
{
    // The range is per mille. Auto close and reset are off, and values are capped at 999, so the
    // dialog neither closes nor resets by reaching its maximum before the work returns.
    QProgressDialog dialog(label, QStringLiteral("取消"), 0, 1000, m_window);
    dialog.setWindowModality(Qt::WindowModal);
    // The dialog appears only if the work lasts longer than m_progressDelay.
    dialog.setMinimumDuration(m_progressDelay);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setValue(0);
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    // The work calls this handler on the GUI thread. It captures the dialog and the timer by
    // reference, so it is removed before they go out of scope.
    progress.setStepHandler([&] {
        // Often enough to repaint and to take a cancel, seldom enough to cost nothing.
        if (sinceEvents.elapsed() < 40)
            return;
        sinceEvents.restart();
        const qint64 total = progress.total();
        // For example, 250 done of 1000 shows 250, and a finished count of 1000 of 1000 shows 999.
        // A zero total shows 0 instead of dividing by zero. The product is taken in 64 bits.
        dialog.setValue(total > 0 ? int(qBound(qint64(0), progress.done() * 1000 / total, qint64(999))) : 0);
        // Pumping events repaints the dialog and registers a click on Cancel. It also delivers
        // other window events, which is why the slots check m_busy.
        QCoreApplication::processEvents();
        if (dialog.wasCanceled())
            progress.cancel();
    });
    work();
    progress.setStepHandler({});
}

// The GUI thread runs a local event loop until `thread` finishes, while a 100-ms timer copies the
// thread's progress into the dialog and forwards a cancel.
void RecordsMaintenance::waitWithProgress(const QString &label, QThread *thread, WorkProgress &progress)
{
    QProgressDialog dialog(label, QStringLiteral("取消"), 0, 1000, m_window);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(m_progressDelay);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    QEventLoop loop;
    // The quit connection is made before the thread starts, so a quick finish cannot be missed. If
    // the thread has already finished, the loop is skipped.
    connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    QTimer ticks;
    connect(&ticks, &QTimer::timeout, &dialog, [&] {
        const qint64 total = progress.total();
        dialog.setValue(total > 0 ? int(qBound(qint64(0), progress.done() * 1000 / total, qint64(999))) : 0);
        if (dialog.wasCanceled())
            progress.cancel();
    });
    ticks.start(100);
    thread->start();
    if (!thread->isFinished())
        loop.exec();
    // Waiting for the thread makes sure it has fully returned before the caller reads its results
    // or deletes the QThread.
    thread->wait();
}

void RecordsMaintenance::setViewingButtons(bool viewingBackup)
{
    // Backup is offered only on the main database, and the main-database button only while a
    // backup is on screen.
    m_window->button(RecordsWindow::Button::Backup)->setEnabled(!viewingBackup);
    m_window->button(RecordsWindow::Button::MainDatabase)->setEnabled(viewingBackup);
}

void RecordsMaintenance::closeBackupConnection(const QString &name)
{
    // An empty or unknown name is ignored. Passing false to database() gets the handle without
    // opening it, and that temporary handle is released before removeDatabase is called.
    if (name.isEmpty() || !QSqlDatabase::contains(name))
        return;
    QSqlDatabase::database(name, false).close();
    QSqlDatabase::removeDatabase(name);
}

// --- export ---

void RecordsMaintenance::exportRecords()
{
    if (m_busy || !m_window)
        return;
    BusyScope busy(m_busy);
    // The filter is taken before the dialog opens, so the export uses the filter that was in
    // effect when it was asked for.
    const RecordFilter filter = m_window->filter();
    const SaveChoice choice = m_saveDialog(m_window, RecordExport::dialogTitle(), RecordExport::dialogFilters(),
                                           RecordExport::kPreselectedFilter,
                                           RecordExport::proposedName(m_clock().date()));
    if (choice.path.isEmpty())
        return;
    const RecordExport::FileType type = RecordExport::fileType(choice.filter);
    // The overwrite question is asked about the path actually written, which targetPath derives
    // from the chosen path and the format, because the dialog itself does not confirm overwriting.
    const QString path = RecordExport::targetPath(choice.path, type.format);
    if (QFileInfo::exists(path)
        && message(RecordExport::overwriteQuestion(), kNotice, MsgBox::OkCancel | MsgBox::IconWarning)
            != MsgBox::IdOk)
        return;

    // A connection of its own: the export reads one moment of the database while the
    // station goes on storing through the window's.
    const QString name = QStringLiteral("zvid-export-%1").arg(++m_connections);
    RecordExport::Result result;
    {
        // `db` lives in its own block, so no handle to the clone is left when removeDatabase runs.
        QSqlDatabase db = QSqlDatabase::cloneDatabase(m_window->database(), name);
        if (!db.open()) {
            result.error = db.lastError().text();
        } else {
            WorkProgress progress;
            runWithProgress(QStringLiteral("正在导出数据……"), progress, [&] {
                result = RecordExport::exportRecords(db, filter, type.format, path, &progress, type.columns);
            });
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    // Only a failure is reported; a completed or cancelled export ends silently.
    if (result.status == RecordExport::Result::Failed)
        message(QStringLiteral("数据导出失败：%1").arg(result.error), kNotice, MsgBox::IconError);
}

// --- backup ---

bool RecordsMaintenance::logBackupAndAskToClear(const QDateTime &now, const QString &target)
{
    try {
        // A failure to write the backup list throws IniWriteError. The warning names the file that
        // was made, and false is returned so that no clearing is offered.
        DatabaseBackup::logBackup(m_appDir, now, target);
    } catch (const IniWriteError &e) {
        // The copy is whole; only its entry in the list of backups is missing.
        message(QStringLiteral("备份文件已生成：%1\n但不能记入备份列表：%2").arg(target, e.message()), kNotice,
                MsgBox::IconWarning);
        return false;
    }
    // Returns true only when the user answers Yes to clearing.
    return message(QStringLiteral("数据备份完毕，是否清除原有数据？\n(清除后不能恢复，只能够查看)"),
                   QStringLiteral("确认信息"), MsgBox::YesNo | MsgBox::IconWarning)
        == MsgBox::IdYes;
}

void RecordsMaintenance::backupDatabase()
{
    // Backing up is refused while a backup is on screen, and when no database object was given.
    if (m_busy || !m_window || !m_database || !m_window->viewingMainDatabase())
        return;
    BusyScope busy(m_busy);
    // One timestamp serves both the proposed file name and the entry in the backup list.
    const QDateTime now = m_clock();
    if (Settings(m_appDir).databaseKind() == Settings::DatabaseKind::PostgreSQL) {
        backupSharedStore(now);
        return;
    }
    const QString working = m_database->filePath();
    QString target;
    // The user is asked again only when the chosen file already exists. Every other refusal ends
    // the action after its warning, and an accepted target leaves the loop.
    for (;;) {
        const SaveChoice choice = m_saveDialog(m_window, QStringLiteral("数据库备份"),
                                               {QStringLiteral("数据库文件(*.mdb)")}, 0,
                                               DatabaseBackup::proposedName(now));
        if (choice.path.isEmpty())
            return;
        target = DatabaseBackup::targetPath(choice.path);
        const auto check = DatabaseBackup::checkTarget(target, working);
        if (check == DatabaseBackup::TargetCheck::Ok)
            break;
        message(DatabaseBackup::refusalText(check), kNotice, MsgBox::IconWarning);
        if (check != DatabaseBackup::TargetCheck::Exists)
            return;
    }

    WorkProgress progress;
    DatabaseBackup::CopyResult copy;
    // The copy runs inline on the GUI thread, and runWithProgress keeps the window responsive
    // through the step handler.
    runWithProgress(QStringLiteral("正在备份数据库……"), progress,
                    [&] { copy = DatabaseBackup::copyDatabase(working, target, &progress); });
    if (copy.status == DatabaseBackup::CopyResult::Cancelled)
        return;
    if (copy.status != DatabaseBackup::CopyResult::Done) {
        // A copy that is too large has its own text; every other failure names the copy's error.
        message(copy.tooLarge ? DatabaseBackup::tooLargeText()
                              : QStringLiteral("数据备份失败，没有生成备份文件：%1").arg(copy.error),
                kNotice, MsgBox::IconError);
        return;
    }
    // Nothing is cleared unless the backup is logged and the user agrees.
    if (!logBackupAndAskToClear(now, target))
        return;
    QString error;
    switch (clearBackedUp(copy, &error)) {
    case DatabaseBackup::ClearResult::Done:
        // The rows are gone, but something of them may still be on the disk.
        if (!error.isEmpty())
            message(QStringLiteral("原有数据已清除，但未能全部抹去：%1").arg(error), kNotice, MsgBox::IconWarning);
        break;
    case DatabaseBackup::ClearResult::Cancelled:
        message(QStringLiteral("清除已取消，原有数据全部保留。"), kNotice, MsgBox::IconInformation);
        return;
    case DatabaseBackup::ClearResult::Failed:
        message(QStringLiteral("清除数据失败，原有数据全部保留：%1").arg(error), kNotice, MsgBox::IconError);
        return;
    }
    // After a successful clearing the window shows all rows, reloads them and drops its report.
    m_window->showAll();
    m_window->refresh();
    m_window->clearReport();
}

DatabaseBackup::ClearResult RecordsMaintenance::clearBackedUp(const DatabaseBackup::CopyResult &copy, QString *error)
{
    // On a thread and connection of its own, so that the window keeps repainting; a read
    // stored meanwhile waits for the clearing to commit.
    const QString path = m_database->filePath();
    const QString raw = DatabaseBackup::rawFolderIn(m_appDir);
    const QString name = QStringLiteral("zvid-clear-%1").arg(++m_connections);
    // Stays Failed if the connection cannot be opened, and why then holds the open error.
    auto cleared = DatabaseBackup::ClearResult::Failed;
    QString why;
    WorkProgress progress;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            // The busy timeout lets SQLite wait up to 5000 ms for a lock held by another
            // connection instead of failing at once.
            DatabaseFile::setFile(db, path, QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            if (db.open())
                cleared = DatabaseBackup::clearBackedUp(db, copy, &why, &progress, raw);
            else
                why = db.lastError().text();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }));
    waitWithProgress(QStringLiteral("正在清除数据……"), thread.get(), progress);
    // A cancelled clearing passes no error text on to the caller.
    if (cleared != DatabaseBackup::ClearResult::Cancelled && error)
        *error = why;
    return cleared;
}

// --- viewing a backup ---

void RecordsMaintenance::viewBackup()
{
    if (m_busy || !m_window || !m_viewer)
        return;
    BusyScope busy(m_busy);
    if (m_viewer->exec() != QDialog::Accepted)
        return;
    const QString path = m_viewer->chosenPath();
    if (path.isEmpty()) {
        message(QStringLiteral("没有选择数据库文件，不能查看！"), kNotice, MsgBox::IconWarning);
        return;
    }
    if (!QFileInfo(path).isFile()) {
        message(QStringLiteral("文件不存在，不能查看！"), kNotice, MsgBox::IconWarning);
        return;
    }
    // SeeDcon-N names the viewing connection, and the counter keeps it distinct from the previous
    // backup's connection.
    const QString name = QStringLiteral("SeeDcon-%1").arg(++m_connections);
    QString error;
    // The reason for a failed open is not shown; the user gets only a general message.
    if (!DatabaseBackup::openForViewing(path, name, &error)) {
        message(QStringLiteral("数据库连接失败，不能查看！"), kNotice, MsgBox::IconWarning);
        return;
    }
    // The window switches to the new backup before the previous backup's connection is removed, so
    // it never points at a connection that is gone.
    m_window->showAll();
    m_window->attachDatabase(QSqlDatabase::database(name, false));
    setViewingButtons(true);
    // The backup viewed before is no longer read by anything.
    closeBackupConnection(m_backupConnection);
    m_backupConnection = name;
}

void RecordsMaintenance::showMainDatabase()
{
    if (m_busy || !m_window)
        return;
    // The last viewed backup's connection stays registered until another backup is viewed or this
    // object is destroyed.
    m_window->attachMainDatabase();
    m_window->showAll();
    m_window->clearReport();
    setViewingButtons(false);
}

// --- photo export ---

void RecordsMaintenance::exportPhotos()
{
    if (m_busy || !m_window)
        return;
    BusyScope busy(m_busy);
    // Moving through the list must not redraw the detail panel or the report for each row.
    m_window->setPhotoExportBusy(true);
    // The guard turns the busy state off on every return below.
    const auto quiet = qScopeGuard([this] {
        if (m_window)
            m_window->setPhotoExportBusy(false);
    });
    HolderListModel *list = m_window->model();
    // The current holder is taken before any dialog opens. Its ID number is the proposed file
    // name.
    const Holder current = m_window->currentHolder();
    const SaveChoice choice = m_saveDialog(m_window, PhotoExport::dialogTitle(), {PhotoExport::dialogFilter()}, 0,
                                           current.idNumber);
    if (choice.path.isEmpty())
        return;
    // Yes exports the current holder only and No exports every holder in the list. Cancel, or any
    // other answer, ends the action.
    const int mode = message(PhotoExport::modeQuestion(), PhotoExport::modeCaption(),
                             MsgBox::YesNoCancel | MsgBox::IconInformation);
    const QSqlDatabase db = m_window->database();
    if (mode == MsgBox::IdYes) {
        if (!current.valid) {
            message(PhotoExport::nothingToExportNotice(), kNotice, MsgBox::IconInformation);
            return;
        }
        const QString target = PhotoExport::singleTarget(choice.path);
        // An existing single target is overwritten only on Yes.
        if (QFileInfo::exists(target)
            && message(PhotoExport::overwriteOneQuestion(), kNotice, MsgBox::YesNo | MsgBox::IconWarning)
                != MsgBox::IdYes)
            return;
        QString error;
        const QByteArray photo = readHolderPhoto(db, current.idNumber);
        if (!PhotoExport::writePhoto(target, photo, &error))
            message(QStringLiteral("照片导出失败：%1").arg(error), kNotice, MsgBox::IconError);
        else if (photo.isEmpty())
            message(PhotoExport::emptySingleNotice(), kNotice, MsgBox::IconInformation);
        return;
    }
    if (mode != MsgBox::IdNo)
        return;

    // The list's holders as they are now: a read stored during the export reloads the
    // list, and its rows move.
    PhotoExport::IdNumberList keys;
    // readIdNumbers hands each ID to the callback and returns false when reading fails, with
    // lastError giving the reason.
    if (!list->readIdNumbers([&keys](const QString &id) { keys.append(id); })) {
        message(QStringLiteral("照片导出失败：%1").arg(list->lastError()), kNotice, MsgBox::IconError);
        return;
    }
    if (keys.size() == 0) {
        message(PhotoExport::nothingToExportNotice(), kNotice, MsgBox::IconInformation);
        return;
    }
    PhotoExport::PhotoReader reader(db);
    // Holders gives exportAll a count, an ID for each row and a photo for each ID. Both lambdas
    // capture locals by reference, and those locals outlive exportAll.
    const PhotoExport::Holders holders{keys.size(), [&keys](qint64 row) { return keys.at(row); },
                                       [&reader](const QString &id) { return reader.photoOf(id); }};
    // Only the chosen path's folder is used; each photo gets its own name inside it.
    const QString folder = QFileInfo(choice.path).absolutePath();
    WorkProgress progress;
    PhotoExport::Result result;
    runWithProgress(QStringLiteral("正在导出照片……"), progress, [&] {
        result = PhotoExport::exportAll(holders, folder, [this](const QString &id) {
            // Yes and No map directly, and Cancel or a closed box becomes Cancel. The question
            // opens on top of the progress dialog while the export waits for the answer.
            switch (message(PhotoExport::overwriteAllQuestion(id), kNotice,
                            MsgBox::YesNoCancel | MsgBox::IconWarning)) {
            case MsgBox::IdYes:
                return PhotoExport::Answer::Yes;
            case MsgBox::IdNo:
                return PhotoExport::Answer::No;
            default:
                return PhotoExport::Answer::Cancel;
            }
        }, &progress);
    });
    const QString summary = PhotoExport::summary(result);
    // An empty summary shows nothing. The icon shows an error whenever the result carries an error
    // text.
    if (!summary.isEmpty())
        message(summary, kNotice, result.error.isEmpty() ? MsgBox::IconInformation : MsgBox::IconError);
}

// --- backup of the shared store ---

void RecordsMaintenance::backupSharedStore(const QDateTime &now)
{
    // The server address is read from the settings each time a backup runs.
    const ServerAddress address = ServerAddress::fromSettings(Settings(m_appDir));
    QString target;
    for (;;) {
        const SaveChoice choice = m_saveDialog(m_window, QStringLiteral("数据库备份"),
                                               {QStringLiteral("数据库文件(*.mdb)")}, 0,
                                               DatabaseBackup::proposedName(now));
        if (choice.path.isEmpty())
            return;
        target = DatabaseBackup::targetPath(choice.path);
        // The target is checked by SharedBackup against the working file's path; the loop
        // otherwise works like the file backup's loop.
        const auto check = SharedBackup::checkTarget(target, m_database->filePath());
        if (check == DatabaseBackup::TargetCheck::Ok)
            break;
        message(DatabaseBackup::refusalText(check), kNotice, MsgBox::IconWarning);
        if (check != DatabaseBackup::TargetCheck::Exists)
            return;
    }

    // Runs `work` on a thread with a connection of its own, so that the window keeps
    // answering however long the server takes.
    auto onServer = [&](const QString &label, WorkProgress &progress, const std::function<void(QSqlDatabase)> &work,
                        QString *unreachable) {
        // Each run gets a new numbered connection. SharedDatabase is opened and destroyed inside
        // the thread, and waitWithProgress returns only after the thread has ended, so the
        // captured references stay valid.
        const QString name = QStringLiteral("zvid-shared-maintenance-%1").arg(++m_connections);
        std::unique_ptr<QThread> thread(QThread::create([&] {
            SharedDatabase server(address, name);
            if (server.open())
                work(server.database());
            else
                *unreachable = server.lastError();
        }));
        waitWithProgress(label, thread.get(), progress);
    };

    WorkProgress progress;
    SharedBackup::Snapshot snapshot;
    QString unreachable;
    onServer(QStringLiteral("正在备份数据库……"), progress,
             [&](QSqlDatabase db) { snapshot = SharedBackup::backupSharedStore(db, target, &progress); }, &unreachable);
    // The server's open error takes the place of any error text the snapshot holds.
    if (!unreachable.isEmpty())
        snapshot.error = unreachable;
    switch (snapshot.status) {
    case SharedBackup::Snapshot::Done:
        break;
    case SharedBackup::Snapshot::Cancelled:
        return;
    case SharedBackup::Snapshot::NoSpace:
        // Running out of space on the server path gets the same warning as a target without room.
        message(DatabaseBackup::refusalText(DatabaseBackup::TargetCheck::NoSpace), kNotice, MsgBox::IconWarning);
        return;
    case SharedBackup::Snapshot::Failed:
        message(snapshot.tooLarge ? DatabaseBackup::tooLargeText()
                                  : QStringLiteral("数据备份失败，没有生成备份文件：%1").arg(snapshot.error),
                kNotice, MsgBox::IconError);
        return;
    }
    if (!logBackupAndAskToClear(now, target))
        return;
    WorkProgress clearing;
    // Starts as Failed, so a server that cannot be reached reports a failed clearing.
    auto cleared = DatabaseBackup::ClearResult::Failed;
    QString error;
    // The same string collects the open error of the second connection.
    unreachable.clear();
    onServer(QStringLiteral("正在清除数据……"), clearing,
             [&](QSqlDatabase db) {
                 cleared = SharedBackup::clearBackedUp(db, snapshot, &error, &clearing,
                                                       DatabaseBackup::rawFolderIn(m_appDir));
             },
             &unreachable);
    switch (cleared) {
    case DatabaseBackup::ClearResult::Done:
        break;
    case DatabaseBackup::ClearResult::Cancelled:
        message(QStringLiteral("清除已取消，原有数据全部保留。"), kNotice, MsgBox::IconInformation);
        return;
    case DatabaseBackup::ClearResult::Failed:
        // A failure to reach the server is named before the clearing's own error.
        message(QStringLiteral("清除数据失败，原有数据全部保留：%1").arg(unreachable.isEmpty() ? error : unreachable),
                kNotice, MsgBox::IconError);
        return;
    }
    // As after a file clearing, the window shows all rows, reloads and drops its report.
    m_window->showAll();
    m_window->refresh();
    m_window->clearReport();
}
