#pragma once

#include "PreparedReport.h"

#include <QWidget>

class QAbstractScrollArea;
class QLabel;
class QMenu;
class QPrinter;
class QToolBar;
class QToolButton;

// The embedded report preview: the prepared report's pages with both scroll bars, the zoom
// menu and its ZOOM button, and the buttons to open and save a prepared report, set up the
// page and print. Pages are drawn as they come into view, so only those are laid out.
//
// While one of its dialogs runs, previewAction() names it (1 open, 2 save, 3 page setup,
// 5 print; 4 would be the template editor, which is not offered) and the dialog carries the
// title the tray handling looks for: "打开", "另存为", "页面设置", "打印".
class ReportPreview : public QWidget {
    Q_OBJECT
public:
    enum class ZoomMode { Factor, WholePage, PageWidth, TwoPages };
    enum Action { NoAction = 0, OpenAction = 1, SaveAction = 2, PageSetupAction = 3, EditAction = 4, PrintAction = 5 };

    // The buttons go on `toolBar` when given, otherwise on a toolbar of the preview's own.
    explicit ReportPreview(QToolBar *toolBar = nullptr, QWidget *parent = nullptr);

    void setReport(const PreparedReport &report);
    PreparedReport report() const { return m_report; }
    // Shows no pages.
    void clear();

    // The zoom menu: the zoom items, then a separator, after which the owner adds its own.
    QMenu *zoomMenu() const { return m_zoomMenu; }
    QToolButton *zoomButton() const { return m_zoomButton; }
    ZoomMode zoomMode() const { return m_mode; }
    double zoomFactor() const { return m_factor; }
    // Device pixels per millimetre of the page as drawn now.
    double scale() const;
    QAbstractScrollArea *pageView() const;
    int previewAction() const { return m_action; }

    enum class Outcome { Done, Cancelled, Failed };
    // Draws the report on `printer`, its page range respected; saves it into `path` (a PDF
    // when the name ends in .pdf, else a prepared report). Pages are laid out a few at a time
    // under a progress dialog whose "取消" stops the work, so that the station goes on reading
    // meanwhile; a file stopped midway or failed is not left behind, and a printer's job is
    // not sent. `error` says why on Failed.
    Outcome printTo(QPrinter *printer, QString *error = nullptr);
    Outcome saveTo(const QString &path, QString *error = nullptr);

public slots:
    void setZoomFactor(double factor);
    void setZoomMode(ZoomMode mode);
    // The ZOOM button itself: whole page, then page width, then 100 %, round again.
    void cycleZoom();
    void openReport();
    void saveReport();
    void setUpPage();
    void print();

signals:
    void previewActionChanged(int action);
    void reportOpened();

private:
    friend class ReportPageView;
    void chooseZoom(const QString &caption);
    void setPreviewAction(int action);
    void warn(const QString &text);
    void updatePageLabel();
    Outcome runWriter(ReportWriter &writer, const QString &label, QPrinter *printer, QString *error);

    PreparedReport m_report;
    ZoomMode m_mode = ZoomMode::PageWidth;
    double m_factor = 1.0;
    int m_action = NoAction;
    QString m_folder;

    QMenu *m_zoomMenu = nullptr;
    QToolButton *m_zoomButton = nullptr;
    QToolButton *m_openButton = nullptr;
    QToolButton *m_saveButton = nullptr;
    QToolButton *m_pageSetupButton = nullptr;
    QToolButton *m_editButton = nullptr;
    QToolButton *m_printButton = nullptr;
    QLabel *m_pageLabel = nullptr;
    class ReportPageView *m_pageView = nullptr;
};
