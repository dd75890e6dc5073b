#include "PreparedReport.h"
#include "ReportEngine.h"
#include "ReportTemplate.h"

#include <QBuffer>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <set>

namespace {

const QStringList kFields{QStringLiteral("IDCardNum"), QStringLiteral("Name"), QStringLiteral("Photo")};

// A list of rows made up on demand that remembers which rows were read.
class CountingRows : public ReportData {
public:
    CountingRows(int rows, int known = -1) : m_rows(rows), m_known(known < 0 ? rows : known) {}
    QStringList fieldNames() const override { return kFields; }
    int rowCount() const override { return m_known; }
    bool complete() const override { return m_known == m_rows; }
    bool fetchTo(int row) override
    {
        while (m_known <= row && m_known < m_rows)
            m_known = std::min(m_rows, m_known + 100);
        return row < m_known;
    }
    QVariant value(int row, int field) const override
    {
        read.insert(row);
        if (field == 0)
            return QStringLiteral("1101081990%1").arg(row, 8, 10, QLatin1Char('0'));
        if (field == 1)
            return QStringLiteral("持证人%1").arg(row);
        return QVariant();
    }
    mutable std::set<int> read;

private:
    int m_rows;
    int m_known;
};

// A list template: title 20, header 10, data 10, footer 10 on a 100 mm high page with 10 mm
// margins: 80 mm to fill, so 4 rows on the first page and 6 on each later one.
const char *kListTemplate = R"(# a small list
report 名单
page size=100x100 margins=10
band title height=20
memo Title x=0 y=0 w=80 h=10 size=12
| 名单
band header height=10
memo Head x=0 y=0 w=80 h=10
| 号码
band data height=10
memo Number x=0 y=0 w=40 h=10 frame=all
| [IDCardNum]
memo Who x=40 y=0 w=40 h=10
| [LINE#]. [Name]
band footer height=10
memo PageNo x=0 y=0 w=80 h=10
| 第 [PAGE#] 页
)";

ReportTemplate parse(const QString &text, QStringList *messages = nullptr)
{
    return parseReportTemplate(text, QStringLiteral("test.frf"), QString(), messages);
}

QStringList texts(const ReportPage &page)
{
    QStringList out;
    for (const ReportItem &i : page.items)
        if (i.kind == ReportItem::Text)
            out.append(i.text);
    return out;
}

const ReportItem *item(const ReportPage &page, ReportItem::Kind kind)
{
    for (const ReportItem &i : page.items)
        if (i.kind == kind)
            return &i;
    return nullptr;
}

// Renders page `page` (from 1) of a PDF with poppler at 50 dpi.
QImage renderPdf(const QString &pdf, int page, const QString &folder)
{
    const QString base = folder + QStringLiteral("/page");
    QProcess p;
    p.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("50"), QStringLiteral("-png"), QStringLiteral("-f"),
                                         QString::number(page), QStringLiteral("-l"), QString::number(page),
                                         QStringLiteral("-singlefile"), pdf, base});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    return QImage(base + QStringLiteral(".png"));
}

int pdfPages(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {pdf});
    p.waitForFinished(30000);
    const QRegularExpression re(QStringLiteral("Pages:\\s+(\\d+)"));
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(p.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Dark pixels in `r` of an image (a rendered page).
int darkPixels(const QImage &img, const QRect &r)
{
    int n = 0;
    for (int y = std::max(0, r.top()); y <= std::min(img.height() - 1, r.bottom()); ++y)
        for (int x = std::max(0, r.left()); x <= std::min(img.width() - 1, r.right()); ++x)
            if (qGray(img.pixel(x, y)) < 128)
                ++n;
    return n;
}

// A rectangle in millimetres as pixels at 50 dpi.
QRect at50(double x, double y, double w, double h)
{
    const double k = 50 / 25.4;
    return QRect(int(x * k), int(y * k), int(w * k), int(h * k));
}

} // namespace

class TestReport : public QObject {
    Q_OBJECT
private slots:
    void parsesTemplate();
    void badTemplateParts_data();
    void badTemplateParts();
    void missingFile();
    void unknownFieldDrawsObjectEmpty();
    void badPictureInField();
    void barcodes_data();
    void barcodes();

    void pagesAndRows_data();
    void pagesAndRows();
    void millionRowsLayOutOnlyWhatIsSeen();
    void pageCountGrowsWithRows();
    void beginDocumentSetsObjects();
    void pageSetupLaysOutAgain();

    void savedReportOpensAgain();
    void damagedSavedReport();
    void pdfRendersPages();
    void textIsCutAtItsBox();
};

void TestReport::parsesTemplate()
{
    QStringList messages;
    const ReportTemplate t = parse(QString::fromUtf8(kListTemplate), &messages);
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    QCOMPARE(t.title, QStringLiteral("名单"));
    QCOMPARE(t.page.sizeMm(), QSizeF(100, 100));
    QCOMPARE(t.page.margins, QMarginsF(10, 10, 10, 10));
    QCOMPARE(t.bands.size(), 4);
    QVERIFY(t.band(ReportBandKind::Data));
    QCOMPARE(t.band(ReportBandKind::Data)->height, 10.0);
    ReportTemplate copy = t;
    ReportObject *number = copy.findObject(QStringLiteral("Number"));
    QVERIFY(number);
    QCOMPARE(number->rect, QRectF(0, 0, 40, 10));
    QCOMPARE(number->lines, QStringList{QStringLiteral("[IDCardNum]")});
    QCOMPARE(number->frame, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    QCOMPARE(copy.findObject(QStringLiteral("Title"))->fontSize, 12.0);
    QVERIFY(!copy.findObject(QStringLiteral("Nothing")));
}

void TestReport::badTemplateParts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("where");      // what the message must name
    QTest::addColumn<QString>("missing");    // the object that is left out ("" for none)
    const QString head = QStringLiteral("band title height=20\nmemo Good x=0 y=0 w=10 h=5\n| ok\n");
    QTest::newRow("unknown kind") << head + QStringLiteral("chart Pie x=0 y=0 w=1 h=1\n| in it\n")
                                  << QStringLiteral("test.frf:4: unknown object kind \"chart\" (Pie)") << QStringLiteral("Pie");
    QTest::newRow("bad number") << head + QStringLiteral("memo Bad x=zero y=0 w=1 h=1\n")
                                << QStringLiteral("test.frf:4:") << QStringLiteral("Bad");
    QTest::newRow("no height") << QStringLiteral("band data\nmemo Lost x=0 y=0 w=1 h=1\n") + head
                               << QStringLiteral("test.frf:1: band data has no height") << QStringLiteral("Lost");
    QTest::newRow("no geometry") << head + QStringLiteral("picture Pic x=0 y=0 w=3\n")
                                 << QStringLiteral("test.frf:4: Pic has no h") << QStringLiteral("Pic");
    QTest::newRow("text without memo") << QStringLiteral("| stray\n") + head << QStringLiteral("test.frf:1: a text line") << QString();
    QTest::newRow("open quote") << head + QStringLiteral("memo Q x=0 y=0 w=1 h=1 font=\"宋体\n")
                                << QStringLiteral("test.frf:4: a quotation mark") << QStringLiteral("Q");
    QTest::newRow("bad barcode type") << head + QStringLiteral("barcode B x=0 y=0 w=1 h=1 type=ean99\n")
                                      << QStringLiteral("test.frf:4: barcode B") << QStringLiteral("B");
    QTest::newRow("unknown setting") << head + QStringLiteral("memo S x=0 y=0 w=1 h=1 shadow=3\n")
                                     << QStringLiteral("test.frf:4: S has no setting \"shadow\"") << QString();
    QTest::newRow("object before band") << QStringLiteral("memo Early x=0 y=0 w=1 h=1\n") + head
                                        << QStringLiteral("test.frf:1: Early stands before any band") << QStringLiteral("Early");
    QTest::newRow("picture file") << head + QStringLiteral("picture Logo x=0 y=0 w=1 h=1 file=nowhere.png\n")
                                  << QStringLiteral("test.frf:4: picture Logo") << QString();
}

void TestReport::badTemplateParts()
{
    QFETCH(QString, text);
    QFETCH(QString, where);
    QFETCH(QString, missing);
    QStringList messages;
    ReportTemplate t = parse(text, &messages);
    QVERIFY2(messages.join('\n').contains(where), qPrintable(messages.join('\n')));
    // the rest is there
    QVERIFY(t.findObject(QStringLiteral("Good")));
    QCOMPARE(t.findObject(QStringLiteral("Good"))->lines, QStringList{QStringLiteral("ok")});
    if (!missing.isEmpty())
        QVERIFY(!t.findObject(missing));
    // and it still prepares into a page
    const PreparedReport r(t, std::make_shared<ReportTable>());
    QCOMPARE(r.pageCount(), 1);
    QVERIFY(texts(r.page(0)).contains(QStringLiteral("ok")));
}

void TestReport::missingFile()
{
    ReportEngine engine;
    QVERIFY(!engine.loadFromFile(QStringLiteral("/nonexistent/UFRnone.frf")));
    QVERIFY(!engine.isLoaded());
    QVERIFY(engine.messages().join('\n').contains(QStringLiteral("UFRnone.frf")));
    QVERIFY(!engine.prepare());
}

void TestReport::unknownFieldDrawsObjectEmpty()
{
    const ReportTemplate t = parse(QStringLiteral("band title height=20\nmemo Fine x=0 y=0 w=10 h=5\n| [Name]\n"
                                                  "memo Wrong x=0 y=5 w=10 h=5 frame=all\n| 姓名 [Nmae]\n"));
    auto rows = std::make_shared<ReportTable>(kFields);
    rows->appendRow({QStringLiteral("110108199003070015"), QStringLiteral("张三")});
    const PreparedReport r(t, rows);
    QVERIFY(r.messages().join('\n').contains(QStringLiteral("test.frf: Wrong: there is no field \"Nmae\"")));
    const ReportPage page = r.page(0);
    QCOMPARE(page.items.size(), 2);
    QCOMPARE(page.items.at(0).text, QStringLiteral("张三"));
    QCOMPARE(page.items.at(1).text, QString()); // drawn empty, its frame stays
    QVERIFY(page.items.at(1).frame != 0);
}

void TestReport::badPictureInField()
{
    const ReportTemplate t = parse(QStringLiteral("band data height=20\npicture Face x=0 y=0 w=10 h=10 field=Photo\n"
                                                  "memo Who x=10 y=0 w=20 h=5\n| [Name]\n"));
    QImage good(4, 4, QImage::Format_RGB32);
    good.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    good.save(&buffer, "PNG");
    auto rows = std::make_shared<ReportTable>(kFields);
    rows->appendRow({QStringLiteral("1"), QStringLiteral("甲"), QByteArray("not a picture at all")});
    rows->appendRow({QStringLiteral("2"), QStringLiteral("乙"), png});
    const PreparedReport r(t, rows);
    const ReportPage page = r.page(0);
    QCOMPARE(page.items.size(), 4);
    QVERIFY(page.items.at(0).image.isNull());
    QCOMPARE(page.items.at(1).text, QStringLiteral("甲"));
    QCOMPARE(page.items.at(2).image.size(), QSize(4, 4));
    QVERIFY(r.messages().join('\n').contains(QStringLiteral("test.frf: Face: a picture in field \"Photo\" does not decode")));
}

void TestReport::barcodes_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("drawn");
    QTest::newRow("code128") << QStringLiteral("code128") << QStringLiteral("11010819900307001X") << true;
    QTest::newRow("qr") << QStringLiteral("qr") << QStringLiteral("11010819900307001X") << true;
    QTest::newRow("qr chinese") << QStringLiteral("qr") << QStringLiteral("张三") << true;
    QTest::newRow("code128 refuses chinese") << QStringLiteral("code128") << QStringLiteral("张三") << false;
}

void TestReport::barcodes()
{
    QFETCH(QString, type);
    QFETCH(QString, value);
    QFETCH(bool, drawn);
    const ReportTemplate t = parse(QStringLiteral("band title height=30\nbarcode Code x=0 y=0 w=40 h=20 type=%1 value=[Name]\n"
                                                  "memo After x=0 y=20 w=40 h=5\n| after\n").arg(type));
    auto rows = std::make_shared<ReportTable>(kFields);
    rows->appendRow({QString(), value});
    const PreparedReport r(t, rows);
    const ReportPage page = r.page(0);
    const ReportItem *bars = item(page, ReportItem::Bars);
    QVERIFY(bars);
    QCOMPARE(!bars->bars.isEmpty(), drawn);
    QCOMPARE(bars->keepAspect, type == QLatin1String("qr"));
    QCOMPARE(r.messages().join('\n').contains(QStringLiteral("test.frf: Code: the barcode refuses")), !drawn);
    QVERIFY(texts(page).contains(QStringLiteral("after")));
}

void TestReport::pagesAndRows_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("lastPageRows");
    QTest::newRow("none") << 0 << 1 << 0;
    QTest::newRow("first page full") << 4 << 1 << 4;
    QTest::newRow("one more") << 5 << 2 << 1;
    QTest::newRow("two pages full") << 10 << 2 << 6;
    QTest::newRow("three") << 11 << 3 << 1;
}

void TestReport::pagesAndRows()
{
    QFETCH(int, rows);
    QFETCH(int, pages);
    QFETCH(int, lastPageRows);
    auto data = std::make_shared<CountingRows>(rows);
    const PreparedReport r(parse(QString::fromUtf8(kListTemplate)), data);
    QCOMPARE(r.pageCount(), pages);
    QVERIFY(r.isPageCountFinal());
    const ReportPage first = r.page(0);
    QCOMPARE(texts(first).first(), QStringLiteral("名单"));
    QCOMPARE(texts(first).last(), QStringLiteral("第 1 页"));
    const ReportPage last = r.page(pages - 1);
    // title on the first page only, header and footer on every page, two memos a row
    const int fixed = pages == 1 ? 3 : 2;
    QCOMPARE(texts(last).size(), fixed + 2 * lastPageRows);
    QCOMPARE(texts(last).last(), QStringLiteral("第 %1 页").arg(pages));
    if (lastPageRows > 0)
        QCOMPARE(texts(last).at(texts(last).size() - 2), QStringLiteral("%1. 持证人%2").arg(rows).arg(rows - 1));
    // the footer sits at the bottom margin
    QCOMPARE(last.items.last().rect.top(), 80.0);
    QVERIFY(r.page(pages).items.isEmpty());
}

void TestReport::millionRowsLayOutOnlyWhatIsSeen()
{
    auto data = std::make_shared<CountingRows>(1000000);
    ReportEngine engine;
    const QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("list.frf")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(kListTemplate);
    f.close();
    QVERIFY(engine.loadFromFile(f.fileName()));
    engine.setData(data);
    QVERIFY(engine.prepare());
    const PreparedReport r = engine.prepared();
    QVERIFY(data->read.empty());
    QCOMPARE(r.pageCount(), 1 + (1000000 - 4 + 5) / 6);
    r.page(0);
    QCOMPARE(data->read, (std::set<int>{0, 1, 2, 3}));
    data->read.clear();
    const ReportPage page = r.page(1000);
    QCOMPARE(data->read.size(), std::size_t(6));
    QCOMPARE(*data->read.begin(), 4 + 999 * 6);
    QCOMPARE(texts(page).at(1), QStringLiteral("1101081990%1").arg(4 + 999 * 6, 8, 10, QLatin1Char('0')));
}

void TestReport::pageCountGrowsWithRows()
{
    auto data = std::make_shared<CountingRows>(1000, 10); // 10 rows known at first
    const PreparedReport r(parse(QString::fromUtf8(kListTemplate)), data);
    QCOMPARE(r.pageCount(), 2);
    QVERIFY(!r.isPageCountFinal());
    r.page(r.pageCount() - 1); // looking at the last known page fetches more
    QVERIFY(r.pageCount() > 2);
    // a PDF walks to the very end
    const QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("all.pdf"));
    QVERIFY(r.writePdf(pdf));
    QVERIFY(r.isPageCountFinal());
    QCOMPARE(r.pageCount(), 1 + (1000 - 4 + 5) / 6);
    QCOMPARE(pdfPages(pdf), r.pageCount());
}

void TestReport::beginDocumentSetsObjects()
{
    const QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("card.frf")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("band title height=60\nmemo IssueAddr x=0 y=0 w=80 h=10\n| 所在地：\npicture Picture0 x=0 y=10 w=20 h=20\n");
    f.close();
    ReportEngine engine;
    QVERIFY(engine.loadFromFile(f.fileName()));
    int begun = 0;
    QImage photo(10, 10, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    connect(&engine, &ReportEngine::beginDocument, this, [&] {
        ++begun;
        engine.findObject(QStringLiteral("IssueAddr"))->lines.append(QStringLiteral("北京市海淀区"));
        engine.findObject(QStringLiteral("Picture0"))->picture = photo;
        engine.findObject(QStringLiteral("IssueAddr"))->fontFamily = QStringLiteral("某字体");
        QVERIFY(!engine.findObject(QStringLiteral("Memo4")));
    });
    QVERIFY(engine.prepare());
    QCOMPARE(begun, 1);
    const ReportPage page = engine.prepared().page(0);
    QCOMPARE(page.items.at(0).text, QStringLiteral("所在地：\n北京市海淀区"));
    QCOMPARE(page.items.at(0).fontFamily, QStringLiteral("某字体"));
    QCOMPARE(page.items.at(1).image, photo);
    // a fresh load starts again from the file
    QVERIFY(engine.loadFromFile(f.fileName()));
    QCOMPARE(engine.findObject(QStringLiteral("IssueAddr"))->lines, QStringList{QStringLiteral("所在地：")});
}

void TestReport::pageSetupLaysOutAgain()
{
    PreparedReport r(parse(QString::fromUtf8(kListTemplate)), std::make_shared<CountingRows>(100));
    QCOMPARE(r.pageCount(), 1 + (100 - 4 + 5) / 6);
    r.page(0);
    ReportPageSetup s = r.pageSetup();
    s.size = QPageSize(QSizeF(100, 200), QPageSize::Millimeter); // 100 mm more: 10 more rows a page
    r.setPageSetup(s);
    QCOMPARE(r.pageSize(), QSizeF(100, 200));
    QCOMPARE(r.pageCount(), 1 + (100 - 14 + 15) / 16);
    QCOMPARE(texts(r.page(0)).size(), 3 + 2 * 14);
}

void TestReport::savedReportOpensAgain()
{
    const QTemporaryDir dir;
    ReportTemplate t = parse(QString::fromUtf8(kListTemplate)
                             + QStringLiteral("band title height=20\n")); // a second title is refused, not fatal
    t.findObject(QStringLiteral("Title"))->lines = {QStringLiteral("保存的名单")};
    const PreparedReport r(t, std::make_shared<CountingRows>(15));
    const QString path = dir.filePath(QStringLiteral("list.zrp"));
    QString error;
    QVERIFY2(r.save(path, &error), qPrintable(error));
    const PreparedReport back = PreparedReport::open(path, &error);
    QVERIFY2(!back.isNull(), qPrintable(error));
    QCOMPARE(back.pageCount(), r.pageCount());
    QCOMPARE(back.title(), QStringLiteral("名单"));
    QCOMPARE(back.pageSize(), r.pageSize());
    for (int n = 0; n < r.pageCount(); ++n) {
        QCOMPARE(texts(back.page(n)), texts(r.page(n)));
        QCOMPARE(back.page(n).items.size(), r.page(n).items.size());
    }
    QCOMPARE(texts(back.page(0)).first(), QStringLiteral("保存的名单"));
    // saving under a .pdf name writes a PDF
    const QString pdf = dir.filePath(QStringLiteral("list.pdf"));
    QVERIFY(back.save(pdf, &error));
    QCOMPARE(pdfPages(pdf), r.pageCount());
}

void TestReport::damagedSavedReport()
{
    const QTemporaryDir dir;
    const PreparedReport r(parse(QString::fromUtf8(kListTemplate)), std::make_shared<CountingRows>(15));
    const QString path = dir.filePath(QStringLiteral("list.zrp"));
    QVERIFY(r.save(path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.resize(f.size() / 2));
    f.close();
    QString error;
    QVERIFY(PreparedReport::open(path, &error).isNull());
    QVERIFY(error.contains(QStringLiteral("list.zrp")));
    QVERIFY(PreparedReport::open(dir.filePath(QStringLiteral("none.zrp")), &error).isNull());
    QVERIFY(PreparedReport::open(QStringLiteral(ZVID_SOURCE_DIR "/README.md"), &error).isNull());
    QVERIFY(error.contains(QStringLiteral("not a saved report")));
}

void TestReport::pdfRendersPages()
{
    const QTemporaryDir dir;
    ReportTemplate t = parse(QString::fromUtf8(kListTemplate)
                             + QStringLiteral("")); // the list as it stands
    const PreparedReport r(t, std::make_shared<CountingRows>(10));
    const QString pdf = dir.filePath(QStringLiteral("list.pdf"));
    QString error;
    QVERIFY2(r.writePdf(pdf, &error), qPrintable(error));
    QCOMPARE(pdfPages(pdf), 2);
    const QImage first = renderPdf(pdf, 1, dir.path());
    QVERIFY(!first.isNull());
    QVERIFY(qAbs(first.width() - 100 * 50 / 25.4) <= 1.0);
    QVERIFY(darkPixels(first, at50(10, 10, 30, 10)) > 10);     // the title
    QVERIFY(darkPixels(first, at50(10, 40, 40, 10)) > 20);     // row 1, framed
    QCOMPARE(darkPixels(first, at50(55, 30, 35, 10)), 0);      // nothing right of the header text
    QVERIFY(darkPixels(first, at50(10, 80, 30, 10)) > 5);      // page number
    const QImage second = renderPdf(pdf, 2, dir.path());
    QVERIFY(darkPixels(second, at50(10, 20, 40, 60)) > 50);    // six framed rows
}

void TestReport::textIsCutAtItsBox()
{
    const QTemporaryDir dir;
    const ReportTemplate t = parse(QStringLiteral("page size=100x50 margins=10\nband title height=30\n"
                                                  "memo Long x=0 y=0 w=20 h=10 size=12 nowrap\n"
                                                  "| 一二三四五六七八九十一二三四五六七八九十\n"));
    const PreparedReport r(t, std::make_shared<ReportTable>());
    const QString pdf = dir.filePath(QStringLiteral("cut.pdf"));
    QVERIFY(r.writePdf(pdf));
    const QImage page = renderPdf(pdf, 1, dir.path());
    QVERIFY(darkPixels(page, at50(10, 10, 20, 10)) > 20);
    QCOMPARE(darkPixels(page, at50(31, 8, 60, 14)), 0);
}

QTEST_MAIN(TestReport)
#include "tst_report.moc"
