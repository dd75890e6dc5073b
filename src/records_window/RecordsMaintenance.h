#pragma once

#include "DatabaseBackup.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class BackupListDialog;
class CardDatabase;
class QThread;
class RecordsWindow;
class WorkProgress;

// The records window's maintenance buttons: "导出" (export), "备份" (backup and clearing),
// "查看" (view a backup), "缺省" (back to the working database) and "照片" (photo export).
// It asks the operator's questions, runs the work with a progress dialog once it takes
// longer than half a second, and says what failed.
class RecordsMaintenance : public QObject {
    Q_OBJECT
public:
    // `database` is the station's working database; `appDir` holds the settings file.
    RecordsMaintenance(RecordsWindow *window, BackupListDialog *viewer, CardDatabase *database,
                       const QString &appDir, QObject *parent = nullptr);
    ~RecordsMaintenance() override;

    // A save dialog's answer: the chosen path (empty: cancelled) and the type chosen.
    struct SaveChoice {
        QString path;
        int filter = 0;
    };
    using SaveDialog = std::function<SaveChoice(QWidget *parent, const QString &title, const QStringList &filters,
                                                int selectedFilter, const QString &proposedName)>;
    // Seams for tests: the save dialogs, the clock, and how soon progress shows.
    void setSaveDialog(SaveDialog dialog) { m_saveDialog = std::move(dialog); }
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    void setProgressDelay(int ms) { m_progressDelay = ms; }

    // Whether a piece of work is running (the buttons wait for it).
    bool isBusy() const { return m_busy; }

public slots:
    void exportRecords();
    void backupDatabase();
    void viewBackup();
    void showMainDatabase();
    void exportPhotos();

private:
    int message(const QString &text, const QString &caption, int flags);
    // Runs `work` here, with a progress dialog fed by `progress` between its steps.
    void runWithProgress(const QString &label, WorkProgress &progress, const std::function<void()> &work);
    // Runs `thread` to its end while the window goes on answering, with a progress dialog
    // fed by `progress` whose cancel button cancels it.
    void waitWithProgress(const QString &label, QThread *thread, WorkProgress &progress);
    DatabaseBackup::ClearResult clearBackedUp(const DatabaseBackup::CopyResult &copy, QString *error);
    // Logs a whole backup at `target`, then asks whether to clear what it holds: false when
    // the log could not be written (said) or the operator keeps the records.
    bool logBackupAndAskToClear(const QDateTime &now, const QString &target);
    void setViewingButtons(bool viewingBackup);
    void closeBackupConnection(const QString &name);
    // 备份 when the station's records live in the shared store: the copy and the clearing
    // each on a thread and connection of their own, the questions as for the station's file.
    void backupSharedStore(const QDateTime &now);

    QPointer<RecordsWindow> m_window;
    QPointer<BackupListDialog> m_viewer;
    CardDatabase *m_database = nullptr;
    QString m_appDir;
    SaveDialog m_saveDialog;
    std::function<QDateTime()> m_clock;
    int m_progressDelay = 500;
    bool m_busy = false;
    QString m_backupConnection; // the viewed backup's connection, empty when none
    int m_connections = 0;
};
