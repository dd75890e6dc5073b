#pragma once

#include "HolderListModel.h"
#include "RecordFilter.h"

#include <QPointer>
#include <memory>
#include <QSqlDatabase>
#include <QWidget>

class CardDatabase;
class DetailPanel;
class RegionTable;
class SharedDatabase;
class ReportPreviewController;
class SearchDialog;
class VerificationTimesModel;
class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QSplitter;
class QTableView;
class QToolBar;
class QToolButton;

// The records window: the stored holders in a grid, the current holder's
// verification times, the holder on a small card with the photo, counts and the
// region in the status bar; and beside it the report preview, which the report
// code fills. Its lists read from the main database, or from a backup while one
// is being viewed. Buttons whose work lies elsewhere (reports, export, backup,
// photo export) only say that they were pressed.
class RecordsWindow : public QWidget {
    Q_OBJECT
    // The preview dialog the report preview has open (1 open, 2 save, 3 page
    // setup, 4 designer, 5 print; 0 none); the tray handling reads it.
    Q_PROPERTY(int PreviewAction READ previewAction WRITE setPreviewAction)
public:
    // The toolbar's buttons, left to right.
    enum class Button { Search, ShowAll, Report, Export, Backup, ViewBackup, MainDatabase, PhotoExport };

    explicit RecordsWindow(QWidget *parent = nullptr);
    ~RecordsWindow() override;

    // The station's database: its connection is the main one and its region
    // table names the regions. Before this the lists are empty.
    void setCardDatabase(CardDatabase *database);
    // The search dialog "查询" opens.
    void setSearchDialog(SearchDialog *dialog);
    // The rare-character font, applied to the grid and the name, nationality
    // and address on the card when installed.
    void setRareFontName(const QString &family);

    // Lists read from `db` (a backup being viewed) until attachMainDatabase().
    void attachDatabase(QSqlDatabase db);
    void attachMainDatabase();
    bool viewingMainDatabase() const;
    QSqlDatabase database() const;

    HolderListModel *model() const { return m_holders; }
    VerificationTimesModel *timesModel() const { return m_times; }
    // The search in force (empty when the list is not narrowed).
    RecordFilter filter() const { return m_holders->filter(); }
    // The ID number of the current holder, empty when there is none.
    QString currentIdNumber() const;
    Holder currentHolder() const;
    int currentRow() const;
    // Makes `row` current (and shows its holder).
    void setCurrentRow(int row);

    // The preview side: the report code puts its preview widget here (the
    // window takes it over) and its actions on the preview toolbar.
    void setPreview(QWidget *preview);
    QWidget *preview() const { return m_preview; }
    QToolBar *previewToolBar() const { return m_previewToolBar; }
    QAbstractButton *button(Button which) const;

    // While the photo export walks the list the detail panel stays as it is.
    bool photoExportBusy() const { return m_photoExportBusy; }
    void setPhotoExportBusy(bool busy) { m_photoExportBusy = busy; }
    int previewAction() const { return m_previewAction; }
    void setPreviewAction(int action) { m_previewAction = action; }
    // Region of first registration and check message of the current holder; for a
    // foreigner's card the name of the kind of card.
    QString regionReportText() const { return m_regionReportText; }
    // The caption of status panel 0 (and of the reports' region line) over a foreigner's
    // card, in place of the region of first registration's.
    static QString cardKindStatusCaption();

    // The four status panels' texts.
    QString statusText(int panel) const;

public slots:
    // "查询": asks for criteria and narrows both lists to them.
    void search();
    // Narrows the lists to `filter` (an empty one shows everything).
    void applyFilter(const RecordFilter &filter);
    // "全部": every holder in the stored order; the sort mark goes, the column that
    // carried it stays the one the next title click is compared with.
    void showAll();
    // A click on a column title: sorts by it, alternating the direction.
    void sortByColumn(int column);
    // A read was stored: when showing, the list is read again and moves to the holder.
    void showStoredHolder(const QString &idNumber);
    // Reads the lists again, keeping the current holder where possible.
    void refresh();
    // Empties the report preview (after clearing, and on "缺省").
    void clearReport() { emit reportCleared(); }

signals:
    void reportRequested();      // "报表"
    void exportRequested();      // "导出"
    void backupRequested();      // "备份"
    void backupViewRequested();  // "查看"
    void mainDatabaseRequested(); // "缺省"
    void photoExportRequested(); // "照片"
    // The report should be built again shortly (window shown, a row clicked).
    void reportRebuildDue();
    // The report is to be cleared: the window closed, the records were cleared, or the list
    // went back to the working database.
    void reportCleared();
    // The current holder changed (empty: none).
    void currentHolderChanged(const QString &idNumber);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    QToolButton *addToolButton(const QString &caption, const QString &hint, Button which);
    void connectModels();
    void showDetail();
    void showCounts();
    void showPhoto(const QString &idNumber);
    void showRegion(const Holder &holder);
    void clearSortMark();
    void updateTitles();
    void openOnDatabase(QSqlDatabase db);
    // The station's records: its own file, or the shared store when its settings name one.
    // When the shared store cannot be reached the own file is returned, the window is
    // marked and, while it shows, the operator is told why.
    QSqlDatabase mainDatabase();
    void setSharedStoreAway(bool away);

    CardDatabase *m_cardDatabase = nullptr;
    std::unique_ptr<SharedDatabase> m_shared; // the window's own connection to the shared store
    QPointer<SearchDialog> m_searchDialog;
    ReportPreviewController *m_report = nullptr;
    QSqlDatabase m_attached; // a backup being viewed, or invalid
    HolderListModel *m_holders = nullptr;
    VerificationTimesModel *m_times = nullptr;

    QString m_rareFont;
    QString m_regionReportText;
    bool m_photoExportBusy = false;
    int m_previewAction = 0;
    // The column that carries the sort mark, and the mark itself ("", "△", "▽").
    int m_sortColumn = 0;
    QString m_sortMark;

    QToolBar *m_recordsToolBar = nullptr;
    QToolButton *m_buttons[8] = {};
    QTableView *m_holderGrid = nullptr;
    QTableView *m_timeGrid = nullptr;
    QWidget *m_detailArea = nullptr;
    DetailPanel *m_detailPanel = nullptr;
    QSplitter *m_leftSplitter = nullptr;
    QSplitter *m_sideSplitter = nullptr;
    QWidget *m_previewSide = nullptr;
    QToolBar *m_previewToolBar = nullptr;
    QWidget *m_previewArea = nullptr;
    QWidget *m_preview = nullptr;
    QLabel *m_statusPanels[4] = {};
};
