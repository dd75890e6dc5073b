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
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScopeGuard>
#include <QScreen>
#include <QSplitter>
#include <QSqlQuery>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

const QColor kMoneyGreen(192, 220, 192);
const QString kAscending = QStringLiteral("△");
const QString kDescending = QStringLiteral("▽");

// Rows coloured by their record number, so that the colours stay with the rows
// while the list scrolls: odd ones on the tool-tip colour in blue, even ones on
// money green in navy.
class RowColours : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const bool odd = (index.row() + 1) % 2 == 1;
        option->backgroundBrush = odd ? option->palette.toolTipBase() : QBrush(kMoneyGreen);
        const QColor text = odd ? QColor(Qt::blue) : QColor(0, 0, 128);
        option->palette.setColor(QPalette::Text, text);
    }
};

// The toolbar's pictures, drawn: 32 x 32, one simple figure each.
QIcon drawnIcon(RecordsWindow::Button which)
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(30, 60, 120);
    p.setPen(QPen(ink, 2));
    switch (which) {
    case RecordsWindow::Button::Search:
        p.setBrush(QColor(200, 230, 255));
        p.drawEllipse(QRectF(5, 5, 16, 16));
        p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(19, 19), QPointF(28, 28));
        break;
    case RecordsWindow::Button::ShowAll:
        for (int i = 0; i < 4; ++i) {
            p.setBrush(i % 2 ? kMoneyGreen : QColor(255, 255, 225));
            p.drawRect(QRectF(4, 4 + i * 6.5, 24, 6));
        }
        break;
    case RecordsWindow::Button::Report:
        p.setBrush(Qt::white);
        p.drawRect(QRectF(7, 3, 18, 26));
        p.setPen(QPen(ink, 1.5));
        for (int i = 0; i < 4; ++i)
            p.drawLine(QPointF(10, 9 + i * 5), QPointF(22, 9 + i * 5));
        break;
    case RecordsWindow::Button::Export:
        p.setBrush(QColor(255, 240, 200));
        p.drawRect(QRectF(3, 8, 16, 20));
        p.setPen(QPen(QColor(0, 130, 0), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 18), QPointF(28, 18));
        p.drawLine(QPointF(22, 12), QPointF(28, 18));
        p.drawLine(QPointF(22, 24), QPointF(28, 18));
        break;
    case RecordsWindow::Button::Backup:
        p.setBrush(QColor(90, 110, 170));
        p.drawRoundedRect(QRectF(4, 4, 24, 24), 2, 2);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(9, 4, 14, 9));
        p.drawRect(QRectF(8, 18, 16, 10));
        break;
    case RecordsWindow::Button::ViewBackup:
        p.setBrush(QColor(255, 220, 120));
        p.drawRect(QRectF(3, 9, 26, 18));
        p.drawRect(QRectF(3, 6, 11, 4));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(10, 12, 12, 12));
        break;
    case RecordsWindow::Button::MainDatabase: {
        p.setBrush(QColor(220, 235, 255));
        QPainterPath house;
        house.moveTo(16, 3);
        house.lineTo(29, 15);
        house.lineTo(25, 15);
        house.lineTo(25, 28);
        house.lineTo(7, 28);
        house.lineTo(7, 15);
        house.lineTo(3, 15);
        house.closeSubpath();
        p.drawPath(house);
        break;
    }
    case RecordsWindow::Button::PhotoExport:
        p.setBrush(QColor(230, 230, 230));
        p.drawRoundedRect(QRectF(3, 8, 26, 19), 3, 3);
        p.setBrush(QColor(120, 160, 210));
        p.drawEllipse(QRectF(10, 11, 12, 12));
        p.drawRect(QRectF(7, 5, 7, 3));
        break;
    }
    return QIcon(pm);
}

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

QToolButton *RecordsWindow::addToolButton(const QString &caption, const QString &hint, Button which)
{
    auto *b = new QToolButton(m_recordsToolBar);
    b->setText(caption);
    b->setToolTip(hint);
    b->setIcon(drawnIcon(which));
    b->setIconSize(QSize(32, 32));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setFixedSize(39, 51);
    b->setAutoRaise(true);
    m_recordsToolBar->addWidget(b);
    m_buttons[int(which)] = b;
    return b;
}

void RecordsWindow::buildControls()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_sideSplitter = new QSplitter(Qt::Horizontal, this);
    m_sideSplitter->setObjectName(QStringLiteral("sideSplitter"));
    m_sideSplitter->setHandleWidth(1);
    m_sideSplitter->setChildrenCollapsible(false);
    outer->addWidget(m_sideSplitter, 1);

    // The records side.
    auto *recordsSide = new QWidget(m_sideSplitter);
    recordsSide->setObjectName(QStringLiteral("recordsSide"));
    auto *left = new QVBoxLayout(recordsSide);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    m_recordsToolBar = new QToolBar(recordsSide);
    m_recordsToolBar->setObjectName(QStringLiteral("recordsToolBar"));
    m_recordsToolBar->setIconSize(QSize(32, 32));
    left->addWidget(m_recordsToolBar);
    struct Def {
        const char16_t *caption, *hint;
        Button which;
        const char *name;
    };
    const Def defs[] = {
        {u"查询", u"输入查询条件，进行数据查询", Button::Search, "searchButton"},
        {u"全部", u"显示所有数据", Button::ShowAll, "showAllButton"},
        {u"报表", u"刷新报表", Button::Report, "reportButton"},
        {u"导出", u"数据导出，XML或者Excel文本CSV格式", Button::Export, "exportButton"},
        {u"备份", u"将整个数据库备份", Button::Backup, "backupButton"},
        {u"查看", u"查看以前备份的数据", Button::ViewBackup, "viewBackupButton"},
        {u"缺省", u"恢复到当前数据库", Button::MainDatabase, "mainDatabaseButton"},
        {u"照片", u"将人员jpg照片信息导出", Button::PhotoExport, "photoExportButton"},
    };
    for (const Def &d : defs)
        addToolButton(QString::fromUtf16(d.caption), QString::fromUtf16(d.hint), d.which)
            ->setObjectName(QLatin1String(d.name));
    connect(button(Button::Search), &QToolButton::clicked, this, &RecordsWindow::search);
    connect(button(Button::ShowAll), &QToolButton::clicked, this, &RecordsWindow::showAll);
    connect(button(Button::Report), &QToolButton::clicked, this, &RecordsWindow::reportRequested);
    connect(button(Button::Export), &QToolButton::clicked, this, &RecordsWindow::exportRequested);
    connect(button(Button::Backup), &QToolButton::clicked, this, &RecordsWindow::backupRequested);
    connect(button(Button::ViewBackup), &QToolButton::clicked, this, &RecordsWindow::backupViewRequested);
    connect(button(Button::MainDatabase), &QToolButton::clicked, this, &RecordsWindow::mainDatabaseRequested);
    connect(button(Button::PhotoExport), &QToolButton::clicked, this, &RecordsWindow::photoExportRequested);

    m_leftSplitter = new QSplitter(Qt::Vertical, recordsSide);
    m_leftSplitter->setObjectName(QStringLiteral("recordsSplitter"));
    m_leftSplitter->setChildrenCollapsible(false);
    left->addWidget(m_leftSplitter, 1);

    auto grid = [this](QTableView *&view, const char *name) {
        view = new QTableView(m_leftSplitter);
        view->setObjectName(QLatin1String(name));
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->setWordWrap(false);
        // Cream, as the operator knows the grids.
        QPalette cream = view->palette();
        cream.setColor(QPalette::Base, QColor(255, 251, 240));
        view->setPalette(cream);
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->verticalHeader()->setDefaultSectionSize(18);
        view->verticalHeader()->setFixedWidth(12);
        view->horizontalHeader()->setHighlightSections(false);
        view->viewport()->installEventFilter(this);
    };
    grid(m_holderGrid, "holderGrid");
    m_holderGrid->setModel(m_holders);
    m_holderGrid->setItemDelegate(new RowColours(m_holderGrid));
    m_holderGrid->horizontalHeader()->setSectionsClickable(true);
    m_holderGrid->horizontalHeader()->setSortIndicatorShown(false);
    for (int c = 0; c < HolderListModel::ColumnCount; ++c)
        m_holderGrid->setColumnWidth(c, HolderListModel::columnWidth(c));
    connect(m_holderGrid->horizontalHeader(), &QHeaderView::sectionClicked, this, &RecordsWindow::sortByColumn);
    connect(m_holderGrid, &QTableView::clicked, this, &RecordsWindow::reportRebuildDue);

    grid(m_timeGrid, "timeGrid");
    m_timeGrid->setModel(m_times);
    for (int c = 0; c < VerificationTimesModel::ColumnCount; ++c)
        m_timeGrid->setColumnWidth(c, VerificationTimesModel::columnWidth(c));

    m_detailArea = new QWidget(m_leftSplitter);
    m_detailArea->setObjectName(QStringLiteral("detailArea"));
    m_detailArea->installEventFilter(this);
    m_detailPanel = new DetailPanel(m_detailArea);
    m_detailPanel->setObjectName(QStringLiteral("detailPanel"));

    m_leftSplitter->addWidget(m_holderGrid);
    m_leftSplitter->addWidget(m_timeGrid);
    m_leftSplitter->addWidget(m_detailArea);
    m_leftSplitter->setStretchFactor(0, 1);
    m_leftSplitter->setStretchFactor(1, 0);
    m_leftSplitter->setStretchFactor(2, 0);
    m_leftSplitter->setSizes({300, 99, 197});
    m_detailArea->setMinimumHeight(60);
    m_timeGrid->setMinimumHeight(40);

    // The preview side: its toolbar and the area the report preview fills.
    m_previewSide = new QWidget(m_sideSplitter);
    m_previewSide->setObjectName(QStringLiteral("previewSide"));
    auto *right = new QVBoxLayout(m_previewSide);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    m_previewToolBar = new QToolBar(m_previewSide);
    m_previewToolBar->setObjectName(QStringLiteral("previewToolBar"));
    right->addWidget(m_previewToolBar);
    m_previewArea = new QWidget(m_previewSide);
    m_previewArea->setObjectName(QStringLiteral("previewArea"));
    m_previewArea->setAutoFillBackground(true);
    m_previewArea->setBackgroundRole(QPalette::Dark);
    auto *previewLayout = new QVBoxLayout(m_previewArea);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    right->addWidget(m_previewArea, 1);

    m_sideSplitter->addWidget(recordsSide);
    m_sideSplitter->addWidget(m_previewSide);
    m_sideSplitter->setStretchFactor(0, 0);
    m_sideSplitter->setStretchFactor(1, 1);
    m_sideSplitter->setSizes({327, 796 - 327});

    // The status bar: region, holders, this holder's verifications, all verifications.
    auto *statusBar = new QWidget(this);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    statusBar->setFixedHeight(19);
    statusBar->setToolTip(QStringLiteral("初次编号户口所在地行政区号代码"));
    auto *bar = new QHBoxLayout(statusBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(2);
    const int widths[4] = {410, 130, 130, 130};
    for (int i = 0; i < 4; ++i) {
        auto *panel = new QLabel(statusBar);
        panel->setObjectName(QStringLiteral("statusPanel%1").arg(i));
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setFixedWidth(widths[i]);
        m_statusPanels[i] = panel;
        bar->addWidget(panel);
    }
    bar->addStretch(1);
    outer->addWidget(statusBar);
}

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
