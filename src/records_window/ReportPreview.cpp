/*
 * Shows a prepared report as scaled pages in a scroll area and runs its opening, saving, page
 * setup and printing from a toolbar. ReportPreview holds the report, the zoom mode and the factor.
 * ReportPageView reads these through its owner pointer to work out the scale, the scroll ranges
 * and which pages to paint, and calls back updatePageLabel whenever the layout or scroll position
 * changes. Each setter that changes the report or the zoom follows the change with relayout.
 * Saving and printing hand the report to a ReportWriter, which runWriter drives in time slices on
 * the window's thread and then finishes on a separate thread while a progress dialog stays up.
 */
#include "ReportPreview.h"

#include "FileDialogs.h"
#include "MessageBox.h"

#include <QAbstractScrollArea>
#include <QActionGroup>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPaintEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QScrollBar>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kGap = 12; // pixels around and between pages
// Printing or saving lays out pages for this long at a time, then lets the window's events in.
constexpr int kSliceMs = 40;

// The fixed zoom steps, as caption and factor, in menu order. The captions are also what the zoom
// button shows and what chooseZoom matches against.
const QList<QPair<QString, double>> &zoomFactors()
{
    static const QList<QPair<QString, double>> items{
        {QStringLiteral("10%"), 0.10}, {QStringLiteral("25%"), 0.25}, {QStringLiteral("50%"), 0.50},
        {QStringLiteral("75%"), 0.75}, {QStringLiteral("100%"), 1.00}, {QStringLiteral("150%"), 1.50},
        {QStringLiteral("200%"), 2.00}};
    return items;
}

// Captions of the three fitting modes. chooseZoom and cycleZoom compare the button's text against
// these strings, so the menu, the button and the comparisons all depend on these values.
const QString kWholePage = QStringLiteral("整页");
const QString kPageWidth = QStringLiteral("页宽");
const QString kTwoPages = QStringLiteral("双页");

} // namespace

// The pages one under the other (or two side by side), at the preview's zoom.
class ReportPageView : public QAbstractScrollArea {
public:
    explicit ReportPageView(ReportPreview *owner) : QAbstractScrollArea(owner), m_owner(owner)
    {
        setObjectName(QStringLiteral("pageView"));
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        viewport()->setBackgroundRole(QPalette::Dark);
        viewport()->setAutoFillBackground(true);
    }

    // Returns pixels per page unit. The fitting modes divide the viewport, less a kGap margin on
    // each side, by the page size. For an 800 x 600 viewport and a 210 x 297 page, w = 776 and h =
    // 576. WholePage gives min(3.70, 1.94) = 1.94, PageWidth gives 3.70, and TwoPages gives
    // min((776 - 12) / 420, 1.94) = 1.82. Factor mode converts millimetres to pixels at the
    // screen's DPI, so 100% at 96 DPI is 3.78. An empty page size gives 1.
    double scale() const
    {
        const QSizeF page = m_owner->m_report.pageSize();
        if (page.isEmpty())
            return 1;
        const double w = std::max(1, viewport()->width() - 2 * kGap);
        const double h = std::max(1, viewport()->height() - 2 * kGap);
        switch (m_owner->m_mode) {
        case ReportPreview::ZoomMode::WholePage:
            return std::min(w / page.width(), h / page.height());
        case ReportPreview::ZoomMode::PageWidth:
            return w / page.width();
        case ReportPreview::ZoomMode::TwoPages:
            return std::min((w - kGap) / (2 * page.width()), h / page.height());
        case ReportPreview::ZoomMode::Factor:
            break;
        }
        return m_owner->m_factor * logicalDpiX() / 25.4;
    }

    int columns() const { return m_owner->m_mode == ReportPreview::ZoomMode::TwoPages ? 2 : 1; }

    // Sets the scroll bars for the page count and size; pages themselves are not laid out.
    void relayout()
    {
        // m_pages keeps the page count seen at this layout, and paintEvent compares it with the
        // report's current count. Rows round up, so 5 pages in two columns make 3 rows. The height
        // is summed in 64 bits and the scroll maximum is clamped to INT_MAX, so a very long report
        // stays within the scroll bar's int range.
        m_pages = m_owner->m_report.isNull() ? 0 : m_owner->m_report.pageCount();
        const QSizeF page = m_owner->m_report.pageSize() * scale();
        const int rows = (m_pages + columns() - 1) / columns();
        const qint64 contentH = m_pages ? kGap + qint64(rows) * (qint64(std::ceil(page.height())) + kGap) : 0;
        const int contentW = m_pages ? kGap + columns() * (int(std::ceil(page.width())) + kGap) : 0;
        const int maxV = int(std::min<qint64>(INT_MAX, std::max<qint64>(0, contentH - viewport()->height())));
        verticalScrollBar()->setRange(0, maxV);
        verticalScrollBar()->setPageStep(viewport()->height());
        verticalScrollBar()->setSingleStep(20);
        horizontalScrollBar()->setRange(0, std::max(0, contentW - viewport()->width()));
        horizontalScrollBar()->setPageStep(viewport()->width());
        horizontalScrollBar()->setSingleStep(20);
        // Every relayout ends with a new label and a repaint, so callers need only this one call
        // after changing the report or the zoom.
        m_owner->updatePageLabel();
        viewport()->update();
    }

    int pagesKnown() const { return m_pages; }

    // The first page whose top is in view.
    int firstVisiblePage() const
    {
        // The row comes from the scroll offset less half a gap, divided by one page height plus
        // its gap; in two-page mode the row's left page is returned. Example: with a page height
        // of 500 px, a gap of 12 and a scroll of 1020, (1020 - 6) / 512 = 1.98, so row 1 and index
        // 1 (or index 2 in two columns). With no pages the result is -1, which the label shows as
        // 0.
        const double pageH = std::ceil(m_owner->m_report.pageSize().height() * scale()) + kGap;
        if (m_pages == 0 || pageH <= 0)
            return -1;
        const int row = int(std::max(0.0, (verticalScrollBar()->value() - kGap / 2.0) / pageH));
        return std::min(m_pages - 1, row * columns());
    }

protected:
    // A resize changes the fitting scales and the viewport size that the scroll ranges are
    // measured against, so the layout is done again.
    void resizeEvent(QResizeEvent *event) override
    {
        QAbstractScrollArea::resizeEvent(event);
        relayout();
    }

    // Painting reads the scroll bar values directly, so scrolling needs only a repaint and a new
    // page label rather than moving pixels.
    void scrollContentsBy(int, int) override
    {
        m_owner->updatePageLabel();
        viewport()->update();
    }

    void paintEvent(QPaintEvent *event) override
    {
        if (m_owner->m_report.isNull())
            return;
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const double s = scale();
        const QSizeF size = m_owner->m_report.pageSize() * s;
        const int pageW = int(std::ceil(size.width()));
        const int pageH = int(std::ceil(size.height()));
        const int cols = columns();
        const int contentW = kGap + cols * (pageW + kGap);
        // When the content is narrower than the viewport it is centred and the horizontal scroll
        // value is ignored; otherwise it is shifted left by that value.
        const int left = contentW < viewport()->width() ? (viewport()->width() - contentW) / 2
                                                        : -horizontalScrollBar()->value();
        const qint64 top = -qint64(verticalScrollBar()->value());
        const QRect area = event->rect();
        // only the rows of pages that meet the area are laid out and drawn
        const qint64 firstRow = std::max<qint64>(0, (area.top() - top - kGap) / (pageH + kGap));
        // The last row comes from the exposed rectangle's bottom edge in the same units as the
        // first row. It may lie past the last page, and the count check below stops there.
        const qint64 lastRow = (area.bottom() - top - kGap) / (pageH + kGap);
        for (qint64 row = firstRow; row <= lastRow; ++row) {
            for (int c = 0; c < cols; ++c) {
                const qint64 n = row * cols + c;
                // Pages are counted from the report each time, not from m_pages, so pages that
                // appeared since the last relayout are still drawn. A relayout is then queued so
                // that it runs after this paint has finished.
                if (n >= m_owner->m_report.pageCount())
                    break;
                const QRectF target(left + kGap + c * (pageW + kGap), top + kGap + row * (pageH + kGap), size.width(),
                                    size.height());
                // First a translucent shadow offset 3 px right and down, then the page itself,
                // then a grey frame over its edge.
                p.fillRect(target.translated(3, 3), QColor(0, 0, 0, 90));
                paintReportPage(p, m_owner->m_report.page(int(n)), target);
                p.setPen(QColor(120, 120, 120));
                p.setBrush(Qt::NoBrush);
                p.drawRect(target);
            }
        }
        // a list that is read in pieces may have grown while its pages were drawn
        if (m_owner->m_report.pageCount() != m_pages)
            QMetaObject::invokeMethod(this, [this] { relayout(); }, Qt::QueuedConnection);
    }

private:
    ReportPreview *m_owner;
    // The page count as of the last relayout; it sets the scroll ranges and the page label.
    int m_pages = 0;
};

// When toolBar is null, the preview makes its own bar and puts it above the page view. Otherwise
// the buttons and the page label go onto the given bar, and this widget holds only the page view.
// The Documents folder is the first one the file dialogs offer.
ReportPreview::ReportPreview(QToolBar *toolBar, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("reportPreview"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!toolBar) {
        toolBar = new QToolBar(this);
        toolBar->setObjectName(QStringLiteral("previewToolBar"));
        layout->addWidget(toolBar);
    }

    m_zoomMenu = new QMenu(this);
    m_zoomMenu->setObjectName(QStringLiteral("zoomMenu"));
    for (const auto &[caption, factor] : zoomFactors()) {
        // The structured bindings are copied into locals because a lambda cannot capture them
        // before C++20. Each factor action shows its caption on the zoom button and switches to
        // Factor mode.
        const double f = factor;
        const QString c = caption;
        m_zoomMenu->addAction(caption, this, [this, c, f] {
            m_zoomButton->setText(c);
            setZoomFactor(f);
        });
    }
    // The fitting modes go through chooseZoom, which sets the button text and matches the caption
    // to a mode.
    for (const QString &caption : {kWholePage, kPageWidth, kTwoPages})
        m_zoomMenu->addAction(caption, this, [this, caption] { chooseZoom(caption); });
    m_zoomMenu->addSeparator();

    auto button = [&](const QString &caption, const QString &name, auto slot) {
        auto *b = new QToolButton(toolBar);
        b->setObjectName(name);
        b->setText(caption);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        connect(b, &QToolButton::clicked, this, slot);
        toolBar->addWidget(b);
        return b;
    };
    m_zoomButton = button(QStringLiteral("ZOOM"), QStringLiteral("zoomButton"), &ReportPreview::cycleZoom);
    m_zoomButton->setMenu(m_zoomMenu);
    // Clicking the button's body runs cycleZoom, and its arrow opens the menu. From the initial
    // ZOOM text, the first click selects the whole-page caption.
    m_zoomButton->setPopupMode(QToolButton::MenuButtonPopup);
    m_openButton = button(QStringLiteral("打 开"), QStringLiteral("openButton"), &ReportPreview::openReport);
    m_saveButton = button(QStringLiteral("保 存"), QStringLiteral("saveButton"), &ReportPreview::saveReport);
    m_pageSetupButton = button(QStringLiteral("设 置"), QStringLiteral("pageSetupButton"), &ReportPreview::setUpPage);
    // Templates are edited as text files; the button stays for its place on the bar.
    m_editButton = button(QStringLiteral("修 改"), QStringLiteral("editButton"), [] {});
    m_editButton->setEnabled(false);
    m_printButton = button(QStringLiteral("打 印"), QStringLiteral("printButton"), &ReportPreview::print);
    m_pageLabel = new QLabel(toolBar);
    m_pageLabel->setObjectName(QStringLiteral("pageLabel"));
    m_pageLabel->setContentsMargins(8, 0, 8, 0);
    toolBar->addWidget(m_pageLabel);

    m_pageView = new ReportPageView(this);
    layout->addWidget(m_pageView, 1);
    m_folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// Setting a report always lays the pages out again. clear does the same with a null report, which
// empties both the view and the label.
void ReportPreview::setReport(const PreparedReport &report)
{
    m_report = report;
    m_pageView->relayout();
}

void ReportPreview::clear()
{
    setReport(PreparedReport());
}

double ReportPreview::scale() const
{
    return m_pageView->scale();
}

QAbstractScrollArea *ReportPreview::pageView() const
{
    return m_pageView;
}

// Choosing a factor also leaves any fitting mode that was active.
void ReportPreview::setZoomFactor(double factor)
{
    m_mode = ZoomMode::Factor;
    m_factor = factor;
    m_pageView->relayout();
}

void ReportPreview::setZoomMode(ZoomMode mode)
{
    m_mode = mode;
    m_pageView->relayout();
}

// The button text is set first, then the mode. A caption that matches neither a mode nor a factor
// step changes only the text.
void ReportPreview::chooseZoom(const QString &caption)
{
    m_zoomButton->setText(caption);
    if (caption == kWholePage)
        setZoomMode(ZoomMode::WholePage);
    else if (caption == kPageWidth)
        setZoomMode(ZoomMode::PageWidth);
    else if (caption == kTwoPages)
        setZoomMode(ZoomMode::TwoPages);
    else
        for (const auto &[c, f] : zoomFactors())
            if (c == caption)
                setZoomFactor(f);
}

// Steps from whole page to page width, then to 100%, then back to whole page. Any other text,
// including the initial one or another factor, goes to whole page.
void ReportPreview::cycleZoom()
{
    const QString now = m_zoomButton->text();
    if (now == kWholePage)
        chooseZoom(kPageWidth);
    else if (now == kPageWidth)
        chooseZoom(QStringLiteral("100%"));
    else
        chooseZoom(kWholePage);
}

// Each dialog action sets its value on entry and NoAction on leaving, emitting
// previewActionChanged both times.
void ReportPreview::setPreviewAction(int action)
{
    m_action = action;
    emit previewActionChanged(action);
}

void ReportPreview::warn(const QString &text)
{
    ShowMessageBox(this, text, QStringLiteral("警告信息"), MsgBox::IconWarning);
}

// Shows the first visible page, counted from 1, over the pages known. A trailing + marks a count
// the report has not yet made final, as in 3 / 40+.
void ReportPreview::updatePageLabel()
{
    if (m_report.isNull()) {
        m_pageLabel->clear();
        return;
    }
    const int first = m_pageView->firstVisiblePage();
    const QString count = QString::number(m_pageView->pagesKnown()) + (m_report.isPageCountFinal() ? QString() : QStringLiteral("+"));
    m_pageLabel->setText(QStringLiteral("%1 / %2").arg(first + 1).arg(count));
}

void ReportPreview::openReport()
{
    setPreviewAction(OpenAction);
    // Something is loaded only when the dialog is accepted with a file. The folder is remembered
    // even if opening then fails; on failure the report already shown stays and the error is
    // shown.
    QFileDialog dialog(this, QStringLiteral("打开"), m_folder, QStringLiteral("报表文件 (*.zrp);;所有文件 (*)"));
    dialog.setObjectName(QStringLiteral("openDialog"));
    prepareFileDialog(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        const QString path = dialog.selectedFiles().first();
        m_folder = QFileInfo(path).absolutePath();
        QString error;
        const PreparedReport opened = PreparedReport::open(path, &error);
        if (opened.isNull()) {
            warn(error);
        } else {
            setReport(opened);
            emit reportOpened();
        }
    }
    setPreviewAction(NoAction);
}

void ReportPreview::saveReport()
{
    if (m_report.isNull())
        return;
    setPreviewAction(SaveAction);
    const QString pdfFilter = QStringLiteral("PDF 文件 (*.pdf)");
    const QString ownFilter = QStringLiteral("报表文件 (*.zrp)");
    QFileDialog dialog(this, QStringLiteral("另存为"), m_folder, pdfFilter + QStringLiteral(";;") + ownFilter);
    dialog.setObjectName(QStringLiteral("saveDialog"));
    prepareFileDialog(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    // Keeps the default suffix in step with the chosen filter, so a bare name is given .pdf or
    // .zrp.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, pdfFilter](const QString &filter) {
        dialog.setDefaultSuffix(filter == pdfFilter ? QStringLiteral("pdf") : QStringLiteral("zrp"));
    });
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        const QString path = dialog.selectedFiles().first();
        m_folder = QFileInfo(path).absolutePath();
        QString error;
        // A failure brings a warning with the file name and the writer's error; a cancel gives no
        // message.
        if (saveTo(path, &error) == Outcome::Failed)
            warn(QStringLiteral("%1 未能保存：%2").arg(QFileInfo(path).fileName(), error));
        m_pageView->relayout(); // saving reads every row, so the count is final now
    }
    setPreviewAction(NoAction);
}

void ReportPreview::setUpPage()
{
    if (m_report.isNull())
        return;
    setPreviewAction(PageSetupAction);
    // The QPrinter only carries the report's size, orientation and margins into and out of the
    // dialog. On accept, the layout is read back in millimetres and stored, and the pages are laid
    // out again at the new size.
    const ReportPageSetup setup = m_report.pageSetup();
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(QPageLayout(setup.size, setup.orientation, setup.margins, QPageLayout::Millimeter));
    QPageSetupDialog dialog(&printer, this);
    dialog.setObjectName(QStringLiteral("pageSetupDialog"));
    dialog.setWindowTitle(QStringLiteral("页面设置"));
    if (dialog.exec() == QDialog::Accepted) {
        const QPageLayout chosen = printer.pageLayout();
        ReportPageSetup next;
        next.size = chosen.pageSize();
        next.orientation = chosen.orientation();
        next.margins = chosen.margins(QPageLayout::Millimeter);
        m_report.setPageSetup(next);
        m_pageView->relayout();
    }
    setPreviewAction(NoAction);
}

void ReportPreview::print()
{
    if (m_report.isNull())
        return;
    setPreviewAction(PrintAction);
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(m_report.pageSetup().pageLayout());
    printer.setDocName(m_report.title());
    QPrintDialog dialog(&printer, this);
    dialog.setObjectName(QStringLiteral("printDialog"));
    dialog.setWindowTitle(QStringLiteral("打印"));
    // The dialog's page range runs from 1 to the current page count, kept at least 1, so a report
    // with no pages still gives a valid range.
    dialog.setMinMax(1, std::max(1, m_report.pageCount()));
    if (dialog.exec() == QDialog::Accepted) {
        if (printTo(&printer) == Outcome::Failed)
            warn(QStringLiteral("报表未能打印。"));
    }
    setPreviewAction(NoAction);
}

ReportPreview::Outcome ReportPreview::printTo(QPrinter *printer, QString *error)
{
    if (m_report.isNull()) {
        if (error)
            *error = QStringLiteral("没有报表");
        return Outcome::Failed;
    }
    // Full-page mode puts the painter's origin at the corner of the paper rather than at the
    // corner of the printable area.
    printer->setFullPage(true);
    int from = 0;
    int to = -1;
    // The dialog's pages count from 1, with 0 meaning unset; here they become 0-based. When no end
    // page is given, to = -1 is passed, and printing the whole report passes 0 and -1.
    if (printer->printRange() == QPrinter::PageRange && printer->fromPage() > 0) {
        from = printer->fromPage() - 1;
        to = printer->toPage() > 0 ? printer->toPage() - 1 : -1;
    }
    ReportWriter writer(m_report, printer, from, to);
    return runWriter(writer, QStringLiteral("正在打印报表……"), printer, error);
}

ReportPreview::Outcome ReportPreview::saveTo(const QString &path, QString *error)
{
    if (m_report.isNull()) {
        if (error)
            *error = QStringLiteral("没有报表");
        return Outcome::Failed;
    }
    ReportWriter writer(m_report, path);
    return runWriter(writer, QStringLiteral("正在保存报表……"), nullptr, error);
}

// Drives a writer to the end in three steps: start it, write pages in slices under a window-modal
// progress dialog, then finish on a worker thread. Returns Cancelled if the dialog was cancelled
// before the last page, Failed with the writer's error if the start, a page or the finish failed,
// and Done otherwise. On failure before the finish, or on cancel, the printer job is aborted and
// the writer cancelled.
ReportPreview::Outcome ReportPreview::runWriter(ReportWriter &writer, const QString &label, QPrinter *printer,
                                                QString *error)
{
    // The report written is the one of this moment, whatever the preview shows meanwhile.
    auto failed = [&] {
        if (error)
            *error = writer.error();
        if (printer)
            printer->abort();
        writer.cancel();
        return Outcome::Failed;
    };
    if (!writer.start())
        return failed();
    // The maximum is at least 1, so a zero page count still gives a determinate bar. The dialog
    // appears only after 500 ms. Auto close and auto reset are off, so reaching the maximum leaves
    // it up for the finishing phase.
    QProgressDialog progress(label, QStringLiteral("取消"), 0, std::max(1, writer.pageCount()), window());
    progress.setObjectName(QStringLiteral("reportProgress"));
    progress.setWindowTitle(QStringLiteral("报表"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setValue(0);

    bool good = true;
    QEventLoop loop;
    QTimer slices;
    // A zero-interval timer fires whenever the nested loop is idle, so input and repaints run
    // between slices. Each slice keeps writing pages while under 40 ms have passed: at 15 ms a
    // page it writes three, starting at 0, 15 and 30 ms, and stops at 45.
    slices.setInterval(0);
    connect(&slices, &QTimer::timeout, &loop, [&] {
        if (progress.wasCanceled()) {
            loop.quit();
            return;
        }
        QElapsedTimer clock;
        clock.start();
        while (good && !writer.atEnd() && clock.elapsed() < kSliceMs)
            good = writer.writeNext();
        progress.setLabelText(QStringLiteral("%1（第 %2 / %3 页）").arg(label).arg(writer.pagesDone()).arg(writer.pageCount()));
        progress.setValue(writer.pagesDone());
        if (!good || writer.atEnd())
            loop.quit();
    });
    // Cancel is caught both by this signal and by the wasCanceled check at the start of each
    // slice. Either way the loop ends with the writer not at its end.
    connect(&progress, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
    slices.start();
    loop.exec();
    slices.stop();
    if (!good)
        return failed();
    if (!writer.atEnd()) {
        // 取消: nothing is printed and no file is left
        if (printer)
            printer->abort();
        writer.cancel();
        return Outcome::Cancelled;
    }
    // The end of the work (the PDF's trailer, a file flushed to the disk and put in place, a
    // job handed to the printing system) may take seconds for a long report: it runs beside
    // the window's thread, which nothing else of the writer's is used on meanwhile.
    progress.setLabelText(QStringLiteral("%1（正在写入）").arg(label));
    // The cancel button is removed because the finishing step cannot be cut short.
    progress.setCancelButton(nullptr);
    bool finished = false;
    // finished is written on the worker thread and read only after wait, so the read sees the
    // thread's write. wait also keeps the QThread from being destroyed while it is still running
    // when ending goes out of scope.
    std::unique_ptr<QThread> ending(QThread::create([&] { finished = writer.finish(); }));
    connect(ending.get(), &QThread::finished, &loop, &QEventLoop::quit);
    ending->start();
    loop.exec();
    ending->wait();
    if (!finished) {
        if (error)
            *error = writer.error();
        return Outcome::Failed;
    }
    return Outcome::Done;
}
