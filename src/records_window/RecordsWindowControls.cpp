// The records window's controls: the toolbars and their drawn pictures, the two grids,
// the holder's card, the preview side and the status bar.
#include "RecordsWindow.h"

#include "DetailPanel.h"
#include "VerificationTimesModel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Background of even-numbered records in the holder grid; the ShowAll picture also uses it for its
// alternate stripes.
const QColor kMoneyGreen(192, 220, 192);

// Rows coloured by their record number, so that the colours stay with the rows
// while the list scrolls: odd ones on the tool-tip colour in blue, even ones on
// money green in navy.
class RowColours : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Runs for each cell as it is painted, after the base class has filled the option from the
    // model, so only the background brush and the text colour are replaced. The record number is
    // row + 1: row 0 is record 1, odd, so it gets the palette's tool-tip base and blue text; row 1
    // is record 2, even, so it gets money green with navy (0, 0, 128) text.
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
    // A new pixmap's pixels are undefined, so it is cleared to transparent before drawing. The 32
    // x 32 size matches the icon size set on the buttons and on the toolbar.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(30, 60, 120);
    p.setPen(QPen(ink, 2));
    // Each case sets its own brush and may widen the pen. The painter is new on every call, so no
    // setting carries from one picture to the next. A Button value with no case here gives an
    // empty transparent icon.
    switch (which) {
    case RecordsWindow::Button::Search:
        p.setBrush(QColor(200, 230, 255));
        p.drawEllipse(QRectF(5, 5, 16, 16));
        p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(19, 19), QPointF(28, 28));
        break;
    case RecordsWindow::Button::ShowAll:
        // Four stripes 6 px high are spaced 6.5 px apart, with tops at 4, 10.5, 17 and 23.5, so
        // the last ends at 29.5. They alternate between cream and money green.
        for (int i = 0; i < 4; ++i) {
            p.setBrush(i % 2 ? kMoneyGreen : QColor(255, 255, 225));
            p.drawRect(QRectF(4, 4 + i * 6.5, 24, 6));
        }
        break;
    case RecordsWindow::Button::Report:
        p.setBrush(Qt::white);
        p.drawRect(QRectF(7, 3, 18, 26));
        p.setPen(QPen(ink, 1.5));
        // Text lines at y = 9, 14, 19 and 24 fall inside the sheet, which spans y = 3 to 29.
        for (int i = 0; i < 4; ++i)
            p.drawLine(QPointF(10, 9 + i * 5), QPointF(22, 9 + i * 5));
        break;
    case RecordsWindow::Button::Export:
        p.setBrush(QColor(255, 240, 200));
        p.drawRect(QRectF(3, 8, 16, 20));
        // A green arrow runs from the document's middle out past its right edge; the shaft ends at
        // (28, 18) and both head strokes meet there.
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
        // The outline has its roof apex at (16, 3), eaves at y = 15 that overhang the walls by 4
        // px on each side, and walls down to y = 28.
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

// Creates a button on the records toolbar, which must already exist because the button is parented
// to it. The button is registered in m_buttons at the index of its Button value and returned so
// the caller can name it. The fixed 39 x 51 size holds the 32 px picture with the caption under
// it.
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

// Builds the whole window once. An outer column holds a horizontal splitter, with the records side
// on the left and the preview side on the right, above a fixed-height status bar. The grids take
// m_holders and m_times as they stand when this runs.
void RecordsWindow::buildControls()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_sideSplitter = new QSplitter(Qt::Horizontal, this);
    m_sideSplitter->setObjectName(QStringLiteral("sideSplitter"));
    m_sideSplitter->setHandleWidth(1);
    // Panes cannot be dragged down to nothing. With the stretch factors set below, the records
    // side keeps its width and the preview side takes any extra width.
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
    // Holds one entry per toolbar button, in bar order: caption, tool tip, the Button slot it
    // fills in m_buttons, and the object name set on it.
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
    // These lookups run after the loop above has registered every button. Search and ShowAll act
    // inside the window; the other six only re-emit as the window's own request signals.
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

    // Shared setup for both grids. view is a reference to the member pointer, so the lambda fills
    // m_holderGrid or m_timeGrid directly. The grids are read-only, select one whole row at a
    // time, and have a fixed 18 px row height with a 12 px row header. Their viewports' events
    // pass through this window's eventFilter.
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
    // Only the holder grid gets the record-number colouring. The delegate is parented to the grid,
    // so it is destroyed with it.
    m_holderGrid->setItemDelegate(new RowColours(m_holderGrid));
    // Header clicks go to sortByColumn instead of the view's own sorting, and no sort arrow is
    // shown.
    m_holderGrid->horizontalHeader()->setSectionsClickable(true);
    m_holderGrid->horizontalHeader()->setSortIndicatorShown(false);
    for (int c = 0; c < HolderListModel::ColumnCount; ++c)
        m_holderGrid->setColumnWidth(c, HolderListModel::columnWidth(c));
    connect(m_holderGrid->horizontalHeader(), &QHeaderView::sectionClicked, this, &RecordsWindow::sortByColumn);
    // A click on any holder row signals that the report is due to be rebuilt.
    connect(m_holderGrid, &QTableView::clicked, this, &RecordsWindow::reportRebuildDue);

    grid(m_timeGrid, "timeGrid");
    m_timeGrid->setModel(m_times);
    for (int c = 0; c < VerificationTimesModel::ColumnCount; ++c)
        m_timeGrid->setColumnWidth(c, VerificationTimesModel::columnWidth(c));

    m_detailArea = new QWidget(m_leftSplitter);
    m_detailArea->setObjectName(QStringLiteral("detailArea"));
    // The window's eventFilter watches the detail area. The DetailPanel is its child but is not
    // placed in a layout here.
    m_detailArea->installEventFilter(this);
    m_detailPanel = new DetailPanel(m_detailArea);
    m_detailPanel->setObjectName(QStringLiteral("detailPanel"));

    // Adding the three widgets again fixes their order in the splitter, so indices 0, 1 and 2
    // below mean holder grid, time grid and detail area.
    m_leftSplitter->addWidget(m_holderGrid);
    m_leftSplitter->addWidget(m_timeGrid);
    m_leftSplitter->addWidget(m_detailArea);
    // When the height changes, only the holder grid stretches. The heights start at 300, 99 and
    // 197 px; the time grid cannot shrink below 40 px and the detail area below 60 px.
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
    // The area gets a dark background and an empty zero-margin layout, ready for the preview
    // widget to be placed in it.
    m_previewArea->setAutoFillBackground(true);
    m_previewArea->setBackgroundRole(QPalette::Dark);
    auto *previewLayout = new QVBoxLayout(m_previewArea);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    right->addWidget(m_previewArea, 1);

    m_sideSplitter->addWidget(recordsSide);
    m_sideSplitter->addWidget(m_previewSide);
    m_sideSplitter->setStretchFactor(0, 0);
    m_sideSplitter->setStretchFactor(1, 1);
    // Initial widths are 327 px for the records side and 469 px for the preview, 796 in all.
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
