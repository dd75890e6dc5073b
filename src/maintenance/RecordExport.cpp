/*
 * Writes the holders the record filter selects to an XML or CSV file. statement builds one SELECT
 * of the holders with their latest verification time. exportRecords runs it straight on the SQLite
 * engine (EngineRows, with a larger page cache for the run) or through Qt's driver (QueryRows),
 * and hands the rows, behind the Rows interface, to writeXml or writeCsv. The output goes to a
 * QSaveFile, so the target is replaced only on commit, and a cancellation or failure discards what
 * was written. Progress is looked at every 2000 rows.
 */
#include "RecordExport.h"

#include "CardDatabase.h"
#include "DatabaseFile.h"
#include "RecordExportFormats.h"
#include "SqlDialect.h"
#include "WorkProgress.h"

#include <QDateTime>
#include <QIODevice>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <array>
#include <memory>
#include <optional>
#include <sqlite3.h>

namespace RecordExport {
namespace {

// Rows between two looks at the progress.
constexpr qint64 kRowsPerStep = 2000;

int columnCount(Columns columns)
{
    // Resident takes the columns before kCardKindFrom; AllKinds takes every column of kColumns.
    return columns == Columns::AllKinds ? int(kColumns.size()) : kCardKindFrom;
}

// A date-time as the database gives it: a text "yyyy-MM-dd HH:mm:ss" or a date-time value.
QString timeText(const QVariant &value, bool xmlForm)
{
    // Qt's driver may give a date-time value, formatted here; a text value keeps its own form.
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toString(xmlForm ? QStringLiteral("yyyy-MM-ddTHH:mm:ss")
                                                   : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QString text = value.toString();
    // For XML the space at index 10 between date and time becomes 'T'; a text of 10 characters or
    // fewer, such as a bare date, is left as it is.
    if (xmlForm && text.size() > 10 && text.at(10) == QLatin1Char(' '))
        text[10] = QLatin1Char('T');
    return text;
}

// Through Qt's driver: any database.
class QueryRows : public Rows {
public:
    // Reads from the caller's query, which must already be executed and must stay alive while rows
    // are read.
    QueryRows(QSqlQuery &query, int columns) : m_query(query), m_columns(columns) {}
    bool next() override
    {
        // Each value of a row is copied once, so that isNull and text can read a column any number
        // of times; only the first m_columns of m_values are filled.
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
        // The check time gets the space form of timeText, not the XML form.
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
        // On a failed prepare m_stmt stays null: ok() is false, and next returns false at once.
        if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_stmt, nullptr) != SQLITE_OK) {
            m_error = QString::fromUtf8(sqlite3_errmsg(db));
            return;
        }
        for (int i = 0; i < values.size(); ++i) {
            // Every condition value is bound as text; SQLITE_TRANSIENT makes the engine copy the
            // bytes, which is needed because v is freed at the end of each pass.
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
        // SQLITE_DONE ends the rows quietly; any other code keeps the engine's message, so
        // exportRecords reports it rather than the file's.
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
    // When the field's UTF-8 bytes hold no comma, quote or line break, the prefix and the raw
    // bytes are appended directly; otherwise the field goes to Rows::appendCsv.
    void appendCsv(QByteArray &out, int column, QStringView prefix = {}) const override
    {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        const int n = sqlite3_column_bytes(m_stmt, column);
        for (int i = 0; i < n; ++i) {
            const char c = p[i];
            if (c == ',' || c == '"' || c == '\r' || c == '\n')
                return Rows::appendCsv(out, column, prefix);
        }
        appendCsvText(out, prefix);
        appendCsvUtf8(out, p, n);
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
    // The cache is changed only when its current size could be read, and it is restored only when
    // the change succeeded. A negative cache_size counts kibibytes, so -262144 asks for 256 MiB.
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
        // Puts back the size read in the constructor.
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
    // The index follows dialogFilters: 0 is XML and 1 is CSV for residents, 2 is XML and 3 is CSV
    // for all kinds.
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
    // Without a slash, lastIndexOf gives -1, so start is 0 and the whole path is the name. Only
    // the name is upper-cased: "list" becomes "LIST.XML", while "list.xml.old" becomes
    // "LIST.XML.OLD" with nothing appended.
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
        // Where citizen lacks the card kind columns, NULL AS name keeps the same column count and
        // names, so the writers see one layout either way.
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
    // The filter's conditions are put in parentheses as a whole; their placeholders are bound in
    // order from conditions.values.
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE (") + conditions.where + QLatin1Char(')');
    // For PostgreSQL the ID order is asked of the outer query as well.
    if (postgresql)
        sql += QStringLiteral(" ORDER BY IDCardNum");
    return sql;
}

bool stepProgress(WorkProgress *progress, qint64 rows)
{
    // Reports only on rows 0, 2000, 4000 and so on; without progress the export is never
    // cancelled.
    if (!progress || rows % kRowsPerStep != 0)
        return true;
    progress->setDone(rows);
    progress->step();
    return !progress->isCancelled();
}

bool writeAll(QIODevice *out, QByteArrayView bytes)
{
    // QIODevice::write may take fewer bytes than given, so the rest is sliced off and written
    // again; zero or -1 means failure.
    while (!bytes.isEmpty()) {
        const qint64 n = out->write(bytes.data(), bytes.size());
        if (n <= 0)
            return false;
        bytes = bytes.sliced(n);
    }
    return true;
}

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
    // The page cache is enlarged only on the engine path; the optional keeps the change to the
    // length of this call.
    std::optional<LargerPageCache> cache;
    // A non-null engine handle means an SQLite connection, read directly without Qt's values.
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
        // A failed prepare and a failed exec both report the query's last error.
        if (!ok || !query.exec()) {
            result.error = query.lastError().text();
            return result;
        }
        rows = std::make_unique<QueryRows>(query, columnCount(columns));
    }
    if (progress)
        progress->setTotal(qMax<qint64>(0, HolderCount(db)));

    // QSaveFile writes beside the path and replaces the target only on commit.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = file.errorString();
        return result;
    }
    const int count = columnCount(columns);
    const bool ok = format == Format::Xml ? writeXml(*rows, count, db, &file, progress, &result.rows)
                                          : writeCsv(*rows, count, &file, progress, &result.rows);
    // A cancellation is reported as Cancelled, not as a failure, whatever the writer returned.
    if (progress && progress->isCancelled()) {
        file.cancelWriting();
        result.status = Result::Cancelled;
        return result;
    }
    if (!ok) {
        // The rows' error comes first, since a failed step also ends the writing, and the file's
        // error string is used only when the rows have none.
        result.error = !rows->error().isEmpty() ? rows->error() : file.errorString();
        file.cancelWriting();
        return result;
    }
    // Commit can still fail, leaving the target as it was, with the file's reason reported.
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
