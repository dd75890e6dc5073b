// Exporting the stored holders: names and paths, the statement with a search, the CSV
// read back by a CSV reader, the XML read back by an XML parser as a consumer of the
// rowset format would, and files that are written whole or not at all.
#include "Cp936.h"
#include "DatabaseBackup.h"
#include "FileSizeLimit.h"
#include "HolderFixture.h"
#include "RecordExport.h"
#include "WorkProgress.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include <iconv.h>

using RecordExport::Columns;
using RecordExport::Format;

namespace {

using Row = QList<QVariant>; // null: no value

// Lists every regular file, hidden ones included, so a temporary file left behind by a failed
// export would show up.
QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// An unreadable file gives an empty array, which none of the expected contents here equals.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// GB18030 reads every byte sequence the export writes, code page 936 ones included.
QString fromGb18030(const QByteArray &bytes)
{
    // Converts to UTF-16LE through iconv. Four output bytes per input byte, plus four, always
    // suffice, since one GB18030 input byte never yields more than two UTF-16 bytes. Any
    // conversion error, including a sequence cut off at the end, returns the marker "<not
    // GB18030>" so the comparison fails visibly.
    iconv_t cd = iconv_open("UTF-16LE", "GB18030");
    QByteArray out(bytes.size() * 4 + 4, '\0');
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char *o = out.data();
    size_t outLeft = size_t(out.size());
    const size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (rc == size_t(-1))
        return QStringLiteral("<not GB18030>");
    // The length in UTF-16 units is the number of bytes produced divided by two.
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(out.constData()), (o - out.data()) / 2);
}

// A CSV reader as spreadsheets read: quoted fields may hold commas, quotes and line breaks.
QList<QStringList> parseCsv(const QString &text)
{
    // Inside quotes, a doubled quote becomes one quote and everything else, commas and line breaks
    // included, stays in the field. Outside quotes, a comma ends a field, only CR LF ends a row,
    // and a bare CR or LF stays in the field. For a,"b,""c""" followed by CR LF, the row is a and
    // b,"c".
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
            row << field;
            rows << row;
            row.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    // A trailing CR LF leaves the field and row empty, so no empty last row is added; text without
    // a final CR LF still gives its last row.
    if (!field.isEmpty() || !row.isEmpty())
        rows << (row << field);
    return rows;
}

// The rows of SeekOut as the database holds them, by ID number.
QList<Row> seekOutRows(QSqlDatabase db, const QString &where = {})
{
    // where is appended as raw SQL text. Values come back as QVariants, null where the view holds
    // none, in whatever order the view returns them, since there is no ORDER BY.
    QList<Row> rows;
    QSqlQuery q(db);
    q.exec(QStringLiteral("SELECT IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan,"
                          " AvailabilityBegin, AvailabilityEnd, CheckTime FROM SeekOut ")
           + where);
    while (q.next()) {
        Row r;
        for (int i = 0; i < 11; ++i)
            r << q.value(i);
        rows << r;
    }
    return rows;
}

// Sixteen column names: the first eleven belong to the usual file and the last five to the other
// card kinds.
const QStringList kNames{"IDCardNum", "Name", "sex", "Folk", "BirthDay", "Address", "NewAddress",
                         "IssueOrgan", "AvailabilityBegin", "AvailabilityEnd", "CheckTime",
                         "CardType", "EnglishName", "CountryCode", "PassNumber", "IssueCount"};

// What a consumer of the rowset format finds: the columns of the schema by number, and
// the rows with a value for each attribute present.
struct Rowset {
    // Columns in order of their rs:number. types and lengths hold the dt:type and dt:maxLength
    // values in that same order, and each row has one entry per column, null where the attribute
    // is absent.
    QStringList columns;
    QStringList types;
    QStringList lengths;
    QList<Row> rows;
    QStringList namespaces; // "prefix=uri" of the root
    QString error;
};

Rowset readRowset(const QByteArray &xml)
{
    // Only start elements are examined. An AttributeType in the schema namespace sets current to
    // its rs:number and stores its name, and the datatype that follows records type and maxLength
    // under that number. At rs:data, the maps, ordered by number, give columns, types and lengths.
    // Each later z:row then gives one value per column, looked up by the unprefixed attribute
    // name.
    const QString s = QStringLiteral("uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882");
    const QString dt = QStringLiteral("uuid:C2F41010-65B3-11d1-A29F-00AA00C14882");
    const QString rs = QStringLiteral("urn:schemas-microsoft-com:rowset");
    const QString z = QStringLiteral("#RowsetSchema");
    Rowset set;
    QXmlStreamReader r(xml);
    QMap<int, QString> byNumber;
    QMap<int, QPair<QString, QString>> typeByNumber;
    int current = 0;
    bool inData = false;
    while (!r.atEnd()) {
        if (r.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The root, named xml with no namespace, supplies the declared prefixes in document order.
        if (r.name() == QLatin1String("xml") && r.namespaceUri().isEmpty()) {
            for (const auto &d : r.namespaceDeclarations())
                set.namespaces << d.prefix().toString() + QLatin1Char('=') + d.namespaceUri().toString();
        } else if (r.namespaceUri() == s && r.name() == QLatin1String("AttributeType")) {
            current = r.attributes().value(rs, QStringLiteral("number")).toInt();
            byNumber[current] = r.attributes().value(QStringLiteral("name")).toString();
        } else if (r.namespaceUri() == s && r.name() == QLatin1String("datatype")) {
            typeByNumber[current] = {r.attributes().value(dt, QStringLiteral("type")).toString(),
                                     r.attributes().value(dt, QStringLiteral("maxLength")).toString()};
        } else if (r.namespaceUri() == rs && r.name() == QLatin1String("data")) {
            inData = true;
            set.columns = byNumber.values();
            for (const auto &t : typeByNumber) {
                set.types << t.first;
                set.lengths << t.second;
            }
        } else if (inData && r.namespaceUri() == z && r.name() == QLatin1String("row")) {
            Row row;
            for (const QString &c : std::as_const(set.columns)) {
                const auto a = r.attributes();
                row << (a.hasAttribute(c) ? QVariant(a.value(c).toString()) : QVariant());
            }
            set.rows << row;
        }
    }
    // A parse error ends the loop and is reported in error, which the tests require to be empty.
    if (r.hasError())
        set.error = r.errorString();
    return set;
}

} // namespace

class TestRecordExport : public QObject {
    Q_OBJECT

private:
    // Recreated in init and dropped in cleanup, so each test starts from the same four holders.
    std::unique_ptr<HolderFixture> m_f;

    // Holders whose texts need care in one format or the other, and one without times.
    void addHolders(HolderFixture &f)
    {
        // Holder 1 has a comma in its address and quotes in its new address, with two times.
        // Holder 2 has a character outside the basic plane, a user-defined folk, and CR LF plus
        // XML signs in its address. Holder 3 has no time. Holder 4 ends in X. Holders 3 and 4 have
        // folk 回, so a search on it finds two of four.
        FixtureHolder comma;
        comma.id = HolderFixture::idNumber(1);
        comma.address = QStringLiteral("北京市东城区测试路1号,3单元");
        comma.newAddress = QStringLiteral("上海市\"新\"路2号");
        QVERIFY(f.addHolder(comma, {QStringLiteral("2026-01-01 08:00:00"), QStringLiteral("2026-02-03 09:10:11")}));

        FixtureHolder rare;
        rare.id = HolderFixture::idNumber(2);
        rare.name = QStringLiteral("测试") + QString::fromUcs4(U"\U00020000") + QStringLiteral("乙");
        rare.folk = QString(QChar(0xE26F)); // a user-defined character of code page 936
        rare.address = QStringLiteral("第一行\r\n第二行 <&> 'x'");
        rare.sex = QStringLiteral("女");
        QVERIFY(f.addHolder(rare, {QStringLiteral("2026-03-03 03:03:03")}));

        FixtureHolder never;
        never.id = HolderFixture::idNumber(3);
        never.folk = QStringLiteral("回");
        never.newAddress = QString(); // empty, not null
        QVERIFY(f.addHolder(never));

        FixtureHolder other;
        // Replaces the 18th character, so the number ends in a capital X.
        other.id = HolderFixture::idNumber(4).replace(17, 1, QLatin1Char('X'));
        other.folk = QStringLiteral("回");
        QVERIFY(f.addHolder(other, {QStringLiteral("2025-12-31 23:59:59")}));
    }

private slots:
    void init()
    {
        m_f = std::make_unique<HolderFixture>();
        QVERIFY(m_f->ok());
        addHolders(*m_f);
    }
    void cleanup() { m_f.reset(); }

    void proposedNameAndDialog()
    {
        // The proposed name is "ID" followed by the date's two-digit year, month and day: 4 March
        // 2026 gives ID260304. Filter 1, CSV, is preselected, and fileType(i) follows the order of
        // dialogFilters.
        QCOMPARE(RecordExport::proposedName(QDate(2026, 3, 4)), QStringLiteral("ID260304"));
        QCOMPARE(RecordExport::dialogTitle(), QStringLiteral("导出文件"));
        QCOMPARE(RecordExport::xmlFilter(), QStringLiteral("XML记录格式(*.xml)"));
        QCOMPARE(RecordExport::csvFilter(), QStringLiteral("Excel文本CSV(*.csv)"));
        // The usual two first, then the same two with the other kinds' fields.
        QCOMPARE(RecordExport::dialogFilters(),
                 (QStringList{QStringLiteral("XML记录格式(*.xml)"), QStringLiteral("Excel文本CSV(*.csv)"),
                              QStringLiteral("XML记录格式，含外国人和港澳台居民证件字段(*.xml)"),
                              QStringLiteral("Excel文本CSV，含外国人和港澳台居民证件字段(*.csv)")}));
        QCOMPARE(RecordExport::kPreselectedFilter, 1);
        const QList<QPair<Format, Columns>> types{{Format::Xml, Columns::Resident},
                                                  {Format::Csv, Columns::Resident},
                                                  {Format::Xml, Columns::AllKinds},
                                                  {Format::Csv, Columns::AllKinds}};
        for (int i = 0; i < types.size(); ++i) {
            QCOMPARE(RecordExport::fileType(i).format, types[i].first);
            QCOMPARE(RecordExport::fileType(i).columns, types[i].second);
        }
    }

    void targetPath_data()
    {
        // Per these rows, only the file name is upper-cased and the folders never are. The chosen
        // format's extension is appended unless the name already holds it, in any case and
        // anywhere in the name; the other format's extension, or one inside a folder name, does
        // not count.
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("xml");
        QTest::addColumn<QString>("written");
        QTest::newRow("proposed, CSV") << "/d/out/ID260304" << false << "/d/out/ID260304.CSV";
        QTest::newRow("own extension") << "/d/out/a.csv" << false << "/d/out/A.CSV";
        QTest::newRow(".CSV inside the name") << "/d/out/a.csv.old" << false << "/d/out/A.CSV.OLD";
        QTest::newRow("folders keep their case") << "/d/Out/list" << true << "/d/Out/LIST.XML";
        QTest::newRow("other type's extension") << "/d/out/a.csv" << true << "/d/out/A.CSV.XML";
        QTest::newRow(".xml in a folder only") << "/d/x.xml/b" << true << "/d/x.xml/B.XML";
    }
    void targetPath()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, xml);
        QFETCH(QString, written);
        QCOMPARE(RecordExport::targetPath(chosen, xml ? Format::Xml : Format::Csv), written);
    }

    void statement()
    {
        // The usual file: the eleven columns, nothing of the other kinds.
        const QString usual = RecordExport::statement({});
        // The statement defines SeekOut itself in a WITH clause and selects eleven columns, or
        // sixteen with AllKinds.
        QVERIFY(usual.startsWith(QStringLiteral("WITH SeekOut AS (")));
        QVERIFY(usual.endsWith(QStringLiteral(
            "SELECT IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan, AvailabilityBegin,"
            " AvailabilityEnd, CheckTime FROM SeekOut")));
        QVERIFY(!usual.contains(QStringLiteral("CardType")));
        const QString all = RecordExport::statement({}, Columns::AllKinds);
        QVERIFY(all.endsWith(QStringLiteral(
            "SELECT IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan, AvailabilityBegin,"
            " AvailabilityEnd, CheckTime, CardType, EnglishName, CountryCode, PassNumber, IssueCount FROM SeekOut")));
        QVERIFY(all.contains(QStringLiteral("citizen.CardType")));
        // With the third argument false, the five added columns come out as NULL literals instead
        // of citizen's columns.
        QVERIFY(RecordExport::statement({}, Columns::AllKinds, false).contains(QStringLiteral("NULL AS CardType")));
        RecordFilter filter;
        filter.folk = QStringLiteral("回");
        filter.sex = QStringLiteral("男");
        const auto sql = filter.seekOutConditions();
        // A search is appended as WHERE with the filter's text in parentheses, after the unchanged
        // statement.
        QCOMPARE(RecordExport::statement(sql), usual + QStringLiteral(" WHERE (") + sql.where + QLatin1Char(')'));
        QCOMPARE(RecordExport::statement(sql, Columns::AllKinds),
                 all + QStringLiteral(" WHERE (") + sql.where + QLatin1Char(')'));
    }

    // The statement gives what the database's own SeekOut view gives, row for row, with a
    // search and without.
    void statementMatchesView_data()
    {
        // An empty folk means no search.
        QTest::addColumn<QString>("folk");
        QTest::newRow("all") << "";
        QTest::newRow("search") << "回";
    }
    void statementMatchesView()
    {
        QFETCH(QString, folk);
        // A later time stored under holder 2's number in small letters must be matched to holder 2
        // just as the view matches it.
        QVERIFY(m_f->addTime(HolderFixture::idNumber(2).toLower(), QStringLiteral("2027-01-01 00:00:00")));
        RecordFilter filter;
        if (!folk.isEmpty())
            filter.folk = folk;
        const auto sql = filter.seekOutConditions();
        QSqlQuery q(m_f->db());
        QVERIFY(q.prepare(RecordExport::statement(sql)));
        // The filter's values are bound in order to its placeholders.
        for (const QVariant &v : sql.values)
            q.addBindValue(v);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        QList<Row> got;
        while (q.next()) {
            Row r;
            for (int i = 0; i < 11; ++i)
                r << q.value(i);
            got << r;
        }
        const QList<Row> expected = seekOutRows(
            m_f->db(), folk.isEmpty() ? QString() : QStringLiteral("WHERE Folk = '%1'").arg(folk));
        QCOMPARE(got.size(), expected.size());
        QVERIFY(!got.isEmpty());
        for (int i = 0; i < got.size(); ++i)
            for (int c = 0; c < 11; ++c) {
                // Both the null state and the text of each cell must agree, so an empty string
                // never passes for a null.
                QCOMPARE(got[i][c].isNull(), expected[i][c].isNull());
                QCOMPARE(got[i][c].toString(), expected[i][c].toString());
            }
    }

    void csvField_data()
    {
        // Per these rows, a field is quoted only when it holds a comma, a quote or a line break,
        // with each quote doubled. A leading apostrophe and an empty value pass unchanged.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("field");
        QTest::newRow("plain") << "北京市" << "北京市";
        QTest::newRow("comma") << "a,b" << "\"a,b\"";
        QTest::newRow("quote") << "a\"b" << "\"a\"\"b\"";
        QTest::newRow("line break") << "a\nb" << "\"a\nb\"";
        QTest::newRow("apostrophe stays plain") << "'123" << "'123";
        QTest::newRow("empty") << "" << "";
    }
    void csvField()
    {
        QFETCH(QString, value);
        QFETCH(QString, field);
        QCOMPARE(RecordExport::csvField(value), field);
    }

    void encodeText()
    {
        // Where code page 936 has the characters, its bytes.
        const QString common = QStringLiteral("公民身份号码,北京市 ABC") + QChar(0xE26F);
        QCOMPARE(RecordExport::encodeText(common), Cp936::encode(common));
        // Where it has not, GB18030's, and nothing is lost.
        const QString rare = QString::fromUcs4(U"\U00020000\u00E1\u20AF");
        // Plain code page 936 loses these characters to '?', whereas the export's bytes must
        // decode back to exactly the same text.
        QVERIFY(Cp936::encode(rare).contains('?'));
        QCOMPARE(fromGb18030(RecordExport::encodeText(rare)), rare);
    }

    // Text straight from the engine takes the same way: long fields of characters whose
    // bytes grow (two UTF-8 bytes becoming a four-byte form), shrink (three becoming two)
    // or stay, each whole in the file.
    void csvEngineText_data()
    {
        // Each row is hundreds of characters long; the mixed row also holds a character outside
        // the basic plane and a user-defined one.
        QTest::addColumn<QString>("text");
        QTest::newRow("growing") << QString(300, QChar(0x00C0));
        QTest::newRow("shrinking") << QString(300, QChar(0x4E2D));
        QTest::newRow("mixed") << (QString(100, QChar(0x00C0)) + QStringLiteral("abc") + QString::fromUcs4(U"\U00020000")
                                   + QString(100, QChar(0x20AF)) + QChar(0xE26F));
    }
    void csvEngineText()
    {
        QFETCH(QString, text);
        QSqlQuery q(m_f->db());
        // The text is stored through SQL in holder 3's name and, doubled, in its issuing
        // authority, so the export reads it exactly as the engine returns it.
        QVERIFY(q.prepare(QStringLiteral("UPDATE citizen SET Name = ?, IssueOrgan = ? WHERE IDCardNum = ?")));
        q.addBindValue(text);
        q.addBindValue(text + text);
        q.addBindValue(HolderFixture::idNumber(3));
        QVERIFY(q.exec());
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("T.CSV"));
        QCOMPARE(RecordExport::exportRecords(m_f->db(), {}, Format::Csv, path).status, RecordExport::Result::Done);
        const QList<QStringList> lines = parseCsv(fromGb18030(readAll(path)));
        // A header and four holders give five rows. Holder 3 is row 3, after the header and
        // holders 1 and 2, with its issuing authority at index 7.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[3][0], QStringLiteral("'") + HolderFixture::idNumber(3));
        QCOMPARE(lines[3][1], text);
        QCOMPARE(lines[3][7], text + text);
    }

    void csvReadBack_data()
    {
        QTest::addColumn<QString>("folk"); // the search, empty: none
        // rows is the expected holder count: all four, or holders 3 and 4 for 回.
        QTest::addColumn<int>("rows");
        QTest::newRow("all") << "" << 4;
        QTest::newRow("search by nationality") << "回" << 2;
    }
    void csvReadBack()
    {
        QFETCH(QString, folk);
        QFETCH(int, rows);
        RecordFilter filter;
        if (!folk.isEmpty())
            filter.folk = folk;
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("ID260304.CSV"));
        const auto r = RecordExport::exportRecords(m_f->db(), filter, Format::Csv, path);
        QCOMPARE(r.status, RecordExport::Result::Done);
        QCOMPARE(r.rows, qint64(rows));
        // Only the target file is left in the folder.
        QCOMPARE(filesIn(out.path()), QStringList{QStringLiteral("ID260304.CSV")});

        const QByteArray bytes = readAll(path);
        // The file has no byte-order mark, and its header must be exactly the code page 936 bytes
        // followed by CR LF.
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
        QVERIFY(bytes.endsWith("\r\n"));
        // The usual header, exactly.
        const QByteArray header = Cp936::encode(QStringLiteral(
            "公民身份号码,姓名,性别,民族,出生,住址,最新住址,签发机关,有效期起,有效期止,验证时间"));
        QVERIFY(bytes.startsWith(header + "\r\n"));

        const QList<QStringList> lines = parseCsv(fromGb18030(bytes));
        const QList<Row> expected = seekOutRows(
            m_f->db(), folk.isEmpty() ? QString() : QStringLiteral("WHERE Folk = '%1'").arg(folk));
        QCOMPARE(lines.size(), rows + 1);
        QCOMPARE(expected.size(), rows);
        for (int i = 0; i < rows; ++i) {
            const QStringList &line = lines[i + 1];
            QCOMPARE(line.size(), 11);
            // The ID field carries a leading apostrophe. The other ten fields match the view's
            // text, with a null reading as an empty field.
            QCOMPARE(line[0], QLatin1Char('\'') + expected[i][0].toString());
            for (int c = 1; c < 11; ++c)
                QCOMPARE(line[c], expected[i][c].toString());
        }
    }

    void csvLinesEndInCrLf()
    {
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("A.CSV"));
        QCOMPARE(RecordExport::exportRecords(m_f->db(), {}, Format::Csv, path).status, RecordExport::Result::Done);
        const QString text = fromGb18030(readAll(path));
        // Outside quoted fields every line ends in CR LF; the only bare breaks are inside quotes.
        QCOMPARE(text.count(QStringLiteral("\r\n")), 5 + 1);
        QCOMPARE(parseCsv(text).size(), 5);
        // A holder without a verification time ends in an empty field.
        QVERIFY(text.contains(QStringLiteral("'") + HolderFixture::idNumber(3)));
        // Row 3 is holder 3, whose last field, the verification time, is empty.
        const QStringList never = parseCsv(text)[3];
        QCOMPARE(never[0], QStringLiteral("'") + HolderFixture::idNumber(3));
        QCOMPARE(never[10], QString());
    }

    void xmlReadBack_data()
    {
        // The XML test reuses the CSV rows: all four holders, or two for 回.
        csvReadBack_data();
    }
    void xmlReadBack()
    {
        QFETCH(QString, folk);
        QFETCH(int, rows);
        RecordFilter filter;
        if (!folk.isEmpty())
            filter.folk = folk;
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("A.XML"));
        const auto r = RecordExport::exportRecords(m_f->db(), filter, Format::Xml, path);
        QCOMPARE(r.status, RecordExport::Result::Done);
        QCOMPARE(r.rows, qint64(rows));

        const Rowset set = readRowset(readAll(path));
        QVERIFY2(set.error.isEmpty(), qPrintable(set.error));
        // The root must declare exactly these four prefixes, in this order.
        QCOMPARE(set.namespaces,
                 (QStringList{"s=uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882",
                              "dt=uuid:C2F41010-65B3-11d1-A29F-00AA00C14882", "rs=urn:schemas-microsoft-com:rowset",
                              "z=#RowsetSchema"}));
        // The usual schema: the eleven columns, exactly.
        QCOMPARE(set.columns, kNames.mid(0, 11));
        // Ten string columns and CheckTime as dateTime, with maxLength 36 for the ID number and 70
        // for the address.
        QCOMPARE(set.types.count(QStringLiteral("string")), 10);
        QCOMPARE(set.types[10], QStringLiteral("dateTime"));
        QCOMPARE(set.lengths.first(), QStringLiteral("36"));
        QCOMPARE(set.lengths[5], QStringLiteral("70"));

        const QList<Row> expected = seekOutRows(
            m_f->db(), folk.isEmpty() ? QString() : QStringLiteral("WHERE Folk = '%1'").arg(folk));
        QCOMPARE(set.rows.size(), expected.size());
        for (int i = 0; i < rows; ++i) {
            for (int c = 0; c < 11; ++c) {
                const QVariant want = expected[i][c];
                const QVariant got = set.rows[i][c];
                QCOMPARE(got.isNull(), want.isNull());
                // The XML time has a T in place of the blank at index 10: 2026-01-01 08:00:00
                // becomes 2026-01-01T08:00:00.
                if (c == 10 && !want.isNull())
                    QCOMPARE(got.toString(), want.toString().replace(10, 1, QLatin1Char('T')));
                else
                    QCOMPARE(got.toString(), want.toString());
            }
        }
    }

    // Each holder's latest time is the one the database's view gives: several times, times
    // stored under the number in the other case, holders of neighbouring numbers, a holder
    // without a number, and a time whose holder is gone.
    void latestTimeAsTheView_data()
    {
        QTest::addColumn<bool>("xml");
        QTest::newRow("CSV") << false;
        QTest::newRow("XML") << true;
    }
    void latestTimeAsTheView()
    {
        QFETCH(bool, xml);
        const QString x = HolderFixture::idNumber(4).replace(17, 1, QLatin1Char('X'));
        // For holder 4, the time under the small x, 2026-12-12, is later than the one under the
        // capital X, so the latest time must come from the other case, as the last check confirms.
        QVERIFY(m_f->addTime(x.toLower(), QStringLiteral("2026-12-12 12:12:12")));
        QVERIFY(m_f->addTime(x, QStringLiteral("2026-11-11 11:11:11")));
        // An earlier time for holder 1 must not replace its 2026-02-03 time.
        QVERIFY(m_f->addTime(HolderFixture::idNumber(1), QStringLiteral("2025-01-01 00:00:00")));
        // A 19-character number that extends holder 1's must not count for holder 1.
        QVERIFY(m_f->addTime(HolderFixture::idNumber(1) + QLatin1Char('0'), QStringLiteral("2029-09-09 09:09:09")));
        QVERIFY(m_f->addTime(QStringLiteral("110101199001010000"), QStringLiteral("2028-08-08 08:08:08")));
        QSqlQuery q(m_f->db());
        // A holder without a number still appears as a row, making five rows with the four fixture
        // holders.
        QVERIFY(q.exec(QStringLiteral("INSERT INTO citizen (IDCardNum, Name) VALUES (NULL, '无号')")));

        QTemporaryDir out;
        const QString path = out.filePath(xml ? QStringLiteral("T.XML") : QStringLiteral("T.CSV"));
        const auto r = RecordExport::exportRecords(m_f->db(), {}, xml ? Format::Xml : Format::Csv, path);
        QCOMPARE(r.status, RecordExport::Result::Done);
        QStringList got;
        if (xml) {
            // The T is turned back into a blank to compare with the view's text.
            for (const Row &row : readRowset(readAll(path)).rows)
                got << row[0].toString() + QLatin1Char('=') + row[10].toString().replace(QLatin1Char('T'), QLatin1Char(' '));
        } else {
            // mid(1) on the list drops the header, and line[0].mid(1) drops the apostrophe.
            for (const QStringList &line : parseCsv(fromGb18030(readAll(path))).mid(1))
                got << line[0].mid(1) + QLatin1Char('=') + line[10];
        }
        QStringList want;
        for (const Row &row : seekOutRows(m_f->db()))
            want << row[0].toString() + QLatin1Char('=') + row[10].toString();
        // Both formats must list the same holders, in the same order and with the same times, as
        // the view.
        QCOMPARE(got, want);
        QCOMPARE(want.size(), 5);
        QVERIFY(want.contains(x + QStringLiteral("=2026-12-12 12:12:12")));
    }

    // A foreigner's permanent residence card and a residence permit: the usual file keeps the
    // eleven columns whatever the rows hold; the wider one has their own fields after the
    // columns of the resident card, in both formats, and a resident card's stay empty.
    void cardKinds_data()
    {
        QTest::addColumn<bool>("xml");
        QTest::addColumn<bool>("allKinds");
        QTest::newRow("CSV") << false << false;
        QTest::newRow("XML") << true << false;
        QTest::newRow("CSV with the other kinds") << false << true;
        QTest::newRow("XML with the other kinds") << true << true;
    }
    void cardKinds()
    {
        QFETCH(bool, xml);
        QFETCH(bool, allKinds);
        // Sixteen columns with the other kinds, eleven without them.
        const int columns = allKinds ? 16 : 11;
        FixtureHolder foreigner;
        foreigner.id = QStringLiteral("USA110090101001");
        foreigner.name = QStringLiteral("测试丙");
        foreigner.folk = QStringLiteral("美国");
        QVERIFY(m_f->addHolder(foreigner, {QStringLiteral("2026-04-04 04:04:04")}));
        FixtureHolder permit;
        permit.id = QStringLiteral("810000199001010012");
        QVERIFY(m_f->addHolder(permit, {QStringLiteral("2026-04-04 05:05:05")}));
        QSqlQuery q(m_f->db());
        // The English name holds a comma and quotes, so CSV must quote it and XML must escape it.
        QVERIFY(q.exec(QStringLiteral("UPDATE citizen SET CardType = 'I', EnglishName = 'TEST, ALPHA \"A\"',"
                                      " CountryCode = 'USA' WHERE IDCardNum = '%1'").arg(foreigner.id)));
        QVERIFY(q.exec(QStringLiteral("UPDATE citizen SET CardType = 'J', PassNumber = 'H12345678',"
                                      " IssueCount = '02' WHERE IDCardNum = '%1'").arg(permit.id)));

        QTemporaryDir out;
        const QString path = out.filePath(xml ? QStringLiteral("K.XML") : QStringLiteral("K.CSV"));
        const auto r = RecordExport::exportRecords(m_f->db(), {}, xml ? Format::Xml : Format::Csv, path, nullptr,
                                                   allKinds ? Columns::AllKinds : Columns::Resident);
        QCOMPARE(r.status, RecordExport::Result::Done);
        // The four fixture holders plus the two added here.
        QCOMPARE(r.rows, qint64(6));

        // ID number, its time, then the five columns of the other kinds (empty: none).
        QMap<QString, QStringList> want{
            {foreigner.id, {"2026-04-04 04:04:04", "I", "TEST, ALPHA \"A\"", "USA", "", ""}},
            {permit.id, {"2026-04-04 05:05:05", "J", "", "", "H12345678", "02"}},
            {HolderFixture::idNumber(3), {"", "", "", "", "", ""}},
        };
        // The usual file keeps only the time of each expected row.
        if (!allKinds)
            for (QStringList &values : want)
                values = values.mid(0, 1);
        QMap<QString, QStringList> got;
        if (xml) {
            const QByteArray bytes = readAll(path);
            const Rowset set = readRowset(bytes);
            QVERIFY2(set.error.isEmpty(), qPrintable(set.error));
            QCOMPARE(set.columns, kNames.mid(0, columns));
            // With the other kinds, the five added columns have maxLength 1, 120, 3, 18 and 4.
            // Without them, neither an added column name nor the country code value appears.
            if (allKinds)
                QCOMPARE(set.lengths.mid(11), (QStringList{"1", "120", "3", "18", "4"}));
            else
                QVERIFY(!bytes.contains("CardType") && !bytes.contains("USA\""));
            for (const Row &row : set.rows) {
                QStringList values{row[10].toString().replace(QLatin1Char('T'), QLatin1Char(' '))};
                for (int c = 11; c < columns; ++c)
                    values << row[c].toString();
                got.insert(row[0].toString(), values);
            }
        } else {
            const QList<QStringList> lines = parseCsv(fromGb18030(readAll(path)));
            QCOMPARE(lines.size(), 7);
            QCOMPARE(lines[0].size(), columns);
            for (const QStringList &line : lines.mid(1)) {
                QCOMPARE(line.size(), columns);
                // line.mid(10) gives the time and any added fields, matching the layout of want.
                got.insert(line[0].mid(1), line.mid(10));
            }
        }
        for (auto it = want.begin(); it != want.end(); ++it)
            QCOMPARE(got.value(it.key()), it.value());
        // Exactly six values with the other kinds and one without, so no stray column slips in.
        QCOMPARE(got.value(foreigner.id).size(), allKinds ? 6 : 1);
    }

    // A database of an older build has no columns for the other kinds: it is still
    // exported, the wider file with those columns empty.
    void withoutCardKindColumns_data()
    {
        QTest::addColumn<bool>("allKinds");
        QTest::newRow("usual") << false;
        QTest::newRow("with the other kinds") << true;
    }
    void withoutCardKindColumns()
    {
        QFETCH(bool, allKinds);
        QSqlQuery q(m_f->db());
        // The five added columns are dropped, so the table lacks them as an older build's would.
        for (const char *column : {"CardType", "EnglishName", "CountryCode", "PassNumber", "IssueCount"})
            QVERIFY2(q.exec(QStringLiteral("ALTER TABLE citizen DROP COLUMN %1").arg(QLatin1String(column))),
                     qPrintable(q.lastError().text()));
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("OLD.CSV"));
        const auto r = RecordExport::exportRecords(m_f->db(), {}, Format::Csv, path, nullptr,
                                                   allKinds ? Columns::AllKinds : Columns::Resident);
        QVERIFY2(r.status == RecordExport::Result::Done, qPrintable(r.error));
        const QList<QStringList> lines = parseCsv(fromGb18030(readAll(path)));
        QCOMPARE(lines.size(), 5);
        for (const QStringList &line : lines) {
            QCOMPARE(line.size(), allKinds ? 16 : 11);
            // The header is skipped by content, and every holder row has its five added fields
            // empty.
            if (allKinds && line != lines.first())
                QCOMPARE(line.mid(11), QStringList(5, QString()));
        }
    }

    // Viewing a backup: the export reads the backup, opened for reading only.
    void exportFromBackup()
    {
        QTemporaryDir out;
        const QString backup = out.filePath(QStringLiteral("B.MDB"));
        // The backup is copied before holder 50 is added, so exporting from it gives the four
        // earlier holders, not five.
        QCOMPARE(DatabaseBackup::copyDatabase(m_f->dbPath(), backup).status, DatabaseBackup::CopyResult::Done);
        FixtureHolder later;
        later.id = HolderFixture::idNumber(50);
        QVERIFY(m_f->addHolder(later));
        FileConnection view(backup);
        QVERIFY(view.ok());
        const QString path = out.filePath(QStringLiteral("B.CSV"));
        const auto r = RecordExport::exportRecords(view.db(), {}, Format::Csv, path);
        QCOMPARE(r.status, RecordExport::Result::Done);
        QCOMPARE(r.rows, qint64(4));
    }

    // A failure or a cancel leaves the old file as it was and nothing beside it.
    void oldFileUntouched_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("xml");
        QTest::newRow("disk full, CSV") << "full" << false;
        QTest::newRow("disk full, XML") << "full" << true;
        QTest::newRow("cancel, CSV") << "cancel" << false;
        QTest::newRow("cancel, XML") << "cancel" << true;
        QTest::newRow("statement fails") << "statement" << false;
    }
    void oldFileUntouched()
    {
        QFETCH(QString, kind);
        QFETCH(bool, xml);
        // Enough holders that the file outgrows the limit and the export takes several steps.
        QVERIFY(m_f->db().transaction());
        // 2500 extra holders, added in one transaction.
        for (int i = 100; i < 2600; ++i) {
            FixtureHolder h;
            h.id = HolderFixture::idNumber(i);
            QVERIFY(m_f->addHolder(h));
        }
        QVERIFY(m_f->db().commit());
        // With CardTime dropped, running the statement fails.
        if (kind == QLatin1String("statement"))
            QVERIFY(QSqlQuery(m_f->db()).exec(QStringLiteral("DROP TABLE CardTime")));

        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("OLD.CSV"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old contents\r\n");
        old.close();

        WorkProgress progress;
        // In the cancel case, the very first step report cancels.
        progress.setStepHandler([&] {
            if (kind == QLatin1String("cancel"))
                progress.cancel();
        });
        RecordExport::Result r;
        {
            // The limit exists only in the disk-full case and ends with the block, before the
            // checks run.
            std::optional<FileSizeLimit> limit;
            if (kind == QLatin1String("full"))
                limit.emplace(64 * 1024);
            r = RecordExport::exportRecords(m_f->db(), {}, xml ? Format::Xml : Format::Csv, path, &progress);
        }
        // A cancel reports Cancelled, while a full disk or a failing statement reports Failed with
        // an error text.
        QCOMPARE(r.status, kind == QLatin1String("cancel") ? RecordExport::Result::Cancelled
                                                            : RecordExport::Result::Failed);
        if (kind != QLatin1String("cancel"))
            QVERIFY(!r.error.isEmpty());
        // The old file's bytes are unchanged, and no other file, partial or temporary, remains
        // beside it.
        QCOMPARE(readAll(path), QByteArray("old contents\r\n"));
        QCOMPARE(filesIn(out.path()), QStringList{QStringLiteral("OLD.CSV")});
    }
};

// Runs the tests under a core application, without a GUI.
QTEST_GUILESS_MAIN(TestRecordExport)
#include "tst_recordexport.moc"
