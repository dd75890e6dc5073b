#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;
class QTableWidget;

// The backup viewer: lists the backups of the log whose files still exist and lets the
// operator pick one of them or any other database file; the records window then views
// the file named by chosenPath().
class BackupListDialog : public QDialog {
    Q_OBJECT
public:
    explicit BackupListDialog(QWidget *parent = nullptr);

    // The application folder, whose settings file holds the backup log.
    void setAppDir(const QString &appDir) { m_appDir = appDir; }
    // The path the records window is to view; it stays between showings.
    QString chosenPath() const;

    // Asks for a file by hand and returns it (empty when cancelled); tests replace it.
    using FileChooser = std::function<QString(QWidget *parent)>;
    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

public slots:
    // Reads the log again and fills the list.
    void fillList();
    // "手动浏览"
    void chooseFileByHand();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void takeSelectedRow();

    QString m_appDir;
    FileChooser m_chooseFile;
    QLabel *m_promptLabel = nullptr;
    QTableWidget *m_backupList = nullptr;
    QLabel *m_chosenPathLabel = nullptr;
    QPushButton *m_browseButton = nullptr;
    QPushButton *m_viewButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};
