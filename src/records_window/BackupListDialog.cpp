/*
 * Builds a fixed-size dialog by hand: a two-column table of logged backups, a label holding the
 * chosen path, and three buttons. Every showing refills the table from DatabaseBackup's log for
 * the application folder. Selecting a row, or picking a file through the replaceable chooser, has
 * DatabaseBackup turn that path into the one shown in the label, and chosenPath reads the label
 * back. View accepts and Cancel rejects; the caller then reads chosenPath.
 */
#include "BackupListDialog.h"

#include "DatabaseBackup.h"
#include "FileDialogs.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

namespace {

QFont dialogFont(int pixels)
{
    // Pixel sizes match the fixed pixel geometry of the widgets below.
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(pixels);
    return font;
}

} // namespace

BackupListDialog::BackupListDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("备份查看"));
    // Only a close button: no maximise, minimise or help button on this fixed-size window.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint);
    // Every child below is placed by absolute coordinates inside this 445 by 248 area.
    setFixedSize(445, 248);
    setFont(dialogFont(12));

    QPalette blue;
    blue.setColor(QPalette::WindowText, Qt::blue);

    m_promptLabel = new QLabel(QStringLiteral("请选择要查看的数据"), this);
    m_promptLabel->setObjectName(QStringLiteral("promptLabel"));
    m_promptLabel->setFont(dialogFont(14));
    m_promptLabel->setPalette(blue);
    m_promptLabel->move(8, 6);
    // No layout sizes the label, so it is sized to its text here.
    m_promptLabel->adjustSize();

    // Starts with no rows; fillList adds them.
    m_backupList = new QTableWidget(0, 2, this);
    m_backupList->setObjectName(QStringLiteral("backupList"));
    m_backupList->setGeometry(8, 24, 353, 193);
    m_backupList->setHorizontalHeaderLabels({QStringLiteral("备份日期"), QStringLiteral("数据库文件")});
    m_backupList->setColumnWidth(0, 125);
    m_backupList->setColumnWidth(1, 200);
    m_backupList->verticalHeader()->hide();
    m_backupList->setShowGrid(true);
    // Whole rows, at most one, so takeSelectedRow has a single path to read.
    m_backupList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_backupList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_backupList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Each selection change, clearing included, rewrites the chosen path; fillList blocks this
    // signal while it refills.
    connect(m_backupList, &QTableWidget::itemSelectionChanged, this, &BackupListDialog::takeSelectedRow);

    m_chosenPathLabel = new QLabel(this);
    m_chosenPathLabel->setObjectName(QStringLiteral("chosenPathLabel"));
    m_chosenPathLabel->setFont(dialogFont(14));
    m_chosenPathLabel->setPalette(blue);
    m_chosenPathLabel->setGeometry(8, 222, 353, 20);

    // All buttons share one column at x 368 and a size of 75 by 25; only their top differs.
    auto button = [this](const QString &text, const char *name, int top) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(368, top, 75, 25);
        return b;
    };
    m_browseButton = button(QStringLiteral("手动浏览"), "browseButton", 96);
    m_viewButton = button(QStringLiteral("查  看"), "viewButton", 160);
    m_cancelButton = button(QStringLiteral("取  消"), "cancelButton", 192);
    m_viewButton->setDefault(true);
    connect(m_browseButton, &QPushButton::clicked, this, &BackupListDialog::chooseFileByHand);
    // Accepts even when no path has been chosen; chosenPath is then whatever the label holds.
    connect(m_viewButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // The default chooser; setFileChooser replaces it.
    m_chooseFile = [](QWidget *owner) {
        // Backups are named in upper case, and some file dialogs tell case apart.
        return chooseFileToOpen(owner, QStringLiteral("打开"), QStringLiteral("数据库文件(*.mdb *.MDB)"));
    };
}

QString BackupListDialog::chosenPath() const
{
    // The label is the only record of the choice, so it lasts across showings: refilling the list
    // does not clear it.
    return m_chosenPathLabel->text();
}

void BackupListDialog::showEvent(QShowEvent *event)
{
    // Filled before the base handler runs, so the list is complete when the dialog appears.
    fillList();
    QDialog::showEvent(event);
}

void BackupListDialog::fillList()
{
    // setRowCount(0) drops the selection; with the signal blocked, the previous choice in the
    // label survives the refill.
    const QSignalBlocker quiet(m_backupList);
    m_backupList->setRowCount(0);
    // Without an application folder there is no log to read, and the list stays empty.
    if (m_appDir.isEmpty())
        return;
    const auto backups = DatabaseBackup::loggedBackups(m_appDir);
    m_backupList->setRowCount(int(backups.size()));
    for (int row = 0; row < backups.size(); ++row) {
        m_backupList->setItem(row, 0, new QTableWidgetItem(backups[row].date));
        m_backupList->setItem(row, 1, new QTableWidgetItem(backups[row].path));
    }
}

void BackupListDialog::takeSelectedRow()
{
    // Column 1 holds the path; selectedRows(1) returns that cell of each fully selected row.
    const auto rows = m_backupList->selectionModel()->selectedRows(1);
    if (rows.isEmpty()) {
        m_chosenPathLabel->clear();
        return;
    }
    m_chosenPathLabel->setText(DatabaseBackup::viewPathFromLog(rows.first().data().toString()));
}

void BackupListDialog::chooseFileByHand()
{
    // A missing chooser counts as a cancel, and an empty answer keeps the current path.
    const QString chosen = m_chooseFile ? m_chooseFile(this) : QString();
    if (!chosen.isEmpty())
        m_chosenPathLabel->setText(DatabaseBackup::viewPathFromChoice(chosen));
}
