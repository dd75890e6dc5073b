// The station in the operator's language: with Qt's translation loaded as the program loads it,
// the windows and dialogs an operator opens in a day's work show no text in English. Modal
// dialogs are inspected and closed from inside their loops as they come up.
#include "BehaviourFixture.h"

#include "AboutBox.h"
#include "BackupListDialog.h"
#include "QtLanguage.h"
#include "RecordsWindow.h"
#include "ReportPreview.h"
#include "SearchDialog.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QTreeView>
#include <QtTest>

namespace {

// Texts in Latin letters that are right as they are.
const QList<QRegularExpression> &allowed()
{
    static const QList<QRegularExpression> list = [] {
        QList<QRegularExpression> l;
        for (const char *pattern : {
                 // names of ours
                 "ZOOM", "Logo", "Zelvan.*", "zvid.*",
                 // the caption of the build number, as the station's screens have always read
                 "Build：.*",
                 // version numbers
                 "[Vv]?\\d+(\\.\\d+)+\\w*",
                 // file names, paths and name filters
                 "[^\\s]*\\.[A-Za-z0-9]{1,4}", "/.*", ".*\\*\\.\\w+.*",
                 // key sequences
                 "((Ctrl|Shift|Alt|Meta)\\+)+.+", "F\\d{1,2}",
                 // paper sizes, their units and pages a sheet
                 "(JIS |ANSI )?[A-E]\\d{0,2}", "[\\d.]+ x [\\d.]+ (in|mm|pt)",
                 "(US )?(Letter|Legal|Executive|Tabloid|Ledger)( \\(.*\\))?", "mm|cm|in|pt|dpi", "\\d+ \\(\\d+x\\d+\\)",
                 // sizes of files
                 "[\\d.,]+ ?[KMGT]i?B",
                 // printer and print-system option names
                 "CUPS.*", "PDF", "PostScript", "Duplex.*", "PageSize", "ColorModel.*",
             })
            l << QRegularExpression(QRegularExpression::anchoredPattern(QString::fromUtf8(pattern)));
        return l;
    }();
    return list;
}

// Whether an operator would read this text as English: Latin letters and no Chinese.
bool english(QString text)
{
    text.remove(QLatin1Char('&'));
    text = text.simplified();
    bool latin = false;
    for (const QChar c : std::as_const(text)) {
        if (c.script() == QChar::Script_Han)
            return false;
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))
            latin = true;
    }
    if (!latin)
        return false;
    for (const QRegularExpression &re : allowed())
        if (re.match(text).hasMatch())
            return false;
    return true;
}

QString plain(const QString &text)
{
    return Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

bool overFiles(const QAbstractItemModel *model)
{
    while (auto *proxy = qobject_cast<const QAbstractProxyModel *>(model))
        model = proxy->sourceModel();
    return qobject_cast<const QFileSystemModel *>(model) != nullptr;
}

// Whether a file dialog's folder list has come in (the file system model reads it in the background).
bool listed(QWidget *dialog)
{
    for (auto *view : dialog->findChildren<QAbstractItemView *>())
        if (view->isVisibleTo(dialog) && view->model() && overFiles(view->model())
            && view->model()->rowCount(view->rootIndex()) > 0)
            return true;
    return false;
}

void addActions(QStringList &out, const QList<QAction *> &actions)
{
    for (QAction *a : actions) {
        out << a->text() << a->toolTip();
        if (a->menu())
            addActions(out, a->menu()->actions());
    }
}

// The texts an operator sees on a window and its visible parts, with the menus its actions
// open and the tool tips of what shows.
QStringList visibleTexts(QWidget *top)
{
    QStringList out{top->windowTitle()};
    QList<QWidget *> widgets = top->findChildren<QWidget *>();
    widgets.prepend(top);
    for (QWidget *w : std::as_const(widgets)) {
        if (w != top && !w->isVisibleTo(top))
            continue;
        out << w->toolTip();
        addActions(out, w->actions());
        if (auto *label = qobject_cast<QLabel *>(w))
            out << plain(label->text());
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            out << button->text();
        else if (auto *box = qobject_cast<QGroupBox *>(w))
            out << box->title();
        else if (auto *edit = qobject_cast<QLineEdit *>(w))
            out << edit->placeholderText();
        else if (auto *tabs = qobject_cast<QTabBar *>(w)) {
            for (int i = 0; i < tabs->count(); ++i)
                out << tabs->tabText(i) << tabs->tabToolTip(i);
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            for (int i = 0; i < combo->count(); ++i)
                out << combo->itemText(i);
        } else if (auto *header = qobject_cast<QHeaderView *>(w)) {
            if (QAbstractItemModel *model = header->model())
                for (int i = 0; i < header->count(); ++i)
                    if (!header->isSectionHidden(i))
                        out << model->headerData(i, header->orientation()).toString();
        } else if (auto *view = qobject_cast<QAbstractItemView *>(w)) {
            QAbstractItemModel *model = view->model();
            if (!model)
                continue;
            // A folder's list: the names are the disk's, the other columns are read.
            const int firstColumn = overFiles(model) ? 1 : 0;
            const QModelIndex root = view->rootIndex();
            for (int r = 0; r < std::min(model->rowCount(root), 50); ++r)
                for (int c = firstColumn; c < model->columnCount(root); ++c) {
                    if (auto *tree = qobject_cast<QTreeView *>(view); tree && tree->isColumnHidden(c))
                        continue;
                    const QModelIndex item = model->index(r, c, root);
                    // A place of the file dialog's side bar named after its folder.
                    const QUrl place = item.data(Qt::UserRole + 1).toUrl();
                    if (place.isLocalFile() && QFileInfo(place.toLocalFile()).fileName() == item.data().toString())
                        continue;
                    out << item.data().toString();
                }
        }
    }
    for (QMenu *menu : top->findChildren<QMenu *>())
        addActions(out, menu->actions());
    return out;
}

QStringList buttonTexts(QMessageBox *box)
{
    QStringList texts;
    for (QAbstractButton *b : box->buttons())
        texts << b->text();
    texts.sort();
    return texts;
}

} // namespace

class TestLanguage : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QTemporaryDir m_files;
    std::unique_ptr<StationUnderTest> m_station;
    QTimer m_watch;
    QStringList m_findings;
    QStringList m_seen; // "class title" of each modal dialog inspected
    QStringList m_lastButtons;

    void inspect(const QString &where, QWidget *w)
    {
        for (const QString &text : visibleTexts(w))
            if (english(text))
                m_findings << where + QStringLiteral(": \"") + text + QLatin1Char('"');
    }

    static QString where(QWidget *w)
    {
        return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->windowTitle();
    }

    // Inspects the modal dialog on top and closes it the way that changes nothing.
    void watchModal()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        if (qobject_cast<QFileDialog *>(modal) && !listed(modal))
            return; // next time
        m_seen << where(modal);
        inspect(where(modal), modal);
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            m_lastButtons = buttonTexts(box);
            for (auto which : {QMessageBox::No, QMessageBox::Cancel, QMessageBox::Ok})
                if (QAbstractButton *b = box->button(which)) {
                    b->click();
                    return;
                }
        }
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    }

    void checkShown(QWidget *w)
    {
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        inspect(where(w), w);
        w->hide();
    }

    void expectSeen(const QString &pattern)
    {
        const QRegularExpression re(pattern);
        const bool seen = std::any_of(m_seen.cbegin(), m_seen.cend(),
                                      [&re](const QString &s) { return re.match(s).hasMatch(); });
        QVERIFY2(seen, qPrintable(QStringLiteral("not opened: ") + pattern + QStringLiteral("; opened: ")
                                  + m_seen.join(QStringLiteral(", "))));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(loadQtLanguage(*qApp), "Qt's Chinese translation (qt6-translations-l10n) is not installed");
        QCOMPARE(QLocale().name(), QStringLiteral("zh_CN"));
        connect(&m_watch, &QTimer::timeout, this, &TestLanguage::watchModal);
        m_watch.start(20);
        QVERIFY(m_dir.isValid());
        // The file dialogs open in the current folder: a file of each kind they show and a folder.
        QVERIFY(m_files.isValid());
        for (const char *name : {"20261217.MDB", "export.csv", "photo.jpg", "notes"})
            QVERIFY(QFile(m_files.filePath(QLatin1String(name))).open(QIODevice::WriteOnly));
        QVERIFY(QDir(m_files.path()).mkdir(QStringLiteral("folder")));
        QVERIFY(QDir::setCurrent(m_files.path()));
        // The report templates, for the report preview's dialogs.
        for (const QString &name : QDir(QStringLiteral(ZVID_APP_DIR)).entryList({QStringLiteral("*.frf")}, QDir::Files))
            QVERIFY(QFile::copy(QDir(QStringLiteral(ZVID_APP_DIR)).filePath(name), m_dir.filePath(name)));
        m_station = std::make_unique<StationUnderTest>(m_dir.path()); // its startup message is inspected too
    }

    void init()
    {
        m_findings.clear();
        m_seen.clear();
        m_lastButtons.clear();
    }

    void cleanup()
    {
        QVERIFY2(m_findings.isEmpty(), qPrintable(m_findings.join(QLatin1Char('\n'))));
    }

    void cleanupTestCase() { m_station.reset(); }

    void windows_data()
    {
        QTest::addColumn<QString>("window");
        for (const char *w : {"main window", "settings", "port", "about box", "records", "search", "backup list"})
            QTest::newRow(w) << QString::fromLatin1(w);
    }
    void windows()
    {
        QFETCH(QString, window);
        if (window == QLatin1String("main window"))
            checkShown(m_station->mainWindow());
        else if (window == QLatin1String("settings"))
            checkShown(m_station->settings());
        else if (window == QLatin1String("port"))
            checkShown(m_station->baudRate());
        else if (window == QLatin1String("about box")) {
            AboutBox about;
            checkShown(&about);
        } else if (window == QLatin1String("records"))
            checkShown(m_station->records());
        else if (window == QLatin1String("search"))
            checkShown(m_station->search());
        else
            checkShown(m_station->backupList());
    }

    void dialogs_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("opened"); // the class and caption of what comes up
        QTest::newRow("export") << "export" << "^QFileDialog 导出文件";
        QTest::newRow("backup") << "backup" << "^QFileDialog 数据库备份";
        QTest::newRow("photo export") << "photos" << "^QFileDialog 导出照片";
        QTest::newRow("background picture") << "background" << "^QFileDialog 打开";
        QTest::newRow("logo picture") << "logo" << "^QFileDialog 打开";
        QTest::newRow("backup chosen by hand") << "by hand" << "^QFileDialog";
        QTest::newRow("report page setup") << "page setup" << "^QPageSetupDialog";
        QTest::newRow("report print") << "print" << "^Q\\w*PrintDialog";
    }
    void dialogs()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, opened);
        RecordsWindow *records = m_station->records();
        if (dialog == QLatin1String("export")) {
            emit records->exportRequested();
        } else if (dialog == QLatin1String("backup")) {
            emit records->backupRequested();
        } else if (dialog == QLatin1String("photos")) {
            emit records->photoExportRequested();
        } else if (dialog == QLatin1String("background") || dialog == QLatin1String("logo")) {
            SettingsDialog *settings = m_station->settings();
            settings->show();
            named<QAbstractButton>(settings, dialog == QLatin1String("logo") ? QStringLiteral("chooseLogoButton")
                                                                               : QStringLiteral("chooseBackgroundButton"))
                ->click();
            settings->hide();
        } else if (dialog == QLatin1String("by hand")) {
            BackupListDialog *list = m_station->backupList();
            list->show();
            named<QAbstractButton>(list, QStringLiteral("browseButton"))->click();
            list->hide();
        } else {
            records->show();
            auto *preview = records->findChild<ReportPreview *>();
            QVERIFY(preview);
            emit records->reportRequested();
            QTRY_VERIFY_WITH_TIMEOUT(!preview->report().isNull(), 30000);
            if (dialog == QLatin1String("page setup"))
                preview->setUpPage();
            else
                preview->print();
            records->hide();
        }
        expectSeen(opened);
    }

    void messageBoxes_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<QStringList>("buttons");
        const QString ok = QStringLiteral("确定"), cancel = QStringLiteral("取消");
        const QString yes = QStringLiteral("是(&Y)"), no = QStringLiteral("否(&N)");
        QTest::newRow("notice") << int(MsgBox::Ok | MsgBox::IconInformation) << QStringList{ok};
        QTest::newRow("warning") << int(MsgBox::Ok | MsgBox::IconWarning) << QStringList{ok};
        QTest::newRow("error") << int(MsgBox::Ok | MsgBox::IconError) << QStringList{ok};
        QTest::newRow("confirm") << int(MsgBox::OkCancel | MsgBox::IconQuestion) << QStringList{ok, cancel};
        QTest::newRow("yes or no") << int(MsgBox::YesNo | MsgBox::IconWarning) << QStringList{yes, no};
        QTest::newRow("yes, no or cancel") << int(MsgBox::YesNoCancel | MsgBox::IconInformation)
                                           << QStringList{yes, no, cancel};
    }
    void messageBoxes()
    {
        QFETCH(int, flags);
        QFETCH(QStringList, buttons);
        ShowMessageBox(m_station->mainWindow(), QStringLiteral("数据备份完毕，是否清除原有数据？"),
                       QStringLiteral("确认信息"), flags);
        expectSeen(QStringLiteral("^QMessageBox 确认信息$"));
        buttons.sort();
        QCOMPARE(m_lastButtons, buttons);
    }

    void contextMenu()
    {
        // The menu an input box opens on a right click, as the box builds it.
        auto *edit = m_station->settings()->findChild<QLineEdit *>();
        QVERIFY(edit);
        edit->setText(QStringLiteral("文字"));
        edit->selectAll();
        const std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
        QStringList texts;
        addActions(texts, menu->actions());
        texts.removeAll(QString());
        QVERIFY(!texts.isEmpty());
        for (const QString &text : std::as_const(texts))
            if (english(text))
                m_findings << QStringLiteral("context menu: \"") + text + QLatin1Char('"');
        edit->undo();
    }
};

QTEST_MAIN(TestLanguage)
#include "tst_language.moc"
