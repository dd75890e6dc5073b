#include "RecordsWindow.h"

#include "CardDatabase.h"
#include "CardDecoding.h"
#include "DetailPanel.h"
#include "IdNumberCheck.h"
#include "MessageBox.h"
#include "ReportPreviewController.h"
#include "SearchDialog.h"
#include "Settings.h"
#include "SharedDatabase.h"
#include "VerificationTimesModel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLayout>
#include <QScopeGuard>
#include <QScreen>
#include <QSqlQuery>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

namespace {

const QString kAscending = QStringLiteral("△");
const QString kDescending = QStringLiteral("▽");

} // namespace

RecordsWindow::RecordsWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("数据查询"));
    setObjectName(QStringLiteral("recordsWindow"));
    m_holders = new HolderListModel(this);
    m_times = new VerificationTimesModel(this);
    buildControls();
    connectModels();
    // The preview side: the report templates, their rebuilds and the preview's own buttons.
    m_report = new ReportPreviewController(this);
    resize(796, 608);
}

RecordsWindow::~RecordsWindow() = default;

void RecordsWindow::connectModels()
{
    connect(m_holderGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { showDetail(); });
    connect(m_holders, &QAbstractItemModel::modelReset, this, [this] {
        // A list read afresh starts at its first holder.
        if (m_holders->rowCount() > 0)
            m_holderGrid->setCurrentIndex(m_holders->index(0, 0));
        else
            showDetail();
    });
    connect(m_times, &QAbstractItemModel::modelReset, this, [this] {
        // The holder's times start at the newest.
        if (m_times->rowCount() > 0)
            m_timeGrid->setCurrentIndex(m_times->index(0, 0));
        showCounts();
    });
}

QAbstractButton *RecordsWindow::button(Button which) const
{
    return m_buttons[int(which)];
}

void RecordsWindow::setCardDatabase(CardDatabase *database)
{
    m_cardDatabase = database;
    // The templates and the settings file live beside the database.
    if (database)
        m_report->setAppDir(QFileInfo(database->filePath()).absolutePath());
    if (m_attached.isValid())
        return;
    openOnDatabase(mainDatabase());
}

QSqlDatabase RecordsWindow::mainDatabase()
{
    if (!m_cardDatabase)
        return {};
    const Settings settings(QFileInfo(m_cardDatabase->filePath()).absolutePath());
    if (settings.databaseKind() != Settings::DatabaseKind::PostgreSQL) {
        m_shared.reset();
        setSharedStoreAway(false);
        return m_cardDatabase->database();
    }
    if (!m_shared) {
        m_shared = std::make_unique<SharedDatabase>(ServerAddress::fromSettings(settings),
                                                    QStringLiteral("zvid-records-window-shared"));
    }
    bool reached = false;
    {
        // The wait for the server, at most the connect timeout, shows as the wait cursor.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
        // A connection left from an earlier opening may have gone with the server.
        reached = m_shared->ping() || m_shared->open();
    }
    if (reached) {
        setSharedStoreAway(false);
        return m_shared->database();
    }
    // With the server away the station's own file is what there is to show, and the
    // operator must not take it for the shared list.
    qWarning("zvid: records window: shared store: %s", qPrintable(m_shared->logError()));
    setSharedStoreAway(true);
    if (isVisible()) {
        // Said once the window is up, so that the list it speaks of is already behind it.
        const QString text = QStringLiteral("未能连接共享数据库，窗口中显示的是本机数据文件中的记录，不是共享数据库的记录。\n")
            + m_shared->lastError();
        QTimer::singleShot(0, this, [this, text] {
            if (isVisible())
                ShowMessageBox(this, text, QStringLiteral("警告信息"), MsgBox::IconWarning);
        });
    }
    return m_cardDatabase->database();
}

void RecordsWindow::setSharedStoreAway(bool away)
{
    // The title says it for as long as the own file stands in for the shared store, or the
    // shared store is reached over a connection others may read.
    if (away)
        setWindowTitle(QStringLiteral("数据查询（本机数据，未连接共享数据库）"));
    else if (m_shared && m_shared->isOpen() && m_shared->transport() != SharedDatabase::Transport::Protected)
        setWindowTitle(QStringLiteral("数据查询（未加密连接）"));
    else
        setWindowTitle(QStringLiteral("数据查询"));
}

void RecordsWindow::setSearchDialog(SearchDialog *dialog)
{
    m_searchDialog = dialog;
}

void RecordsWindow::setRareFontName(const QString &family)
{
    if (family.isEmpty() || !QFontDatabase::families().contains(family))
        return;
    m_rareFont = family;
    QFont f = m_holderGrid->font();
    f.setFamily(family);
    m_holderGrid->setFont(f);
    m_detailPanel->setRareFontName(family);
    if (m_searchDialog)
        m_searchDialog->setRareFontName(family);
}

QSqlDatabase RecordsWindow::database() const
{
    return m_holders->database();
}

bool RecordsWindow::viewingMainDatabase() const
{
    return !m_attached.isValid();
}

void RecordsWindow::attachDatabase(QSqlDatabase db)
{
    m_attached = db;
    // A backup is shown, not the station's own file.
    setSharedStoreAway(false);
    openOnDatabase(db);
}

void RecordsWindow::attachMainDatabase()
{
    m_attached = QSqlDatabase();
    openOnDatabase(mainDatabase());
}

void RecordsWindow::openOnDatabase(QSqlDatabase db)
{
    m_times->setIdNumber(QString());
    m_times->setDatabase(db);
    m_holders->setDatabase(db);
}

QString RecordsWindow::currentIdNumber() const
{
    return currentHolder().idNumber;
}

Holder RecordsWindow::currentHolder() const
{
    return m_holders->holder(currentRow());
}

int RecordsWindow::currentRow() const
{
    const QModelIndex current = m_holderGrid->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void RecordsWindow::setCurrentRow(int row)
{
    if (row < 0 || row >= m_holders->rowCount())
        return;
    const int column = std::max(0, m_holderGrid->currentIndex().column());
    const QModelIndex index = m_holders->index(row, column);
    m_holderGrid->setCurrentIndex(index);
    m_holderGrid->scrollTo(index);
}

void RecordsWindow::setPreview(QWidget *preview)
{
    if (m_preview == preview)
        return;
    if (m_preview)
        m_preview->deleteLater();
    m_preview = preview;
    if (preview)
        m_previewArea->layout()->addWidget(preview);
}

QString RecordsWindow::statusText(int panel) const
{
    return panel >= 0 && panel < 4 ? m_statusPanels[panel]->text() : QString();
}

// --- the detail step and the counts ---

void RecordsWindow::showDetail()
{
    // The photo export moves through the list without redrawing the card each time.
    if (m_photoExportBusy)
        return;
    const QSqlDatabase db = m_holders->database();
    m_statusPanels[1]->setText(QStringLiteral("身份证数：") + QString::number(std::max<qint64>(0, m_holders->holderCount())));
    const Holder h = currentHolder();
    if (!h.valid) {
        m_detailPanel->clear();
        m_times->setIdNumber(QString());
        emit currentHolderChanged(QString());
        return;
    }
    m_detailPanel->showHolder(h);
    showPhoto(h.idNumber);
    showRegion(h);
    m_times->setIdNumber(h.idNumber);
    showCounts();
    emit currentHolderChanged(h.idNumber);
}

void RecordsWindow::showPhoto(const QString &idNumber)
{
    m_detailPanel->showPhoto(readHolderPhoto(m_holders->database(), idNumber));
}

void RecordsWindow::showRegion(const Holder &holder)
{
    const QString &idNumber = holder.idNumber;
    if (idNumber.isEmpty())
        return;
    // As the main window's region line: a foreigner's card number follows no rule of ours and
    // names no region, so the line names the kind of card; a residence permit's number
    // follows the resident card's rule and names Hong Kong, Macao or Taiwan.
    if (holder.isForeignersCard()) {
        m_regionReportText = HolderListModel::cardKindName(holder.cardType);
        m_statusPanels[0]->setText(cardKindStatusCaption() + m_regionReportText);
        return;
    }
    const QString permitRegion = holder.isResidencePermit() ? CardDecoding::permitRegionName(idNumber.left(6)) : QString();
    QString text;
    if (!permitRegion.isEmpty()) {
        text = permitRegion + IDCheckMessage(idNumber, CheckIDNumber(idNumber, QDate::currentDate()));
    } else {
        static const RegionTable noRegions;
        const RegionTable &regions = m_cardDatabase ? m_cardDatabase->regions() : noRegions;
        text = IDCheckText(idNumber, regions, QDate::currentDate());
    }
    m_statusPanels[0]->setText(RegionStatusCaption() + text);
    m_regionReportText = text;
}

QString RecordsWindow::cardKindStatusCaption()
{
    return QStringLiteral("证件类别：");
}

void RecordsWindow::showCounts()
{
    m_statusPanels[2]->setText(QStringLiteral("当前验证次数：") + QString::number(m_times->rowCount()));
    qint64 all = m_times->database().isOpen() ? VerificationCount(m_times->database()) : 0;
    if (all < 0) {
        // A file without the counter (a copy made by another program) is counted.
        QSqlQuery q(m_times->database());
        all = q.exec(QStringLiteral("SELECT COUNT(CardTime.IDCardNum) AS tNum FROM CardTime")) && q.next()
            ? q.value(0).toLongLong()
            : 0;
    }
    m_statusPanels[3]->setText(QStringLiteral("验证总次数：") + QString::number(std::max<qint64>(0, all)));
}

// --- search, show all, sorting ---

void RecordsWindow::search()
{
    if (!m_searchDialog || m_searchDialog->exec() != QDialog::Accepted)
        return;
    applyFilter(m_searchDialog->filter());
}

void RecordsWindow::applyFilter(const RecordFilter &filter)
{
    m_times->setFilter(filter);
    m_holders->setFilter(filter);
}

void RecordsWindow::showAll()
{
    m_times->setFilter(RecordFilter());
    m_holders->setFilter(RecordFilter());
    if (m_holders->orderColumn() >= 0)
        m_holders->clearOrder();
    clearSortMark();
}

void RecordsWindow::clearSortMark()
{
    // The mark goes; the column that carried it stays the one the next click compares with.
    m_sortMark.clear();
    updateTitles();
}

void RecordsWindow::updateTitles()
{
    m_holders->setTitleMark(m_sortColumn, m_sortMark);
}

void RecordsWindow::sortByColumn(int column)
{
    if (column < 0 || column >= HolderListModel::ColumnCount)
        return;
    // The direction alternates with every click, whichever column is clicked.
    const bool descending = m_sortMark == kAscending;
    m_sortMark = descending ? kDescending : kAscending;
    m_sortColumn = column;
    updateTitles();
    // An order the database cannot give leaves the stored order; the marks stay.
    m_holders->setOrder(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// --- refreshing ---

void RecordsWindow::refresh()
{
    const QString id = currentIdNumber();
    m_holders->reload();
    if (!id.isEmpty()) {
        const int row = m_holders->rowOfIdNumber(id);
        if (row >= 0)
            setCurrentRow(row);
    }
}

void RecordsWindow::showStoredHolder(const QString &idNumber)
{
    if (!isVisible())
        return;
    m_holders->reload();
    const int row = m_holders->rowOfIdNumber(idNumber);
    if (row >= 0)
        setCurrentRow(row);
    else
        showDetail();
}

// --- window events ---

void RecordsWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    // Every showing reads the main database afresh, without a search's narrowing;
    // the order of an earlier sort stays.
    m_attached = QSqlDatabase();
    m_times->setFilter(RecordFilter());
    const QSqlDatabase main = mainDatabase();
    m_times->setDatabase(main);
    m_holders->setDatabase(main, RecordFilter());
    button(Button::Backup)->setEnabled(true);
    button(Button::MainDatabase)->setEnabled(false);
    emit reportRebuildDue();
}

void RecordsWindow::closeEvent(QCloseEvent *event)
{
    emit reportCleared();
    QWidget::closeEvent(event);
}

void RecordsWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        // Restored from maximised: centred on the screen.
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        if ((change->oldState() & Qt::WindowMaximized) && windowState() == Qt::WindowNoState) {
            if (const QScreen *s = screen()) {
                const QRect area = s->availableGeometry();
                const QSize size = frameGeometry().size();
                move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
            }
        }
    } else if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        showDetail();
    }
}

bool RecordsWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel) {
        // Over either grid the wheel moves the current row, one row a step.
        for (QTableView *grid : {m_holderGrid, m_timeGrid}) {
            if (watched != grid->viewport())
                continue;
            const int delta = static_cast<QWheelEvent *>(event)->angleDelta().y();
            if (delta == 0)
                return false;
            const int steps = std::max(1, std::abs(delta) / 120);
            const QModelIndex current = grid->currentIndex();
            const int rows = grid->model()->rowCount();
            const int from = current.isValid() ? current.row() : 0;
            const int to = std::clamp(from + (delta < 0 ? steps : -steps), 0, std::max(0, rows - 1));
            if (rows > 0 && (to != from || !current.isValid())) {
                const QModelIndex target = grid->model()->index(to, std::max(0, current.column()));
                grid->setCurrentIndex(target);
                grid->scrollTo(target);
            }
            return true;
        }
    } else if (event->type() == QEvent::Resize && watched == m_detailArea) {
        // The card stays centred in its area.
        const QSize outer = m_detailArea->size();
        const QSize inner = m_detailPanel->size();
        m_detailPanel->move((outer.width() - inner.width()) / 2, (outer.height() - inner.height()) / 2);
    }
    return QWidget::eventFilter(watched, event);
}
