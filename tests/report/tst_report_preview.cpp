/*
 * These tests cover the records window's report preview. Each test gets a new temporary folder
 * holding the three template files, a card database with three sample holders and its own
 * RecordsWindow, all created in init and destroyed in cleanup. The tests reach the
 * ReportPreviewController by object name and drive it through its template actions, rebuild
 * signals, zoom controls and dialogs. Some tests check the laid-out page items, and others write
 * PDFs that poppler's pdfinfo, pdftoppm and pdftotext read back for page counts, pixels at
 * millimetre positions, or ID numbers in order. Further tests cover lazy layout over a million
 * rows, a report that keeps its rows after the list changes, and saving while events go on or
 * after 取消.
 */
#include "CardDatabase.h"
#include "CardPictures.h"
#include "RecordsWindow.h"
#include "ReportPreview.h"
#include "ReportPreviewController.h"
#include "Settings.h"
#include "VerificationTimesModel.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QScrollBar>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <QtTest>

#include <algorithm>

namespace {

using Template = ReportPreviewController::Template;

// One holder's fields as UTF-8 literals, in the order fillDatabase binds them; NewAddress is not
// here and is bound empty.
struct Sample {
    const char *id;
    const char *name;
    const char *sex;
    const char *folk;
    const char *birth;
    const char *address;
    const char *organ;
    const char *from;
    const char *to;
    // Verification time, stored in CardTime rather than in citizen.
    const char *time;
};

// Synthetic holders; the ID numbers' check digits are right, their people made up.
const Sample kSamples[] = {
    {"110108199003070016", "张三", "男", "汉族", "1990-03-07", "北京市海淀区中关村大街二十七号院三号楼二单元一百零一室",
     "北京市公安局海淀分局", "2010-05-01", "2030-05-01", "2026-12-01 09:30:00"},
    {"440305198512240021", "欧阳明月", "女", "回族", "1985-12-24", "广东省深圳市南山区科技园路八号",
     "深圳市公安局南山分局", "2015-01-10", "长期", "2026-12-02 14:05:10"},
    {"320102197001010011", "李四", "男", "汉族", "1970-01-01", "江苏省南京市玄武区中山路一号",
     "南京市公安局玄武分局", "2008-08-08", "2028-08-08", "2026-12-03 08:00:00"},
};

// Builds a 102 x 126 picture, the size of the photo box holderWithoutPhoto compares: a
// face-coloured ellipse and a dark block on white. It is saved as JPEG at quality 90 into memory,
// and that encoded data is what citizenPhoto stores.
QByteArray jpegPhoto(QColor face)
{
    QImage photo(102, 126, QImage::Format_RGB32);
    photo.fill(Qt::white);
    {
        QPainter p(&photo);
        p.setPen(Qt::NoPen);
        p.setBrush(face);
        p.drawEllipse(26, 14, 50, 62);
        p.fillRect(10, 84, 82, 42, QColor(30, 40, 90));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "JPEG", 90);
    return bytes;
}

// For each sample, inserts one citizen row, one CardTime row and one citizenPhoto row, in that
// order, and returns false at the first failed insert. Every holder gets the same photo colour.
bool fillDatabase(QSqlDatabase db)
{
    QSqlQuery q(db);
    for (const Sample &s : kSamples) {
        q.prepare(QStringLiteral("INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress,"
                                 " IssueOrgan, AvailabilityBegin, AvailabilityEnd) VALUES (?,?,?,?,?,?,?,?,?,?)"));
        // The empty string sits in the NewAddress position of the column list.
        for (const char *v : {s.id, s.name, s.sex, s.folk, s.birth, s.address, "", s.organ, s.from, s.to})
            q.addBindValue(QString::fromUtf8(v));
        if (!q.exec())
            return false;
        q.prepare(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"));
        q.addBindValue(QString::fromUtf8(s.id));
        q.addBindValue(QString::fromUtf8(s.time));
        if (!q.exec())
            return false;
        q.prepare(QStringLiteral("INSERT INTO citizenPhoto (IDCardNum, Photo) VALUES (?, ?)"));
        q.addBindValue(QString::fromUtf8(s.id));
        q.addBindValue(jpegPhoto(QColor(120, 80, 60)));
        if (!q.exec())
            return false;
    }
    return true;
}

// Renders only page 1 through pdftoppm. With -singlefile it writes base + ".png" with no page
// suffix. The result is a null image on timeout or a non-zero exit.
QImage renderPdf(const QString &pdf, int dpi, const QString &folder)
{
    const QString base = folder + QStringLiteral("/render");
    QProcess p;
    p.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"),
                                         QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                         QStringLiteral("-singlefile"), pdf, base});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return QImage(base + QStringLiteral(".png"));
}

// Returns -1 when pdfinfo's output has no Pages line, for instance when the file cannot be read.
int pdfPages(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {pdf});
    p.waitForFinished(30000);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(QString::fromUtf8(p.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Millimetres on a page rendered at `dpi`.
QRect mm(double x, double y, double w, double h, int dpi = 100)
{
    // Pixels per millimetre: at 100 dpi k = 3.937, so mm(12, 12, 186, 9) gives x = y = 47, w = 732
    // and h = 35.
    const double k = dpi / 25.4;
    return QRect(qRound(x * k), qRound(y * k), qRound(w * k), qRound(h * k));
}

// Clamps the rectangle to the image, so a box reaching past the page counts only the pixels inside
// it. The loops use right() and bottom(), which are inclusive.
int countPixels(const QImage &img, const QRect &r, const std::function<bool(QRgb)> &test)
{
    int n = 0;
    for (int y = std::max(0, r.top()); y <= std::min(img.height() - 1, r.bottom()); ++y)
        for (int x = std::max(0, r.left()); x <= std::min(img.width() - 1, r.right()); ++x)
            if (test(img.pixel(x, y)))
                ++n;
    return n;
}

// Text, bars and lines are counted as dark.
bool dark(QRgb c)
{
    return qGray(c) < 100;
}

// Anything not close to white counts as tinted, such as the photo or a card background.
bool tinted(QRgb c)
{
    return qGray(c) < 250;
}

// A foreigner's card and a residence permit of synthetic holders, after the three residents.
bool addOtherKinds(QSqlDatabase db)
{
    // The ten values of a row fill the ten placeholders in order: ID, name, Folk, Address,
    // IssueOrgan, CardType, EnglishName, CountryCode, PassNumber, IssueCount. These rows land at
    // list rows 3 and 4, which cardReportsOfEachKind selects.
    QSqlQuery q(db);
    const char *rows[][10] = {
        {"USA110190051700", "欧丽薇", "美国", "", "1100", "I", "EXAMPLE, OLIVIA GRACE", "USA", nullptr, nullptr},
        {"810000199001011230", "陈嘉怡", "", "香港特别行政区样例道一号", "广东省公安厅", "J", nullptr, nullptr, "H60218347", "01"},
    };
    for (const auto &r : rows) {
        q.prepare(QStringLiteral("INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan,"
                                 " AvailabilityBegin, AvailabilityEnd, CardType, EnglishName, CountryCode, PassNumber,"
                                 " IssueCount) VALUES (?, ?, '女', ?, '1990-05-17', ?, '', ?, '2024-12-16', '2034-12-16',"
                                 " ?, ?, ?, ?, ?)"));
        for (const char *v : r)
            q.addBindValue(v ? QVariant(QString::fromUtf8(v)) : QVariant(QMetaType(QMetaType::QString)));
        if (!q.exec())
            return false;
    }
    return true;
}

// `n` more holders, named so that sorting by name turns their stored order round, each with
// one verification time.
bool addHolders(QSqlDatabase db, int n)
{
    // All inserts run in one transaction, committed at the end, which keeps the 2000-holder tests
    // quick.
    QSqlQuery q(db);
    if (!db.transaction())
        return false;
    for (int i = 0; i < n; ++i) {
        // IDs are "1101081990" plus the index padded to eight digits, e.g. i = 5 gives
        // 110108199000000005, and they match pageIds' pattern.
        const QString id = QStringLiteral("1101081990%1").arg(i, 8, 10, QLatin1Char('0'));
        q.prepare(QStringLiteral("INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress,"
                                 " IssueOrgan, AvailabilityBegin, AvailabilityEnd) VALUES (?, ?, '男', '汉族', '1990-01-01',"
                                 " '北京市', '', '北京市公安局', '2010-01-01', '2030-01-01')"));
        q.addBindValue(id);
        // Names count down: with n = 97, i = 0 is 持证人00097 and i = 96 is 持证人00001. Sorting by name
        // therefore reverses the stored order.
        q.addBindValue(QStringLiteral("持证人%1").arg(n - i, 5, 10, QLatin1Char('0')));
        if (!q.exec())
            return false;
        q.prepare(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, '2026-12-01 10:00:00')"));
        q.addBindValue(id);
        if (!q.exec())
            return false;
    }
    return db.commit();
}

// The ID numbers of the rows of a page as laid out, in order.
QStringList pageIds(const ReportPage &page)
{
    // Matches only a whole item text of 17 digits plus a digit or X, so headers and names are
    // never taken.
    static const QRegularExpression id(QStringLiteral("^[0-9]{17}[0-9X]$"));
    QStringList ids;
    for (const ReportItem &i : page.items)
        if (id.match(i.text).hasMatch())
            ids.append(i.text);
    return ids;
}

// The ID numbers in a PDF's text, in order.
QStringList pdfIds(const QString &pdf)
{
    QProcess p;
    // -layout keeps the text in reading order on each page, so the IDs come out in the order they
    // are printed.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    p.waitForFinished(120000);
    QStringList ids;
    // Word boundaries find each 18-character ID inside a longer line of the layout.
    static const QRegularExpression id(QStringLiteral("\\b[0-9]{17}[0-9X]\\b"));
    for (const QRegularExpressionMatch &m : id.globalMatch(QString::fromUtf8(p.readAllStandardOutput())))
        ids.append(m.captured(0));
    return ids;
}

// Files in `dir`, hidden ones too.
QStringList filesIn(const QString &dir)
{
    // Hidden and system entries are included, so a partial file left under a dotted name would
    // also show up.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

class TestReportPreview : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void templateAtStart_data();
    void templateAtStart();
    void choosingTemplateStoresAndRebuilds();
    void zoomCycle();
    void zoomMenu_data();
    void zoomMenu();
    void clicksShareOneRebuild();
    void clickedHolderShownAfterTimer();
    void holderWithoutPhoto();
    void missingTemplate();
    void clearedOnClose();
    void issueAddrGetsRegionLine();
    void noCompositionWhilePhotoExport();
    void dialogsSetPreviewAction_data();
    void dialogsSetPreviewAction();
    void pdfOfEachTemplate_data();
    void pdfOfEachTemplate();
    void printsToPdf();
    void scrollBarsAndLazyPages();
    void previewDrawsOnlyPagesInView();
    void cardReportsOfEachKind_data();
    void cardReportsOfEachKind();
    void reportKeepsItsRows_data();
    void reportKeepsItsRows();
    void savingCancelledLeavesNoFile_data();
    void savingCancelledLeavesNoFile();
    void readsGoOnWhileSaving();

private:
    ReportPreviewController *controller() const;
    void activate();
    void buildNow(Template t);

    // Created in init and deleted in cleanup: window first, then the database, then the folder
    // holding its file.
    QTemporaryDir *m_dir = nullptr;
    CardDatabase *m_db = nullptr;
    RecordsWindow *m_window = nullptr;
};

void TestReportPreview::init()
{
    m_dir = new QTemporaryDir;
    // Copied from the source tree's resources; a copy failure fails the test function before
    // anything else runs.
    for (const QString &t : {QStringLiteral("UFRtest.frf"), QStringLiteral("UFRpic.frf"), QStringLiteral("UFRcardpic.frf")})
        QVERIFY(QFile::copy(QStringLiteral(ZVID_SOURCE_DIR "/src/resources/") + t, m_dir->filePath(t)));
    m_db = new CardDatabase(QDir(m_dir->path()), QStringLiteral("reportTest"));
    QVERIFY2(m_db->open(), qPrintable(m_db->lastError()));
    QVERIFY(fillDatabase(m_db->database()));
    m_window = new RecordsWindow;
    m_window->resize(1000, 700);
    // The controller exists only once the window has its database; the QVERIFY below checks that
    // it was found.
    m_window->setCardDatabase(m_db);
    QVERIFY(controller());
}

void TestReportPreview::cleanup()
{
    // The window goes first because it holds a pointer to m_db.
    delete m_window;
    m_window = nullptr;
    m_db->close();
    delete m_db;
    m_db = nullptr;
    delete m_dir;
    m_dir = nullptr;
}

ReportPreviewController *TestReportPreview::controller() const
{
    // Null when the window has no child of that name.
    return m_window->findChild<ReportPreviewController *>(QStringLiteral("reportController"));
}

// The window must be active before row 0 is selected. Row 0 is kSamples[0], which the card tests
// expect on page 0.
void TestReportPreview::activate()
{
    m_window->show();
    QApplication::setActiveWindow(m_window);
    QTRY_VERIFY(m_window->isActiveWindow());
    m_window->setCurrentRow(0);
}

void TestReportPreview::buildNow(Template t)
{
    // Triggering a template action builds the report at once and stores the choice, as
    // choosingTemplateStoresAndRebuilds checks.
    controller()->templateAction(t)->trigger();
}

void TestReportPreview::templateAtStart_data()
{
    // A stored setting and the template it must lead to: nothing and N5 give the list, N6 card
    // pictures, and N11 or any other value the card template.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("expected");
    QTest::newRow("nothing stored") << QString() << int(Template::List);
    QTest::newRow("N5") << QStringLiteral("N5") << int(Template::List);
    QTest::newRow("N11") << QStringLiteral("N11") << int(Template::Card);
    QTest::newRow("N6") << QStringLiteral("N6") << int(Template::CardPicture);
    QTest::newRow("anything else") << QStringLiteral("N7") << int(Template::Card);
}

void TestReportPreview::templateAtStart()
{
    QFETCH(QString, stored);
    QFETCH(int, expected);
    // A null string leaves the settings file untouched; setAppDir then reads whatever is stored in
    // the folder.
    if (!stored.isNull())
        Settings(m_dir->path()).setReportMenu(stored);
    ReportPreviewController *c = controller();
    c->setAppDir(m_dir->path());
    QCOMPARE(int(c->currentTemplate()), expected);
    QCOMPARE(c->templatePath(), m_dir->filePath(ReportPreviewController::fileName(Template(expected))));
    for (Template t : {Template::List, Template::Card, Template::CardPicture})
        QCOMPARE(c->templateAction(t)->isChecked(), int(t) == expected);
    const QStringList captions{QStringLiteral("标准报表"), QStringLiteral("证件格式"), QStringLiteral("证件图片")};
    // The captions are indexed by the template's integer value, so this relies on List, Card and
    // CardPicture being 0, 1 and 2.
    QCOMPARE(c->templateAction(Template(expected))->text(), captions.at(expected));
}

void TestReportPreview::choosingTemplateStoresAndRebuilds()
{
    ReportPreviewController *c = controller();
    // Before any build the preview holds a null report.
    QVERIFY(c->preview()->report().isNull());
    buildNow(Template::CardPicture);
    QCOMPARE(Settings(m_dir->path()).reportMenu(), QStringLiteral("N6"));
    QVERIFY(!c->preview()->report().isNull()); // built at once, no timer
    QCOMPARE(c->preview()->report().title(), QStringLiteral("居民身份证复印件"));
    // the next start restores it
    RecordsWindow again;
    again.setCardDatabase(m_db);
    ReportPreviewController *c2 = again.findChild<ReportPreviewController *>(QStringLiteral("reportController"));
    QVERIFY(c2);
    c2->setAppDir(m_dir->path());
    QCOMPARE(c2->currentTemplate(), Template::CardPicture);
    QVERIFY(c2->templateAction(Template::CardPicture)->isChecked());
}

void TestReportPreview::zoomCycle()
{
    ReportPreview *preview = controller()->preview();
    QToolButton *zoom = m_window->findChild<QToolButton *>(QStringLiteral("zoomButton"));
    QVERIFY(zoom);
    // Before any click the button reads ZOOM while the mode is already page width.
    QCOMPARE(zoom->text(), QStringLiteral("ZOOM"));
    QCOMPARE(preview->zoomMode(), ReportPreview::ZoomMode::PageWidth);
    const QList<QPair<QString, ReportPreview::ZoomMode>> cycle{
        {QStringLiteral("整页"), ReportPreview::ZoomMode::WholePage},
        {QStringLiteral("页宽"), ReportPreview::ZoomMode::PageWidth},
        {QStringLiteral("100%"), ReportPreview::ZoomMode::Factor},
        {QStringLiteral("整页"), ReportPreview::ZoomMode::WholePage}};
    // Each click moves one step along whole page, page width, 100 % and back to whole page.
    for (const auto &[caption, mode] : cycle) {
        zoom->click();
        QCOMPARE(zoom->text(), caption);
        QCOMPARE(preview->zoomMode(), mode);
    }
    QCOMPARE(preview->zoomFactor(), 1.0);
    // from a factor other than 100 % the cycle starts again at whole page
    preview->zoomMenu()->actions().at(1)->trigger(); // 25%
    QCOMPARE(zoom->text(), QStringLiteral("25%"));
    zoom->click();
    QCOMPARE(zoom->text(), QStringLiteral("整页"));
}

void TestReportPreview::zoomMenu_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("factor");
    // Seven factor items followed by three modes make the ten zoom items counted below.
    for (const auto &[c, f] : QList<QPair<QString, double>>{{"10%", 0.1}, {"25%", 0.25}, {"50%", 0.5}, {"75%", 0.75},
                                                           {"100%", 1.0}, {"150%", 1.5}, {"200%", 2.0}})
        QTest::newRow(qPrintable(c)) << c << int(ReportPreview::ZoomMode::Factor) << f;
    QTest::newRow("整页") << QStringLiteral("整页") << int(ReportPreview::ZoomMode::WholePage) << 0.0;
    QTest::newRow("页宽") << QStringLiteral("页宽") << int(ReportPreview::ZoomMode::PageWidth) << 0.0;
    QTest::newRow("双页") << QStringLiteral("双页") << int(ReportPreview::ZoomMode::TwoPages) << 0.0;
}

void TestReportPreview::zoomMenu()
{
    QFETCH(QString, caption);
    QFETCH(int, mode);
    QFETCH(double, factor);
    ReportPreview *preview = controller()->preview();
    // The last action with the caption wins; captions are expected to be unique.
    QAction *item = nullptr;
    for (QAction *a : preview->zoomMenu()->actions())
        if (a->text() == caption)
            item = a;
    QVERIFY(item);
    item->trigger();
    QCOMPARE(preview->zoomButton()->text(), caption);
    QCOMPARE(int(preview->zoomMode()), mode);
    // The modes carry factor 0.0, which skips the factor check.
    if (factor > 0)
        QCOMPARE(preview->zoomFactor(), factor);
    // the menu: ten zoom items, a separator, the three templates
    const QList<QAction *> all = preview->zoomMenu()->actions();
    // 14 = ten zoom items, one separator and three templates; the templates start at index 11.
    QCOMPARE(all.size(), 14);
    QVERIFY(all.at(10)->isSeparator());
    QCOMPARE(all.at(11)->text(), QStringLiteral("标准报表"));
}

void TestReportPreview::clicksShareOneRebuild()
{
    ReportPreviewController *c = controller();
    c->setAppDir(m_dir->path());
    int builds = 0;
    // Each beginDocument from the engine counts as one build.
    connect(c->engine(), &ReportEngine::beginDocument, this, [&] { ++builds; });
    QElapsedTimer clock;
    clock.start();
    emit m_window->reportRebuildDue();
    // No events in between: however busy the machine, the first timer is still pending.
    QThread::msleep(80);
    emit m_window->reportRebuildDue(); // inside the first one's 200 ms: no new timer
    QVERIFY(c->rebuildPending());
    const int dueIn = c->rebuildDueInMs();
    // From the first click, not the second: a coarse timer ends up to 5 % late, and a timer
    // started by the second click would be due in 190 ms or more.
    QVERIFY2(dueIn <= 210 - 80, qPrintable(QString::number(dueIn)));
    // Exactly one build, expected within two seconds.
    QTRY_COMPARE_WITH_TIMEOUT(builds, 1, 2000);
    // The build came no earlier than the 200 ms delay allows, with 10 ms of slack.
    QVERIFY(clock.elapsed() >= 190);
    // 300 ms more without a second build shows the second signal started no timer of its own.
    QTest::qWait(300);
    QCOMPARE(builds, 1);
    QVERIFY(!c->preview()->report().isNull());
}

void TestReportPreview::clickedHolderShownAfterTimer()
{
    ReportPreviewController *c = controller();
    activate();
    buildNow(Template::Card);
    // Row 1 is kSamples[1]. The signal below only schedules a rebuild, so the page still shows row
    // 0 until the timer fires.
    m_window->setCurrentRow(1);
    emit m_window->reportRebuildDue(); // what a click on a cell of the list does
    auto shows = [&](const char *text) {
        // Each call reads page 0 of whatever report the preview holds at that moment.
        const ReportPage page = c->preview()->report().page(0);
        for (const ReportItem &i : page.items)
            if (i.text == QString::fromUtf8(text))
                return true;
        return false;
    };
    QVERIFY(shows(kSamples[0].name)); // not before the timer
    QTRY_VERIFY_WITH_TIMEOUT(!c->rebuildPending(), 2000);
    QVERIFY(shows(kSamples[1].name));
    QVERIFY(!shows(kSamples[0].name));
}

void TestReportPreview::holderWithoutPhoto()
{
    ReportPreviewController *c = controller();
    QSqlQuery q(m_db->database());
    // Ten bytes that are not an image replace kSamples[0]'s photo.
    QVERIFY(q.exec(QStringLiteral("UPDATE citizenPhoto SET Photo = x'00112233445566778899' WHERE IDCardNum = '%1'")
                       .arg(QString::fromUtf8(kSamples[0].id))));
    activate();
    buildNow(Template::Card);
    const ReportPage page = c->preview()->report().page(0);
    int pictures = 0;
    for (const ReportItem &i : page.items) {
        if (i.kind == ReportItem::Picture) {
            ++pictures;
            QVERIFY(i.image.isNull());
        }
    }
    // The card page still has its one picture item, but that item's image is null.
    QCOMPARE(pictures, 1);
    // the card pictures are still composed, without a photo
    const QImage tmpl = CardPictures::frontTemplate();
    // The photo box of the composed front equals the blank template there, so nothing was painted
    // in it.
    QCOMPARE(c->composedFront().copy(QRect(CardPictures::kPhotoOrigin, QSize(102, 126))),
             tmpl.copy(QRect(CardPictures::kPhotoOrigin, QSize(102, 126))));
}

void TestReportPreview::missingTemplate()
{
    ReportPreviewController *c = controller();
    c->setAppDir(m_dir->path());
    buildNow(Template::List);
    QVERIFY(!c->preview()->report().isNull());
    // Removing UFRpic.frf leaves the card template without a file while the list template is still
    // loaded.
    QFile::remove(m_dir->filePath(QStringLiteral("UFRpic.frf")));
    // a template item whose file is gone builds the template loaded before
    buildNow(Template::Card);
    QVERIFY(!c->preview()->report().isNull());
    QCOMPARE(c->preview()->report().title(), QStringLiteral("居民身份证验证记录"));
    // the timer clears first and leaves the report empty
    c->scheduleRebuild();
    QTRY_VERIFY(!c->rebuildPending());
    // The timer path clears the report before loading, so with the file gone it ends with no
    // report.
    QVERIFY(c->preview()->report().isNull());
}

void TestReportPreview::clearedOnClose()
{
    ReportPreviewController *c = controller();
    c->setAppDir(m_dir->path());
    buildNow(Template::List);
    QVERIFY(!c->preview()->report().isNull());
    // reportCleared empties both the preview and the engine.
    emit m_window->reportCleared();
    QVERIFY(c->preview()->report().isNull());
    QVERIFY(!c->engine()->isLoaded());
}

void TestReportPreview::issueAddrGetsRegionLine()
{
    ReportPreviewController *c = controller();
    c->setAppDir(m_dir->path());
    activate();
    buildNow(Template::Card);
    const ReportPage page = c->preview()->report().page(0);
    QStringList texts;
    for (const ReportItem &i : page.items)
        texts.append(i.text);
    // the template's own line stays first, the region follows on the next line
    QVERIFY2(texts.contains(QStringLiteral("初次编号户口所在地：\n北京市海淀区")), qPrintable(texts.join('|')));
    // The time comes from CardTime for row 0.
    QVERIFY(texts.contains(QStringLiteral("验证时间：\n") + QString::fromUtf8(kSamples[0].time)));
}

void TestReportPreview::noCompositionWhilePhotoExport()
{
    ReportPreviewController *c = controller();
    c->setAppDir(m_dir->path());
    activate();
    // While a photo export is busy, the card pictures are not composed but the report is still
    // built.
    m_window->setPhotoExportBusy(true);
    buildNow(Template::CardPicture);
    QVERIFY(c->composedFront().isNull());
    QVERIFY(!c->preview()->report().isNull()); // built, without the pictures
    m_window->setPhotoExportBusy(false);
    buildNow(Template::CardPicture);
    // Once the export is no longer busy, both composed sides have the CardPictures sizes.
    QCOMPARE(c->composedFront().size(), CardPictures::kFrontSize);
    QCOMPARE(c->composedBack().size(), CardPictures::kBackSize);
}

void TestReportPreview::dialogsSetPreviewAction_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("action");
    // Each row names a button, the title of the dialog it opens, and the window's PreviewAction
    // value while that dialog is open.
    QTest::newRow("open") << QStringLiteral("openButton") << QStringLiteral("打开") << 1;
    QTest::newRow("save") << QStringLiteral("saveButton") << QStringLiteral("另存为") << 2;
    QTest::newRow("page setup") << QStringLiteral("pageSetupButton") << QStringLiteral("页面设置") << 3;
    QTest::newRow("print") << QStringLiteral("printButton") << QStringLiteral("打印") << 5;
}

void TestReportPreview::dialogsSetPreviewAction()
{
    QFETCH(QString, button);
    QFETCH(QString, title);
    QFETCH(int, action);
    ReportPreviewController *c = controller();
    c->setAppDir(m_dir->path());
    buildNow(Template::List);
    auto *b = m_window->findChild<QToolButton *>(button);
    QVERIFY(b);
    QString seenTitle;
    int seenAction = -1;
    // Runs inside the modal dialog's own event loop, since click() does not return while the
    // dialog is up. It records the title and the property, then rejects the dialog. If no modal
    // widget shows within 300 ms, seenTitle stays empty and seenAction stays -1, and the
    // comparisons fail.
    QTimer::singleShot(300, this, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        seenTitle = modal->windowTitle();
        seenAction = m_window->property("PreviewAction").toInt();
        if (auto *d = qobject_cast<QDialog *>(modal))
            d->reject();
    });
    b->click();
    QCOMPARE(seenTitle, title);
    QCOMPARE(seenAction, action);
    // The property drops back to 0 once the dialog is closed.
    QCOMPARE(m_window->property("PreviewAction").toInt(), 0);
    // the edit button is there and stays disabled
    QVERIFY(!m_window->findChild<QToolButton *>(QStringLiteral("editButton"))->isEnabled());
}

void TestReportPreview::pdfOfEachTemplate_data()
{
    QTest::addColumn<int>("which");
    QTest::newRow("UFRtest.frf") << int(Template::List);
    QTest::newRow("UFRpic.frf") << int(Template::Card);
    QTest::newRow("UFRcardpic.frf") << int(Template::CardPicture);
}

void TestReportPreview::pdfOfEachTemplate()
{
    QFETCH(int, which);
    const Template t = Template(which);
    ReportPreviewController *c = controller();
    c->setAppDir(m_dir->path());
    activate();
    buildNow(t);
    const PreparedReport report = c->preview()->report();
    QVERIFY(!report.isNull());
    // The engine reported nothing while building; any messages become the failure text.
    QVERIFY2(c->engine()->messages().isEmpty(), qPrintable(c->engine()->messages().join('\n')));
    const QString pdf = m_dir->filePath(QStringLiteral("report.pdf"));
    QString error;
    QVERIFY2(report.writePdf(pdf, &error), qPrintable(error));
    // Three holders fit on one page for every template.
    QCOMPARE(pdfPages(pdf), 1);
    const int dpi = 100;
    const QImage page = renderPdf(pdf, dpi, m_dir->path());
    QVERIFY(!page.isNull());
    // An A4 width of 210 mm at 100 dpi is 826.8 pixels, checked to within one pixel.
    QVERIFY(qAbs(page.width() - 210 * dpi / 25.4) <= 1);

    // a copy for the screenshots folder of the build, to look at
    const QString shots = QStringLiteral(ZVID_APP_DIR "/../screenshots");
    QDir().mkpath(shots);
    // The file name without its extension names the picture, e.g. UFRtest.frf becomes
    // report-UFRtest.png.
    page.save(shots + QStringLiteral("/report-") + ReportPreviewController::fileName(t).section('.', 0, 0) + QStringLiteral(".png"));

    switch (t) {
    case Template::List:
        // title, the header row, three holder rows, nothing in the fourth
        QVERIFY(countPixels(page, mm(12, 12, 186, 9), dark) > 50);
        QVERIFY(countPixels(page, mm(13, 28, 34, 6), dark) > 30);          // 公民身份号码
        // Holder rows start at 36, 44 and 52 mm, 8 mm apart.
        for (int row = 0; row < 3; ++row)
            QVERIFY(countPixels(page, mm(13, 36 + 8 * row, 33, 6), dark) > 30);
        // A fourth row would start at 60 mm; there are only three holders, so that band must hold
        // no dark pixel.
        QCOMPARE(countPixels(page, mm(13, 60.5, 33, 6), dark), 0);
        QVERIFY(countPixels(page, mm(80, 280, 50, 5), dark) > 10);         // page number
        break;
    case Template::Card:
        QVERIFY(countPixels(page, mm(45, 36, 40, 7), dark) > 30);          // the name
        QVERIFY(countPixels(page, mm(149, 35, 38, 47), tinted) > 500);     // the photo
        QVERIFY(countPixels(page, mm(139, 99, 52, 13), dark) > 1000);      // the Code 128 bars
        QVERIFY(countPixels(page, mm(155, 119, 17, 17), dark) > 200);      // the QR code
        QVERIFY(countPixels(page, mm(16, 150, 170, 7), dark) > 30);        // region line
        break;
    case Template::CardPicture: {
        // both sides at 85.6 x 54 mm: coloured inside, white just outside
        const QRect front = mm(15 + 47.2, 15 + 18, 85.6, 54, dpi);
        const QRect back = mm(15 + 47.2, 15 + 82, 85.6, 54, dpi);
        // Shrinking the box by 10 pixels on each side keeps the card's edges out. More than half
        // of the remaining pixels must be tinted.
        QVERIFY(countPixels(page, front.adjusted(10, 10, -10, -10), tinted) > front.width() * front.height() / 2);
        QVERIFY(countPixels(page, back.adjusted(10, 10, -10, -10), tinted) > back.width() * back.height() / 2);
        // Strips 8 pixels wide, from 12 to 4 pixels left of the card and 4 to 11 right of it,
        // leaving 20 pixels at the top and bottom, must be pure white.
        QCOMPARE(countPixels(page, QRect(front.left() - 12, front.top() + 20, 8, front.height() - 40), tinted), 0);
        QCOMPARE(countPixels(page, QRect(front.right() + 4, front.top() + 20, 8, front.height() - 40), tinted), 0);
        break;
    }
    }
}

void TestReportPreview::printsToPdf()
{
    ReportPreviewController *c = controller();
    c->setAppDir(m_dir->path());
    buildNow(Template::List);
    QPrinter printer(QPrinter::HighResolution);
    // PDF output sends the print path to a file, so no printer is needed.
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString pdf = m_dir->filePath(QStringLiteral("printed.pdf"));
    printer.setOutputFileName(pdf);
    QCOMPARE(c->preview()->printTo(&printer), ReportPreview::Outcome::Done);
    QCOMPARE(pdfPages(pdf), 1);
    const QImage page = renderPdf(pdf, 100, m_dir->path());
    // Measured at the first holder row of the list, at 36 mm.
    QVERIFY(countPixels(page, mm(13, 36, 33, 6, 100), dark) > 30);
}

void TestReportPreview::scrollBarsAndLazyPages()
{
    ReportPreviewController *c = controller();
    c->setAppDir(m_dir->path());
    buildNow(Template::List);
    m_window->show();
    QAbstractScrollArea *view = c->preview()->pageView();
    // Both scroll bars are always on, whatever the zoom.
    QCOMPARE(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // At 200 % the page is bigger than the view in both directions, so both bars get a range.
    c->preview()->setZoomFactor(2.0);
    QVERIFY(view->verticalScrollBar()->maximum() > 0);
    QVERIFY(view->horizontalScrollBar()->maximum() > 0);
}

namespace {

// A million rows made up on demand, remembering which were read.
class MillionRows : public ReportData {
public:
    QStringList fieldNames() const override { return {QStringLiteral("Name")}; }
    int rowCount() const override { return 1000000; }
    // Ignores the column and records each row asked for. `read` is mutable because value is const.
    QVariant value(int row, int) const override
    {
        read.insert(row);
        return QStringLiteral("持证人%1").arg(row);
    }
    mutable QSet<int> read;
};

} // namespace

void TestReportPreview::previewDrawsOnlyPagesInView()
{
    // 10 rows a page
    const ReportTemplate t = parseReportTemplate(QStringLiteral("page size=100x120 margins=10\n"
                                                                "band data height=10\nmemo Who x=0 y=0 w=80 h=10\n| [Name]\n"),
                                                 QStringLiteral("list.frf"), QString(), nullptr);
    auto rows = std::make_shared<MillionRows>();
    ReportPreview preview;
    preview.resize(500, 400);
    preview.setReport(PreparedReport(t, rows));
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    // grab() forces a paint, which is when pages are laid out.
    preview.grab();
    QVERIFY(!rows->read.isEmpty());
    // The first view reads rows only below 30, that is pages 1 to 3 at most.
    QVERIFY(*std::max_element(rows->read.cbegin(), rows->read.cend()) < 30);
    QCOMPARE(preview.findChild<QLabel *>(QStringLiteral("pageLabel"))->text(), QStringLiteral("1 / 100000"));
    // to the very end: only the last pages are laid out
    rows->read.clear();
    QScrollBar *bar = preview.pageView()->verticalScrollBar();
    bar->setValue(bar->maximum());
    preview.grab();
    QVERIFY(!rows->read.isEmpty());
    // Rows above 999900 are the last ten pages; rows before them were never read.
    QVERIFY(*std::min_element(rows->read.cbegin(), rows->read.cend()) > 999900);
    QVERIFY(rows->read.contains(999999));
}

// The card reports never show a foreigner's card or a residence permit under the resident
// card's captions: the texts laid out on the first page are the kind's, and the next resident
// card has the template's own captions back.
void TestReportPreview::cardReportsOfEachKind_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("tmpl");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("notShown");
    const QStringList residentCaptions{"民族", "住　　址", "身份号码", "签发机关", "新 住 址", "姓　　名"};
    QTest::newRow("resident card") << 0 << int(Template::Card)
                                   << QStringList{"居民身份证信息", "民族", "汉族", "住　　址", "身份号码"}
                                   << QStringList{"国籍", "通行证号码", "签发次数", "英文姓名"};
    QTest::newRow("foreigner's card") << 3 << int(Template::Card)
                                      << QStringList{"外国人永久居留身份证信息", "中文姓名", "欧丽薇", "国籍", "美国", "英文姓名",
                                                     "EXAMPLE, OLIVIA GRACE", "证件号码", "USA110190051700", "受理机关",
                                                     "证件类别：\n外国人永久居留身份证"}
                                      << residentCaptions + QStringList{"居民身份证信息"};
    QTest::newRow("residence permit") << 4 << int(Template::Card)
                                      << QStringList{"港澳台居民居住证信息", "姓　　名", "签发次数", "01", "通行证号码",
                                                     "H60218347", "住　　址", "香港特别行政区样例道一号",
                                                     "初次编号户口所在地：\n香港特别行政区"}
                                      << QStringList{"民族", "国籍", "居民身份证信息"};
    QTest::newRow("foreigner's card picture") << 3 << int(Template::CardPicture)
                                              << QStringList{"外国人永久居留身份证复印件", "证件类别：\n外国人永久居留身份证"}
                                              << QStringList{"居民身份证复印件", "初次编号户口所在地："};
    QTest::newRow("residence permit picture") << 4 << int(Template::CardPicture)
                                              << QStringList{"港澳台居民居住证复印件"} << QStringList{"居民身份证复印件"};
}

void TestReportPreview::cardReportsOfEachKind()
{
    QFETCH(int, row);
    QFETCH(int, tmpl);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, notShown);
    QVERIFY(addOtherKinds(m_db->database()));
    ReportPreviewController *c = controller();
    c->setAppDir(m_dir->path());
    activate();
    // Three residents and the two rows of addOtherKinds.
    QCOMPARE(m_window->model()->rowCount(), 5);
    auto pageTexts = [c] {
        QStringList texts;
        // Only page 0's non-empty texts are collected.
        for (const ReportItem &i : c->preview()->report().page(0).items)
            if (!i.text.isEmpty())
                texts.append(i.text);
        return texts;
    };
    m_window->setCurrentRow(row);
    buildNow(Template(tmpl));
    QStringList texts = pageTexts();
    for (const QString &t : shown)
        QVERIFY2(texts.contains(t), qPrintable(t + QStringLiteral(" not in ") + texts.join(u'|')));
    for (const QString &t : notShown)
        QVERIFY2(std::none_of(texts.cbegin(), texts.cend(),
                              [&t](const QString &text) { return text == t || text.startsWith(t + u'\n'); }),
                 qPrintable(t + QStringLiteral(" in ") + texts.join(u'|')));

    // The card pictures are of the holder's own kind: the title on the back is its name.
    const CardKind kind = row == 3 ? CardKind::Foreigner : row == 4 ? CardKind::Permit : CardKind::Resident;
    // The second back title box, widened by 40 pixels to the right, must equal that box on this
    // kind's own back template. For a kind other than resident it must also differ from the
    // default back template.
    const QRect title = CardPictures::backTitles(kind).at(1).box.adjusted(0, 0, 40, 0);
    QCOMPARE(c->composedBack().copy(title), CardPictures::backTemplate(kind).copy(title));
    if (kind != CardKind::Resident)
        QVERIFY(c->composedBack().copy(title) != CardPictures::backTemplate().copy(title));

    // The next resident card: the template's own captions and title again, even on the template
    // loaded before (its file gone, "报表" builds that one again).
    QVERIFY(QFile::remove(c->templatePath()));
    m_window->setCurrentRow(0);
    c->rebuildNow();
    texts = pageTexts();
    QVERIFY(texts.contains(tmpl == int(Template::Card) ? QStringLiteral("居民身份证信息") : QStringLiteral("居民身份证复印件")));
    if (tmpl == int(Template::Card)) {
        QVERIFY(texts.contains(QStringLiteral("民族")));
        QVERIFY(!texts.contains(QStringLiteral("国籍")));
        QVERIFY(!texts.contains(QStringLiteral("通行证号码")));
    }
    // Row 0's region line comes back on both templates.
    QVERIFY(texts.contains(QStringLiteral("初次编号户口所在地：\n北京市海淀区")));
}

// A prepared report keeps the rows of its moment: the pages seen before the list changed and
// the printout made after it show the same holders in the same order, each once; the change
// then builds the report anew.
void TestReportPreview::reportKeepsItsRows_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("sort") << QStringLiteral("sort");
    QTest::newRow("search") << QStringLiteral("search");
    QTest::newRow("stored read") << QStringLiteral("stored read");
}

void TestReportPreview::reportKeepsItsRows()
{
    QFETCH(QString, change);
    // 97 added holders plus the three samples give the 100 rows checked below.
    QVERIFY(addHolders(m_db->database(), 97));
    ReportPreviewController *c = controller();
    c->setAppDir(m_dir->path());
    activate();
    buildNow(Template::List);
    QCOMPARE(m_window->model()->rowCount(), 100);
    const PreparedReport before = c->preview()->report();
    QVERIFY(before.pageCount() >= 3);
    // IDs of the first page as first laid out; the printout must begin with them.
    const QStringList seen = pageIds(before.page(0)); // the first page looked at
    QVERIFY(seen.size() > 10);

    if (change == QLatin1String("sort")) {
        // addHolders' names count down, so sorting by name reverses the stored order.
        m_window->sortByColumn(HolderListModel::NameColumn);
    } else if (change == QLatin1String("search")) {
        RecordFilter filter;
        // Only kSamples[1] is 女, so the filtered list shrinks to one holder.
        filter.sex = QStringLiteral("女");
        m_window->applyFilter(filter);
    } else {
        // the first holder read again: stored anew, at the list's end
        QSqlQuery q(m_db->database());
        // The temporary table keeps a copy of the row while the original is deleted and inserted
        // again.
        QVERIFY(q.exec(QStringLiteral("CREATE TEMP TABLE again AS SELECT * FROM citizen WHERE rowid = 1")));
        QVERIFY(q.exec(QStringLiteral("DELETE FROM citizen WHERE rowid = 1")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO citizen SELECT * FROM again")));
        m_window->showStoredHolder(QString::fromLatin1(kSamples[0].id));
    }
    // printed before the rebuild comes: the report of before, whole
    QCOMPARE(c->preview()->report().pageCount(), before.pageCount());
    const QString pdf = m_dir->filePath(QStringLiteral("list.pdf"));
    QString error;
    QCOMPARE(c->preview()->saveTo(pdf, &error), ReportPreview::Outcome::Done);
    const QStringList printed = pdfIds(pdf);
    // The printout starts with the same IDs in the same order, holds 100 IDs, and none of them
    // twice.
    QCOMPARE(printed.mid(0, seen.size()), seen);
    QCOMPARE(printed.size(), 100);
    QCOMPARE(QSet<QString>(printed.cbegin(), printed.cend()).size(), 100);
    QStringList all;
    for (int n = 0; n < before.pageCount(); ++n)
        all += pageIds(before.page(n));
    // Every page of the earlier report, concatenated, matches the printout exactly.
    QCOMPARE(all, printed);

    // and the change builds the report again, over the list as it is now
    QTRY_VERIFY_WITH_TIMEOUT(!c->rebuildPending() && pageIds(c->preview()->report().page(0)) != seen, 10000);
    const QStringList now = pageIds(c->preview()->report().page(0));
    QCOMPARE(now.value(0), m_window->model()->holder(0).idNumber);
}

// "取消" while a report is saved stops the work and leaves no file: neither a new one, nor a
// piece beside it, nor a change to the file that was there.
void TestReportPreview::savingCancelledLeavesNoFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("existing");
    QTest::newRow("PDF, new") << QStringLiteral("list.pdf") << false;
    QTest::newRow("PDF over a file") << QStringLiteral("list.pdf") << true;
    QTest::newRow("prepared report, new") << QStringLiteral("list.zrp") << false;
}

void TestReportPreview::savingCancelledLeavesNoFile()
{
    QFETCH(QString, name);
    QFETCH(bool, existing);
    // 2003 holders give a save long enough to cancel in its middle.
    QVERIFY(addHolders(m_db->database(), 2000));
    ReportPreviewController *c = controller();
    c->setAppDir(m_dir->path());
    activate();
    buildNow(Template::List);
    QTemporaryDir out;
    // The output goes in its own folder, so any leftover file next to it shows in the listing.
    const QString path = out.filePath(name);
    if (existing) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    }
    const QStringList filesBefore = filesIn(out.path());

    // 取消 once some pages are written and more are to come
    int doneAtCancel = -1;
    int total = -1;
    QTimer watch;
    // With interval 0 the timer fires on each pass of the event loop that runs while saveTo works.
    watch.setInterval(0);
    connect(&watch, &QTimer::timeout, this, [&] {
        auto *progress = m_window->findChild<QProgressDialog *>(QStringLiteral("reportProgress"));
        // Fires only once a page has been written, and cancels only once.
        if (!progress || progress->value() < 1 || doneAtCancel >= 0)
            return;
        // The label must begin with the saving text; that text is seven characters, the ellipsis
        // included.
        QCOMPARE(progress->labelText().left(7), QStringLiteral("正在保存报表…"));
        doneAtCancel = progress->value();
        // The progress maximum is the page count, which the complete save below must reproduce.
        total = progress->maximum();
        progress->cancel();
    });
    watch.start();
    QString error;
    QCOMPARE(c->preview()->saveTo(path, &error), ReportPreview::Outcome::Cancelled);
    watch.stop();
    QVERIFY2(doneAtCancel > 0 && doneAtCancel < total,
             qPrintable(QStringLiteral("cancelled at %1 of %2 pages").arg(doneAtCancel).arg(total)));
    // No file was added beside the target, and an existing target still holds "old".
    QCOMPARE(filesIn(out.path()), filesBefore);
    if (existing) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
    }
    // The progress dialog is gone once the save has ended.
    QVERIFY(!m_window->findChild<QProgressDialog *>(QStringLiteral("reportProgress")));

    // saved to the end, the same report is whole
    QCOMPARE(c->preview()->saveTo(path, &error), ReportPreview::Outcome::Done);
    if (name.endsWith(QLatin1String(".pdf")))
        QCOMPARE(pdfPages(path), total);
    else
        QCOMPARE(PreparedReport::open(path, &error).pageCount(), total);
}

// While a long report is saved the window's events go on: a read stored meanwhile is shown in
// the list, and the file still holds the rows of the report being saved.
void TestReportPreview::readsGoOnWhileSaving()
{
    QVERIFY(addHolders(m_db->database(), 2000));
    ReportPreviewController *c = controller();
    c->setAppDir(m_dir->path());
    activate();
    buildNow(Template::List);
    const int rows = m_window->model()->rowCount();
    const QString newcomer = QStringLiteral("650102200001010017");
    int doneAtRead = -1;
    int total = -1;
    QTimer reads;
    reads.setInterval(0);
    // Fires once, after the first page is written. It stores a new holder with only an ID and a
    // name and shows it, as a read arriving during the save would.
    connect(&reads, &QTimer::timeout, this, [&] {
        auto *progress = m_window->findChild<QProgressDialog *>(QStringLiteral("reportProgress"));
        if (!progress || progress->value() < 1 || doneAtRead >= 0)
            return;
        doneAtRead = progress->value();
        total = progress->maximum();
        QSqlQuery q(m_db->database());
        QVERIFY(q.exec(QStringLiteral("INSERT INTO citizen (IDCardNum, Name) VALUES ('%1', '新来的')").arg(newcomer)));
        m_window->showStoredHolder(newcomer);
    });
    reads.start();
    const QString pdf = m_dir->filePath(QStringLiteral("long.pdf"));
    QString error;
    QCOMPARE(c->preview()->saveTo(pdf, &error), ReportPreview::Outcome::Done);
    reads.stop();
    QVERIFY2(doneAtRead > 0 && doneAtRead < total,
             qPrintable(QStringLiteral("the read came at %1 of %2 pages").arg(doneAtRead).arg(total)));
    // shown while the report was being saved
    QCOMPARE(m_window->model()->rowCount(), rows + 1);
    QCOMPARE(m_window->currentIdNumber(), newcomer);
    // The PDF holds exactly the rows of the report being saved, without the newcomer. The
    // newcomer's 18-digit ID would be found if it had been printed.
    const QStringList printed = pdfIds(pdf);
    QCOMPARE(printed.size(), rows);
    QVERIFY(!printed.contains(newcomer));
    QCOMPARE(pdfPages(pdf), total);
}

QTEST_MAIN(TestReportPreview)
#include "tst_report_preview.moc"
