#include "RecordExport.h"

#include "CardDatabase.h"
#include "Cp936.h"
#include "SqlDialect.h"
#include "WorkProgress.h"
#include "DatabaseFile.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <QXmlStreamWriter>

#include <array>
#include <memory>
#include <optional>
#include <iconv.h>
#include <sqlite3.h>

namespace RecordExport {
namespace {

// Rows between two looks at the progress.
constexpr qint64 kRowsPerStep = 2000;

struct Column {
    const char *name;
    const char *csvHeader;
    const char *baseTable; // nullptr: computed by the view
    int defaultLength;     // characters, when the table does not say
};

// The export's columns, in the order of the statement: the holder's card and latest
// verification (the usual file's eleven), then the columns of the other kinds of card
// (null for a resident card), last so that a reader of the first eleven finds them where
// they always are.
constexpr std::array<Column, 16> kColumns{{
    {"IDCardNum", "公民身份号码", "citizen", 36},
    {"Name", "姓名", "citizen", 30},
    {"sex", "性别", "citizen", 2},
    {"Folk", "民族", "citizen", 10},
    {"BirthDay", "出生", "citizen", 10},
    {"Address", "住址", "citizen", 70},
    {"NewAddress", "最新住址", "citizen", 70},
    {"IssueOrgan", "签发机关", "citizen", 30},
    {"AvailabilityBegin", "有效期起", "citizen", 10},
    {"AvailabilityEnd", "有效期止", "citizen", 10},
    {"CheckTime", "验证时间", nullptr, 0},
    {"CardType", "证件类型", "citizen", 1},
    {"EnglishName", "英文姓名", "citizen", 120},
    {"CountryCode", "国籍代码", "citizen", 3},
    {"PassNumber", "通行证号码", "citizen", 18},
    {"IssueCount", "签发次数", "citizen", 4},
}};
constexpr int kCardKindFrom = 11;
constexpr int kCheckTime = 10;

int columnCount(Columns columns)
{
    return columns == Columns::AllKinds ? int(kColumns.size()) : kCardKindFrom;
}

const QString kSchemaNs = QStringLiteral("uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882");
const QString kTypeNs = QStringLiteral("uuid:C2F41010-65B3-11d1-A29F-00AA00C14882");
const QString kRowsetNs = QStringLiteral("urn:schemas-microsoft-com:rowset");
const QString kRowNs = QStringLiteral("#RowsetSchema");

// The declared widths of citizen's text columns ("VARCHAR(36)"), by lower-cased name. The
// shared store's columns carry no width: the usual widths stand, as an SQLite file gives them.
QHash<QString, int> declaredLengths(const QSqlDatabase &db)
{
    QHash<QString, int> lengths;
    if (SqlDialect::isPostgreSql(db))
        return lengths;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA table_info(citizen)")))
        return lengths;
    static const QRegularExpression width(QStringLiteral("\\((\\d+)\\)"));
    while (q.next()) {
        const auto m = width.match(q.value(2).toString());
        if (m.hasMatch())
            lengths.insert(q.value(1).toString().toLower(), m.captured(1).toInt());
    }
    return lengths;
}

// A date-time as the database gives it: a text "yyyy-MM-dd HH:mm:ss" or a date-time value.
QString timeText(const QVariant &value, bool xmlForm)
{
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toString(xmlForm ? QStringLiteral("yyyy-MM-ddTHH:mm:ss")
                                                   : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QString text = value.toString();
    if (xmlForm && text.size() > 10 && text.at(10) == QLatin1Char(' '))
        text[10] = QLatin1Char('T');
    return text;
}

// XML 1.0 cannot carry most control characters, not even escaped; they become U+FFFD.
QString xmlSafe(QString text)
{
    for (QChar &c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || u == 0xFFFE || u == 0xFFFF)
            c = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

bool stepProgress(WorkProgress *progress, qint64 rows)
{
    if (!progress || rows % kRowsPerStep != 0)
        return true;
    progress->setDone(rows);
    progress->step();
    return !progress->isCancelled();
}

// Bytes of each character of the Basic Multilingual Plane: code page 936 where it has
// the character (with the user-defined areas), else its GB18030 four-byte form.
class TextTable {
public:
    TextTable()
    {
        iconv_t cp936 = iconv_open("CP936", "UTF-16LE");
        iconv_t gb18030 = iconv_open("GB18030", "UTF-16LE");
        for (int u = 0; u < 0x10000; ++u) {
            Entry &e = m_entries[u];
            if (u < 0x80) {
                e.length = 1;
                e.bytes[0] = char(u);
                continue;
            }
            if (u >= 0xD800 && u <= 0xDFFF)
                continue; // surrogates: in pairs only
            const QByteArray user = Cp936::unicodeToUserDefined(char16_t(u));
            if (!user.isEmpty()) {
                e.length = quint8(user.size());
                memcpy(e.bytes, user.constData(), size_t(user.size()));
                continue;
            }
            if (!convert(cp936, char16_t(u), &e))
                convert(gb18030, char16_t(u), &e);
        }
        for (iconv_t cd : {cp936, gb18030})
            if (cd != reinterpret_cast<iconv_t>(-1))
                iconv_close(cd);
    }

    // Both appends make room once and write through a pointer: a million rows make some
    // hundred million characters, and a call into QByteArray for each would cost more than
    // the rest of the export.
    void append(QByteArray &out, QStringView text) const
    {
        const qsizetype n = text.size();
        const qsizetype start = out.size();
        out.resize(start + 4 * n); // no character takes more than four bytes
        char *d = out.data() + start;
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = text[i].unicode();
            if (c < 0x80) {
                *d++ = char(c);
                continue;
            }
            if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
                d = putSupplementary(d, QChar::surrogateToUcs4(c, text[i + 1].unicode()));
                ++i;
                continue;
            }
            d = put(d, m_entries[c]); // a lone surrogate is no character: '?'
        }
        out.truncate(d - out.constData());
    }

    // The same for UTF-8 text (as the engine keeps it).
    void appendUtf8(QByteArray &out, const char *p, int n) const
    {
        const qsizetype start = out.size();
        out.resize(start + 2 * qsizetype(n)); // two UTF-8 bytes may become a four-byte form
        char *d = out.data() + start;
        for (int i = 0; i < n;) {
            const auto b = quint8(p[i]);
            if (b < 0x80) {
                *d++ = char(b);
                ++i;
                continue;
            }
            char32_t cp = 0;
            int extra = 0;
            if ((b & 0xE0) == 0xC0) {
                cp = b & 0x1F;
                extra = 1;
            } else if ((b & 0xF0) == 0xE0) {
                cp = b & 0x0F;
                extra = 2;
            } else if ((b & 0xF8) == 0xF0) {
                cp = b & 0x07;
                extra = 3;
            } else {
                *d++ = '?';
                ++i;
                continue;
            }
            if (i + extra > n - 1) { // cut short
                *d++ = '?';
                break;
            }
            for (int k = 1; k <= extra; ++k)
                cp = (cp << 6) | (quint8(p[i + k]) & 0x3F);
            i += extra + 1;
            if (cp >= 0x10000)
                d = putSupplementary(d, cp);
            else
                d = put(d, m_entries[cp]);
        }
        out.truncate(d - out.constData());
    }

private:
    struct Entry {
        quint8 length = 0;
        char bytes[4] = {};
    };

    static bool convert(iconv_t cd, char16_t u, Entry *e)
    {
        if (cd == reinterpret_cast<iconv_t>(-1))
            return false;
        char16_t unit = u;
        char *in = reinterpret_cast<char *>(&unit);
        size_t inLeft = 2;
        char *o = e->bytes;
        size_t outLeft = sizeof e->bytes;
        const bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != size_t(-1) && inLeft == 0;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        e->length = ok ? quint8(o - e->bytes) : 0;
        return ok;
    }

    static char *put(char *d, const Entry &e)
    {
        if (!e.length) {
            *d++ = '?';
            return d;
        }
        for (int k = 0; k < e.length; ++k)
            *d++ = e.bytes[k];
        return d;
    }

    // GB18030 gives the planes beyond the first four bytes each, counted on from 90 30 81 30.
    static char *putSupplementary(char *d, char32_t cp)
    {
        quint32 index = cp - 0x10000;
        const char b4 = char(0x30 + index % 10);
        index /= 10;
        const char b3 = char(0x81 + index % 126);
        index /= 126;
        const char b2 = char(0x30 + index % 10);
        index /= 10;
        const char b1 = char(0x90 + index);
        *d++ = b1;
        *d++ = b2;
        *d++ = b3;
        *d++ = b4;
        return d;
    }

    std::array<Entry, 0x10000> m_entries;
};

const TextTable &textTable()
{
    static const TextTable table;
    return table;
}

bool needsQuotes(QStringView value)
{
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u == u',' || u == u'"' || u == u'\r' || u == u'\n')
            return true;
    }
    return false;
}

// Appends one field; `prefix` (the ID number's apostrophe) belongs to the field.
void appendCsvField(QByteArray &line, QStringView value, QStringView prefix = {})
{
    if (!needsQuotes(value)) {
        textTable().append(line, prefix);
        textTable().append(line, value);
        return;
    }
    textTable().append(line, csvField(prefix.toString() + value.toString()));
}

// The export statement's rows, one after the other.
class Rows {
public:
    virtual ~Rows() = default;
    // False at the end and on an error (then error() says it).
    virtual bool next() = 0;
    virtual bool isNull(int column) const = 0;
    virtual QString text(int column) const = 0;
    // Appends the column as a CSV field, `prefix` in front, in the CSV's code page.
    virtual void appendCsv(QByteArray &out, int column, QStringView prefix = {}) const
    {
        appendCsvField(out, text(column), prefix);
    }
    virtual QString error() const = 0;
};

// Through Qt's driver: any database.
class QueryRows : public Rows {
public:
    QueryRows(QSqlQuery &query, int columns) : m_query(query), m_columns(columns) {}
    bool next() override
    {
        if (!m_query.next())
            return false;
        for (int i = 0; i < m_columns; ++i)
            m_values[size_t(i)] = m_query.value(i);
        return true;
    }
    bool isNull(int column) const override { return m_values[size_t(column)].isNull(); }
    QString text(int column) const override
    {
        const QVariant &v = m_values[size_t(column)];
        return column == kCheckTime ? timeText(v, false) : v.toString();
    }
    QString error() const override { return m_query.lastError().isValid() ? m_query.lastError().text() : QString(); }

private:
    QSqlQuery &m_query;
    int m_columns;
    std::array<QVariant, kColumns.size()> m_values;
};

// Straight from the SQLite engine: its UTF-8 text goes to the CSV's code page without
// a detour through Qt's values, which is most of the work for a million rows.
class EngineRows : public Rows {
public:
    EngineRows(sqlite3 *db, const QString &sql, const QVariantList &values)
    {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_stmt, nullptr) != SQLITE_OK) {
            m_error = QString::fromUtf8(sqlite3_errmsg(db));
            return;
        }
        for (int i = 0; i < values.size(); ++i) {
            const QByteArray v = values[i].toString().toUtf8();
            sqlite3_bind_text(m_stmt, i + 1, v.constData(), int(v.size()), SQLITE_TRANSIENT);
        }
    }
    ~EngineRows() override { sqlite3_finalize(m_stmt); }
    bool ok() const { return m_stmt != nullptr; }
    bool next() override
    {
        if (!m_stmt)
            return false;
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            m_error = QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(m_stmt)));
        return false;
    }
    bool isNull(int column) const override { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    QString text(int column) const override
    {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        return QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, column));
    }
    void appendCsv(QByteArray &out, int column, QStringView prefix = {}) const override
    {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        const int n = sqlite3_column_bytes(m_stmt, column);
        for (int i = 0; i < n; ++i) {
            const char c = p[i];
            if (c == ',' || c == '"' || c == '\r' || c == '\n')
                return Rows::appendCsv(out, column, prefix);
        }
        textTable().append(out, prefix);
        textTable().appendUtf8(out, p, n);
    }
    QString error() const override { return m_error; }

private:
    sqlite3_stmt *m_stmt = nullptr;
    QString m_error;
};

// A larger page cache for the length of one export: the holders come in ID order, which
// is not the order of the table, so that with the usual cache of a few megabytes nearly
// every row reads its page from the file again. Back to what it was afterwards.
class LargerPageCache {
public:
    explicit LargerPageCache(sqlite3 *db) : m_db(db)
    {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, "PRAGMA cache_size", -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW) {
            m_before = sqlite3_column_int64(stmt, 0);
            m_changed = sqlite3_exec(m_db, "PRAGMA cache_size = -262144", nullptr, nullptr, nullptr) == SQLITE_OK;
        }
        sqlite3_finalize(stmt);
    }
    ~LargerPageCache()
    {
        if (m_changed)
            sqlite3_exec(m_db, QByteArray("PRAGMA cache_size = " + QByteArray::number(m_before)).constData(), nullptr,
                         nullptr, nullptr);
    }
    LargerPageCache(const LargerPageCache &) = delete;
    LargerPageCache &operator=(const LargerPageCache &) = delete;

private:
    sqlite3 *m_db;
    qint64 m_before = 0;
    bool m_changed = false;
};

} // namespace

QString dialogTitle()
{
    return QStringLiteral("导出文件");
}

QString xmlFilter()
{
    return QStringLiteral("XML记录格式(*.xml)");
}

QString csvFilter()
{
    return QStringLiteral("Excel文本CSV(*.csv)");
}

QString xmlAllKindsFilter()
{
    return QStringLiteral("XML记录格式，含外国人和港澳台居民证件字段(*.xml)");
}

QString csvAllKindsFilter()
{
    return QStringLiteral("Excel文本CSV，含外国人和港澳台居民证件字段(*.csv)");
}

QStringList dialogFilters()
{
    return {xmlFilter(), csvFilter(), xmlAllKindsFilter(), csvAllKindsFilter()};
}

FileType fileType(int index)
{
    const Format format = index % 2 == 0 ? Format::Xml : Format::Csv;
    return {format, index >= 2 ? Columns::AllKinds : Columns::Resident};
}

QString proposedName(const QDate &today)
{
    return QStringLiteral("ID") + today.toString(QStringLiteral("yyMMdd"));
}

QString overwriteQuestion()
{
    return QStringLiteral("文件已经存在，要覆盖吗？");
}

QString targetPath(const QString &chosen, Format format)
{
    const QString extension = format == Format::Xml ? QStringLiteral(".XML") : QStringLiteral(".CSV");
    const qsizetype start = chosen.lastIndexOf(QLatin1Char('/')) + 1;
    QString name = chosen.mid(start).toUpper();
    if (!name.contains(extension))
        name += extension;
    return chosen.left(start) + name;
}

QString statement(const RecordFilter::Sql &conditions, Columns columns, bool cardKindColumns, bool postgresql)
{
    // The holders with their latest time, as the database's SeekOut view gives them, and
    // the columns of the other kinds of card that the view lacks. The latest time comes
    // from the index of each holder's times rather than from a grouping of all times.
    const int count = columnCount(columns);
    QString kinds;
    for (int i = kCardKindFrom; i < count; ++i) {
        const QLatin1String name(kColumns[size_t(i)].name);
        kinds += cardKindColumns ? QStringLiteral(", citizen.%1").arg(name) : QStringLiteral(", NULL AS %1").arg(name);
    }
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QLatin1String(kColumns[size_t(i)].name);
    QString sql = QStringLiteral("WITH SeekOut AS (SELECT citizen.IDCardNum AS IDCardNum, Name, sex, Folk, BirthDay,"
                                 " Address, NewAddress, IssueOrgan, AvailabilityBegin, AvailabilityEnd,"
                                 " (SELECT MAX(CardTime.CardTime) FROM CardTime WHERE CardTime.IDCardNum = citizen.IDCardNum)"
                                 " AS CheckTime%1 FROM citizen ORDER BY citizen.IDCardNum) SELECT %2 FROM SeekOut")
                      .arg(kinds, names.join(QStringLiteral(", ")));
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE (") + conditions.where + QLatin1Char(')');
    if (postgresql)
        sql += QStringLiteral(" ORDER BY IDCardNum");
    return sql;
}

QString csvField(const QString &value)
{
    if (!needsQuotes(value))
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray encodeText(QStringView text)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    textTable().append(out, text);
    return out;
}

namespace {

// Writes the whole of `bytes`. A full disk first takes part of a write and reports no error;
// the write of the rest then fails with the file system's reason, which the operator sees.
bool writeAll(QIODevice *out, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const qint64 n = out->write(bytes.data(), bytes.size());
        if (n <= 0)
            return false;
        bytes = bytes.sliced(n);
    }
    return true;
}

bool writeXml(Rows &source, int columns, const QSqlDatabase &db, QIODevice *out, WorkProgress *progress,
              qint64 *rows)
{
    const QHash<QString, int> lengths = declaredLengths(db);
    // The text is gathered in memory and written in large pieces (see writeAll); the
    // writer appends to a string, which costs less per attribute than a device.
    QString text;
    auto drain = [&text, out] {
        const bool ok = writeAll(out, text.toUtf8());
        text.clear();
        return ok;
    };
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(-1);
    xml.writeStartElement(QStringLiteral("xml"));
    xml.writeNamespace(kSchemaNs, QStringLiteral("s"));
    xml.writeNamespace(kTypeNs, QStringLiteral("dt"));
    xml.writeNamespace(kRowsetNs, QStringLiteral("rs"));
    xml.writeNamespace(kRowNs, QStringLiteral("z"));

    xml.writeStartElement(kSchemaNs, QStringLiteral("Schema"));
    xml.writeAttribute(QStringLiteral("id"), QStringLiteral("RowsetSchema"));
    xml.writeStartElement(kSchemaNs, QStringLiteral("ElementType"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("row"));
    xml.writeAttribute(QStringLiteral("content"), QStringLiteral("eltOnly"));
    for (int i = 0; i < columns; ++i) {
        const Column &c = kColumns[size_t(i)];
        const QString name = QLatin1String(c.name);
        xml.writeStartElement(kSchemaNs, QStringLiteral("AttributeType"));
        xml.writeAttribute(QStringLiteral("name"), name);
        xml.writeAttribute(kRowsetNs, QStringLiteral("number"), QString::number(i + 1));
        xml.writeAttribute(kRowsetNs, QStringLiteral("nullable"), QStringLiteral("true"));
        xml.writeAttribute(kRowsetNs, QStringLiteral("writeunknown"), QStringLiteral("true"));
        if (c.baseTable) {
            xml.writeAttribute(kRowsetNs, QStringLiteral("basetable"), QLatin1String(c.baseTable));
            xml.writeAttribute(kRowsetNs, QStringLiteral("basecolumn"), name);
        }
        xml.writeEmptyElement(kSchemaNs, QStringLiteral("datatype"));
        if (i == kCheckTime) {
            xml.writeAttribute(kTypeNs, QStringLiteral("type"), QStringLiteral("dateTime"));
            xml.writeAttribute(kRowsetNs, QStringLiteral("dbtype"), QStringLiteral("variantdate"));
            xml.writeAttribute(kTypeNs, QStringLiteral("maxLength"), QStringLiteral("16"));
            xml.writeAttribute(kRowsetNs, QStringLiteral("fixedlength"), QStringLiteral("true"));
        } else {
            xml.writeAttribute(kTypeNs, QStringLiteral("type"), QStringLiteral("string"));
            xml.writeAttribute(kTypeNs, QStringLiteral("maxLength"),
                               QString::number(lengths.value(name.toLower(), c.defaultLength)));
        }
        xml.writeEndElement(); // AttributeType
    }
    xml.writeEmptyElement(kSchemaNs, QStringLiteral("extends"));
    xml.writeAttribute(QStringLiteral("type"), QStringLiteral("rs:rowbase"));
    xml.writeEndElement(); // ElementType
    xml.writeEndElement(); // Schema

    xml.writeStartElement(kRowsetNs, QStringLiteral("data"));
    const QString row = QStringLiteral("row");
    std::array<QString, kColumns.size()> names;
    for (size_t i = 0; i < kColumns.size(); ++i)
        names[i] = QLatin1String(kColumns[i].name);
    qint64 count = 0;
    bool going = true;
    while (going && source.next()) {
        xml.writeEmptyElement(kRowNs, row);
        for (int i = 0; i < columns; ++i) {
            if (source.isNull(i))
                continue;
            QString value = xmlSafe(source.text(i));
            if (i == kCheckTime && value.size() > 10 && value.at(10) == QLatin1Char(' '))
                value[10] = QLatin1Char('T');
            xml.writeAttribute(names[size_t(i)], value);
        }
        ++count;
        if (text.size() > (1 << 15))
            going = drain();
        going = going && !xml.hasError() && stepProgress(progress, count);
    }
    *rows = count;
    if (!going || !source.error().isEmpty())
        return false;
    xml.writeEndElement(); // data
    xml.writeEndElement(); // xml
    xml.writeCharacters(QStringLiteral("\n"));
    return !xml.hasError() && drain();
}

bool writeCsv(Rows &source, int columns, QIODevice *out, WorkProgress *progress, qint64 *rows)
{
    QByteArray buffer;
    buffer.reserve(1 << 17);
    for (int i = 0; i < columns; ++i) {
        if (i)
            buffer.append(',');
        textTable().append(buffer, QString::fromUtf8(kColumns[size_t(i)].csvHeader));
    }
    buffer.append("\r\n");
    qint64 count = 0;
    bool going = true;
    while (going && source.next()) {
        source.appendCsv(buffer, 0, u"'");
        for (int i = 1; i < columns; ++i) {
            buffer.append(',');
            if (!source.isNull(i))
                source.appendCsv(buffer, i);
        }
        buffer.append("\r\n");
        ++count;
        if (buffer.size() > (1 << 16)) {
            going = writeAll(out, buffer);
            buffer.clear();
        }
        going = going && stepProgress(progress, count);
    }
    *rows = count;
    if (!going || !source.error().isEmpty())
        return false;
    return writeAll(out, buffer);
}

} // namespace

Result exportRecords(QSqlDatabase db, const RecordFilter &filter, Format format, const QString &path,
                     WorkProgress *progress, Columns columns)
{
    Result result;
    const RecordFilter::Sql conditions = filter.seekOutConditions();
    // A backup of an older build has no columns for the other kinds of card.
    const QString sql = statement(conditions, columns,
                                  db.record(QStringLiteral("citizen")).contains(QStringLiteral("CardType")),
                                  SqlDialect::isPostgreSql(db));
    std::unique_ptr<Rows> rows;
    QSqlQuery query(db);
    std::optional<LargerPageCache> cache;
    if (sqlite3 *engine = DatabaseFile::engineHandle(db)) {
        cache.emplace(engine);
        auto direct = std::make_unique<EngineRows>(engine, sql, conditions.values);
        if (!direct->ok()) {
            result.error = direct->error();
            return result;
        }
        rows = std::move(direct);
    } else {
        query.setForwardOnly(true);
        bool ok = query.prepare(sql);
        for (const QVariant &v : conditions.values)
            query.addBindValue(v);
        if (!ok || !query.exec()) {
            result.error = query.lastError().text();
            return result;
        }
        rows = std::make_unique<QueryRows>(query, columnCount(columns));
    }
    if (progress)
        progress->setTotal(qMax<qint64>(0, HolderCount(db)));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = file.errorString();
        return result;
    }
    const int count = columnCount(columns);
    const bool ok = format == Format::Xml ? writeXml(*rows, count, db, &file, progress, &result.rows)
                                          : writeCsv(*rows, count, &file, progress, &result.rows);
    if (progress && progress->isCancelled()) {
        file.cancelWriting();
        result.status = Result::Cancelled;
        return result;
    }
    if (!ok) {
        result.error = !rows->error().isEmpty() ? rows->error() : file.errorString();
        file.cancelWriting();
        return result;
    }
    if (!file.commit()) {
        result.error = file.errorString();
        return result;
    }
    if (progress)
        progress->setDone(progress->total());
    result.status = Result::Done;
    return result;
}

} // namespace RecordExport
