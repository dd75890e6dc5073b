#include "HolderListModel.h"

#include "CardDatabase.h"
#include "DatabaseFile.h"
#include "RowBlocks.h"
#include "SqlDialect.h"

#include <QElapsedTimer>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QSqlQuery>

#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace {

struct ColumnInfo {
    const char *field;
    const char16_t *title;
    int width;
};

const ColumnInfo kColumns[HolderListModel::ColumnCount] = {
    {"Name", u"姓名", 121},
    {"sex", u"性别", 26},
    {"IDCardNum", u"公民身份号码", 114},
    {"Folk", u"民族", 54},
    {"BirthDay", u"出生", 61},
    {"Address", u"住址", 144},
    {"NewAddress", u"新住址", 134},
    {"IssueOrgan", u"签发机关", 111},
    {"AvailabilityBegin", u"有效期始", 63},
    {"AvailabilityEnd", u"有效期止", 63},
    {"ControlNum", u"控制数据", 66},
};

// The browsing columns, in the order Holder keeps them, then the row's key.
const char *const kSelect =
    "SELECT citizen.IDCardNum, citizen.Name, citizen.sex, citizen.Folk, citizen.BirthDay,"
    " citizen.Address, citizen.NewAddress, citizen.IssueOrgan, citizen.AvailabilityBegin,"
    " citizen.AvailabilityEnd, citizen.rowid";
// The other kinds' columns, after the key; nulls for a file that lacks them.
const char *const kKindColumns =
    ", citizen.CardType, citizen.EnglishName, citizen.CountryCode, citizen.PassNumber, citizen.IssueCount";
const char *const kNoKindColumns = ", NULL, NULL, NULL, NULL, NULL";

Holder holderFrom(const QSqlQuery &q)
{
    Holder h;
    h.idNumber = q.value(0).toString();
    h.name = q.value(1).toString();
    h.sex = q.value(2).toString();
    h.folk = q.value(3).toString();
    h.birthDay = q.value(4).toString();
    h.address = q.value(5).toString();
    h.newAddress = q.value(6).toString();
    h.issueOrgan = q.value(7).toString();
    h.availabilityBegin = q.value(8).toString();
    h.availabilityEnd = q.value(9).toString();
    h.rowId = q.value(10).toLongLong();
    h.cardType = q.value(11).toString();
    h.englishName = q.value(12).toString();
    h.countryCode = q.value(13).toString();
    h.passNumber = q.value(14).toString();
    h.issueCount = q.value(15).toString();
    h.valid = true;
    return h;
}

QString text(const Holder &h, int column)
{
    switch (column) {
    case HolderListModel::NameColumn: return h.name;
    case HolderListModel::SexColumn: return h.sex;
    case HolderListModel::IdNumberColumn: return h.idNumber;
    case HolderListModel::FolkColumn: return h.folk;
    case HolderListModel::BirthDayColumn: return h.birthDay;
    case HolderListModel::AddressColumn: return h.address;
    case HolderListModel::NewAddressColumn: return h.newAddress;
    case HolderListModel::IssueOrganColumn: return h.issueOrgan;
    case HolderListModel::AvailabilityBeginColumn: return h.availabilityBegin;
    case HolderListModel::AvailabilityEndColumn: return h.availabilityEnd;
    default: return {};
    }
}

// The captions a foreigner's card gives the fields of these columns, where they differ from
// the resident card's.
QString foreignersCaption(int column)
{
    switch (column) {
    case HolderListModel::IdNumberColumn: return QStringLiteral("证件号码");
    case HolderListModel::FolkColumn: return QStringLiteral("国籍");
    case HolderListModel::IssueOrganColumn: return QStringLiteral("受理机关");
    default: return {};
    }
}

// A row of another kind of card tells its kind and its fields under their own captions.
QString otherKindToolTip(const Holder &h)
{
    QStringList lines{HolderListModel::cardKindName(h.cardType)};
    auto line = [&lines](const QString &caption, const QString &value) {
        lines << caption + QStringLiteral("：") + value;
    };
    if (h.isForeignersCard()) {
        line(QStringLiteral("中文姓名"), h.name);
        line(QStringLiteral("英文姓名"), h.englishName);
        line(QStringLiteral("国籍"), h.countryCode.isEmpty() || h.folk == h.countryCode
                 ? h.folk : h.folk + QStringLiteral("（") + h.countryCode + QStringLiteral("）"));
        line(QStringLiteral("证件号码"), h.idNumber);
        line(QStringLiteral("受理机关"), h.issueOrgan);
    } else {
        line(QStringLiteral("姓名"), h.name);
        line(QStringLiteral("公民身份号码"), h.idNumber);
        line(QStringLiteral("通行证号码"), h.passNumber);
        line(QStringLiteral("签发次数"), h.issueCount);
    }
    return lines.join(QLatin1Char('\n'));
}

// The first column of every row of `sql` as integers, straight from the engine: a million
// keys through QSqlQuery cost several times as much.
bool readIntegers(sqlite3 *h, const QString &sql, const QVariantList &values, QList<qint64> *out, QString *error)
{
    sqlite3_stmt *st = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(h, text.constData(), int(text.size()), &st, nullptr) != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(h));
        return false;
    }
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &v = values.at(i);
        int rc;
        if (v.isNull())
            rc = sqlite3_bind_null(st, i + 1);
        else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::UInt)
            rc = sqlite3_bind_int64(st, i + 1, v.toLongLong());
        else {
            const QByteArray bytes = v.toString().toUtf8();
            rc = sqlite3_bind_text(st, i + 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) {
            *error = QString::fromUtf8(sqlite3_errmsg(h));
            sqlite3_finalize(st);
            return false;
        }
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        out->append(sqlite3_column_int64(st, 0));
    if (rc != SQLITE_DONE)
        *error = QString::fromUtf8(sqlite3_errmsg(h));
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

// Sorts keys that come mostly from one dense range (row keys) by marking them in a bitmap.
void sortKeys(QList<qint64> *keys)
{
    if (keys->size() < 2)
        return;
    const auto [lo, hi] = std::minmax_element(keys->cbegin(), keys->cend());
    const qint64 first = *lo;
    const quint64 span = quint64(*hi - first) + 1;
    if (span > quint64(keys->size()) * 64) {
        std::sort(keys->begin(), keys->end());
        return;
    }
    std::vector<bool> present(span);
    for (qint64 k : std::as_const(*keys))
        present[quint64(k - first)] = true;
    qsizetype at = 0;
    for (quint64 i = 0; i < span; ++i)
        if (present[i])
            (*keys)[at++] = first + qint64(i);
    keys->resize(at); // a key twice is kept once
}

// The value of the order column in a holder, as the key of a keyset window.
QVariant keyOf(const Holder &h, int column)
{
    if (column < 0)
        return h.rowId;
    return text(h, column);
}

} // namespace

HolderListModel::HolderListModel(QObject *parent) : QAbstractTableModel(parent)
{
    m_positionsTimer.setSingleShot(true);
    m_positionsTimer.setInterval(0);
    connect(&m_positionsTimer, &QTimer::timeout, this, &HolderListModel::readPositions);
}

QString HolderListModel::fieldName(int column)
{
    return column >= 0 && column < ColumnCount ? QLatin1String(kColumns[column].field) : QString();
}

QString HolderListModel::title(int column)
{
    return column >= 0 && column < ColumnCount ? QString::fromUtf16(kColumns[column].title) : QString();
}

int HolderListModel::columnWidth(int column)
{
    return column >= 0 && column < ColumnCount ? kColumns[column].width : 0;
}

QString HolderListModel::cardKindName(const QString &cardType)
{
    if (cardType == QLatin1String("I"))
        return QStringLiteral("外国人永久居留身份证");
    if (cardType == QLatin1String("J"))
        return QStringLiteral("港澳台居民居住证");
    return QStringLiteral("居民身份证");
}

void HolderListModel::setDatabase(QSqlDatabase database)
{
    m_connection = database.connectionName();
    m_positions.clear();
    // A backup of an earlier build may lack the other kinds' columns; its holders are all
    // resident cards. The shared store always has them.
    m_kindColumns = !database.isOpen() || SqlDialect::isPostgreSql(database)
        || database.record(QStringLiteral("citizen")).contains(QStringLiteral("CardType"));
    reload();
}

void HolderListModel::setDatabase(QSqlDatabase database, const RecordFilter &filter)
{
    m_filter = filter;
    setDatabase(database);
}

void HolderListModel::setFilter(const RecordFilter &filter)
{
    m_filter = filter;
    reload();
}

bool HolderListModel::setOrder(int column, Qt::SortOrder order)
{
    m_orderColumn = column >= 0 && column < ColumnCount ? column : -1;
    m_order = order;
    if (m_orderColumn < 0) {
        reload();
        return true;
    }
    // Try the ordered statement once; one that cannot run leaves the stored order.
    QSqlQuery probe(db());
    probe.setForwardOnly(true);
    const RecordFilter::Sql cond = m_filter.holderConditions();
    bool good = probe.prepare(select() + cond.whereClause() + orderBy(false) + QStringLiteral(" LIMIT 1"));
    for (const QVariant &v : cond.values)
        probe.addBindValue(v);
    good = good && probe.exec();
    if (!good) {
        m_error = probe.lastError().text();
        m_orderColumn = -1;
        m_order = Qt::AscendingOrder;
    }
    reload();
    return good;
}

void HolderListModel::reload()
{
    beginResetModel();
    reset();
    endResetModel();
}

void HolderListModel::reset()
{
    m_windows.clear();
    m_rows = 0;
    m_countedHolders = 0;
    m_error.clear();
    m_foreignersSeen = false;
    preparePositions();
    if (!db().isOpen())
        return;
    // The counter, never a walk through the table.
    const qint64 n = HolderCount(db());
    if (n >= 0 && m_filter.isEmpty()) {
        m_rows = int(std::min<qint64>(n, std::numeric_limits<int>::max()));
        return;
    }
    if (n < 0) {
        // A file without the counter (a copy made by another program) is counted, once a
        // reload rather than at every look at the number.
        QSqlQuery all(db());
        all.setForwardOnly(true);
        if (all.exec(QStringLiteral("SELECT COUNT(IDCardNum) FROM citizen")) && all.next())
            m_countedHolders = all.value(0).toLongLong();
    }
    const RecordFilter::Sql cond = m_filter.holderConditions();
    QSqlQuery q(db());
    q.setForwardOnly(true);
    bool good = q.prepare(QStringLiteral("SELECT COUNT(*) FROM citizen") + cond.whereClause());
    for (const QVariant &v : cond.values)
        q.addBindValue(v);
    good = good && q.exec() && q.next();
    if (!good) {
        m_error = q.lastError().text();
        return;
    }
    m_rows = q.value(0).toInt();
}

void HolderListModel::preparePositions()
{
    if (m_orderColumn < 0 || !db().isOpen()) {
        m_positions.clear();
        m_positionsTimer.stop();
        return;
    }
    const QString field = fieldName(m_orderColumn);
    if (m_positions.field() == field && (m_positions.ready() || m_positions.building()))
        return;
    // Only the whole list has them; a narrowed one counts off fewer rows.
    if (m_filter.isEmpty() && m_positions.start(db(), field))
        m_positionsTimer.start();
}

void HolderListModel::readPositions()
{
    // A few segments at a time, so that the window stays responsive.
    QElapsedTimer spent;
    spent.start();
    while (m_positions.step(db()))
        if (spent.elapsed() >= 8) {
            m_positionsTimer.start();
            return;
        }
}

QString HolderListModel::select() const
{
    return QLatin1String(kSelect) + QLatin1String(m_kindColumns ? kKindColumns : kNoKindColumns)
        + QStringLiteral(" FROM citizen");
}

QString HolderListModel::orderKey() const
{
    return m_orderColumn < 0 ? QStringLiteral("citizen.rowid")
                             : QStringLiteral("citizen.") + fieldName(m_orderColumn);
}

QString HolderListModel::orderBy(bool reversed) const
{
    // Rows with the same text keep the order they were stored in, so that a
    // window read later continues exactly where the one before it ended.
    const bool descending = (m_order == Qt::DescendingOrder) != reversed;
    const QString dir = descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
    if (m_orderColumn < 0)
        return QStringLiteral(" ORDER BY citizen.rowid") + dir;
    return QStringLiteral(" ORDER BY ") + orderKey() + dir + QStringLiteral(", citizen.rowid") + dir;
}

bool HolderListModel::readWindow(int index, Window *out) const
{
    const int first = index * kWindowRows;
    const int count = std::min(kWindowRows, m_rows - first);
    if (count <= 0)
        return false;
    const RecordFilter::Sql cond = m_filter.holderConditions();
    QString where = cond.where;
    QVariantList values = cond.values;
    auto andWhere = [&where](const QString &c) {
        where = where.isEmpty() ? c : where + QStringLiteral(" AND ") + c;
    };

    // A neighbouring window at hand gives the key to continue from, which an
    // index finds at once; otherwise the rows are counted off from the nearer
    // end of the list.
    bool reversed = false;
    int offset = 0;
    const auto before = m_windows.constFind(index - 1);
    const auto after = m_windows.constFind(index + 1);
    const bool ascending = m_order == Qt::AscendingOrder;
    const QString key = m_orderColumn < 0 ? QString() : orderKey();
    auto keyset = [&](const Holder &edge, bool forward) {
        // forward: rows after `edge` in the list's order.
        const bool greater = forward == ascending;
        const QString op = greater ? QStringLiteral(" > ") : QStringLiteral(" < ");
        if (m_orderColumn < 0) {
            andWhere(QStringLiteral("citizen.rowid") + op + QStringLiteral("?"));
            values << edge.rowId;
        } else {
            andWhere(QStringLiteral("(") + key + QStringLiteral(", citizen.rowid)") + op + QStringLiteral("(?, ?)"));
            values << keyOf(edge, m_orderColumn) << edge.rowId;
        }
    };
    if (before != m_windows.constEnd() && before->rows.size() == kWindowRows) {
        keyset(before->rows.last(), true);
    } else if (after != m_windows.constEnd() && !after->rows.isEmpty()) {
        keyset(after->rows.first(), false);
        reversed = true;
    } else if (first <= m_rows - first - count) {
        offset = first;
    } else {
        reversed = true;
        offset = m_rows - first - count;
    }
    qint64 blockStart = -1;
    if (offset > 0 && m_orderColumn >= 0 && cond.where.isEmpty() && m_positions.ready()) {
        // A sorted order: the segments before the row are summed from the positions read, and
        // the rows are counted off from the first key of the row's segment.
        const int low = ascending ? first : m_rows - first - count;
        OrderPositions::Anchor at;
        if (m_positions.find(db(), low, &at)) {
            andWhere(QStringLiteral("(") + key + QStringLiteral(", citizen.rowid) >= (?, ?)"));
            values << at.key << at.rowId;
            offset = int(at.offset);
            reversed = !ascending;
        } else if (m_positions.building()) {
            m_positionsTimer.start();
        }
    }
    if (offset > 0 && m_orderColumn < 0 && cond.where.isEmpty()) {
        // The stored order: whole blocks of row keys are counted from citizenBlock, and the
        // window starts at most one block of rows after the block's first key.
        const int low = m_order == Qt::AscendingOrder ? first : m_rows - first - count;
        qint64 inBlock = 0;
        if (RowBlocks::find(db(), low, &blockStart, &inBlock)) {
            andWhere(QStringLiteral("citizen.rowid >= ?"));
            values << blockStart;
            offset = int(inBlock);
            reversed = m_order != Qt::AscendingOrder;
        }
    }
    // Without the blocks (a filter, or a file without them), the shared store's row key still
    // has an index to count in; the file's stored order is the table itself.
    const bool keyIndexed = m_orderColumn >= 0 || SqlDialect::isPostgreSql(db());
    if (offset > 0 && keyIndexed && blockStart < 0) {
        // Counting off rows through the order's index alone, without reading the
        // rows themselves, finds where the window starts; the window follows from there.
        const QString anchorKey = m_orderColumn < 0 ? QStringLiteral("citizen.rowid") : key;
        QSqlQuery anchor(db());
        anchor.setForwardOnly(true);
        bool good = anchor.prepare(QStringLiteral("SELECT ") + anchorKey + QStringLiteral(", citizen.rowid FROM citizen")
                                   + (where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where)
                                   + orderBy(reversed) + QStringLiteral(" LIMIT 1 OFFSET ") + QString::number(offset));
        for (const QVariant &v : std::as_const(values))
            anchor.addBindValue(v);
        good = good && anchor.exec();
        if (good && anchor.next() && !anchor.value(0).isNull()) {
            const bool greater = ascending != reversed;
            andWhere(QStringLiteral("(") + anchorKey + QStringLiteral(", citizen.rowid)")
                     + (greater ? QStringLiteral(" >= ") : QStringLiteral(" <= ")) + QStringLiteral("(?, ?)"));
            values << anchor.value(0) << anchor.value(1);
            offset = 0;
        }
    }

    QSqlQuery q(db());
    q.setForwardOnly(true);
    QString sql = select();
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    sql += orderBy(reversed) + QStringLiteral(" LIMIT ") + QString::number(count);
    if (offset > 0)
        sql += QStringLiteral(" OFFSET ") + QString::number(offset);
    bool good = q.prepare(sql);
    for (const QVariant &v : values)
        q.addBindValue(v);
    good = good && q.exec();
    if (!good) {
        m_error = q.lastError().text();
        return false;
    }
    out->rows.clear();
    out->rows.reserve(count);
    while (q.next())
        out->rows << holderFrom(q);
    if (q.lastError().isValid()) {
        m_error = q.lastError().text();
        return false;
    }
    if (reversed)
        std::reverse(out->rows.begin(), out->rows.end());
    if (!m_foreignersSeen
        && std::any_of(out->rows.cbegin(), out->rows.cend(), [](const Holder &h) { return h.isForeignersCard(); })) {
        // Rows are read while the view paints; the titles change once it is done.
        m_foreignersSeen = true;
        QMetaObject::invokeMethod(const_cast<HolderListModel *>(this), [this] {
            emit const_cast<HolderListModel *>(this)->headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
        }, Qt::QueuedConnection);
    }
    return true;
}

const HolderListModel::Window *HolderListModel::window(int index) const
{
    auto it = m_windows.find(index);
    if (it == m_windows.end()) {
        Window w;
        if (!readWindow(index, &w))
            return nullptr;
        if (m_windows.size() >= kWindowsKept) {
            // The window used longest ago makes room.
            auto oldest = m_windows.begin();
            for (auto i = m_windows.begin(); i != m_windows.end(); ++i)
                if (i->lastUse < oldest->lastUse)
                    oldest = i;
            m_windows.erase(oldest);
        }
        it = m_windows.insert(index, std::move(w));
    }
    it->lastUse = ++m_useClock;
    return &*it;
}

Holder HolderListModel::holder(int row) const
{
    if (row < 0 || row >= m_rows)
        return {};
    const Window *w = window(row / kWindowRows);
    const int at = row % kWindowRows;
    if (!w || at >= w->rows.size())
        return {};
    return w->rows.at(at);
}

int HolderListModel::rowOfIdNumber(const QString &idNumber) const
{
    if (!db().isOpen() || m_rows == 0)
        return -1;
    const RecordFilter::Sql cond = m_filter.holderConditions();
    QString where = QStringLiteral("citizen.IDCardNum = ?");
    if (!cond.isEmpty())
        where += QStringLiteral(" AND ") + cond.where;
    QSqlQuery find(db());
    find.setForwardOnly(true);
    bool good = find.prepare(select() + QStringLiteral(" WHERE ") + where + orderBy(false) + QStringLiteral(" LIMIT 1"));
    // Upper-cased as the shared store keeps it; the file compares without case.
    find.addBindValue(idNumber.toUpper());
    for (const QVariant &v : cond.values)
        find.addBindValue(v);
    good = good && find.exec();
    if (!good) {
        m_error = find.lastError().text();
        return -1;
    }
    if (!find.next())
        return -1;
    const Holder h = holderFrom(find);
    find.finish();

    // Its place is the number of rows before it. In the stored order a holder
    // just stored is at the end, so there the rows after it are counted.
    const bool countAfter = m_orderColumn < 0;
    const bool ascending = m_order == Qt::AscendingOrder;
    const bool greater = countAfter == ascending;
    const QString op = greater ? QStringLiteral(" > ") : QStringLiteral(" < ");
    QString side;
    QVariantList values = cond.values;
    if (m_orderColumn < 0) {
        side = QStringLiteral("citizen.rowid") + op + QStringLiteral("?");
        values << h.rowId;
    } else {
        side = QStringLiteral("(") + orderKey() + QStringLiteral(", citizen.rowid)") + op + QStringLiteral("(?, ?)");
        values << keyOf(h, m_orderColumn) << h.rowId;
    }
    QSqlQuery count(db());
    count.setForwardOnly(true);
    good = count.prepare(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE ")
                         + (cond.isEmpty() ? side : cond.where + QStringLiteral(" AND ") + side));
    for (const QVariant &v : values)
        count.addBindValue(v);
    good = good && count.exec() && count.next();
    if (!good) {
        m_error = count.lastError().text();
        return -1;
    }
    const int n = count.value(0).toInt();
    const int row = countAfter ? m_rows - 1 - n : n;
    return row >= 0 && row < m_rows ? row : -1;
}

bool HolderListModel::readIdNumbers(const std::function<void(const QString &)> &take) const
{
    if (!db().isOpen())
        return true;
    const RecordFilter::Sql cond = m_filter.holderConditions();
    QSqlQuery q(db());
    q.setForwardOnly(true);
    bool good = q.prepare(QStringLiteral("SELECT citizen.IDCardNum FROM citizen") + cond.whereClause() + orderBy(false));
    for (const QVariant &v : cond.values)
        q.addBindValue(v);
    good = good && q.exec();
    while (good && q.next())
        take(q.value(0).toString());
    if (!good || q.lastError().isValid()) {
        m_error = q.lastError().text();
        return false;
    }
    return true;
}

bool HolderListModel::readKeys(QList<qint64> *keys) const
{
    keys->clear();
    if (!db().isOpen() || m_rows == 0)
        return db().isOpen();
    const RecordFilter::Sql cond = m_filter.holderConditions();
    // In the stored order the keys come from whichever index is smallest and are sorted here:
    // the table itself, with every row's columns, is many times larger.
    const bool stored = m_orderColumn < 0;
    const QString sql = QStringLiteral("SELECT citizen.rowid FROM citizen") + cond.whereClause()
        + (stored ? QString() : orderBy(false));
    keys->reserve(m_rows);
    if (sqlite3 *h = DatabaseFile::engineHandle(db())) {
        if (!readIntegers(h, sql, cond.values, keys, &m_error)) {
            keys->clear();
            return false;
        }
    } else {
        QSqlQuery q(db());
        q.setForwardOnly(true);
        bool good = q.prepare(sql);
        for (const QVariant &v : cond.values)
            q.addBindValue(v);
        good = good && q.exec();
        while (good && q.next())
            keys->append(q.value(0).toLongLong());
        if (!good || q.lastError().isValid()) {
            m_error = q.lastError().text();
            keys->clear();
            return false;
        }
    }
    if (stored) {
        sortKeys(keys);
        if (m_order == Qt::DescendingOrder)
            std::reverse(keys->begin(), keys->end());
    }
    return true;
}

QList<Holder> HolderListModel::readHolders(QSqlDatabase database, bool kindColumns, const QList<qint64> &keys,
                                          QString *error)
{
    QList<Holder> out(keys.size());
    if (keys.isEmpty())
        return out;
    QSqlQuery q(database);
    q.setForwardOnly(true);
    const QStringList marks(keys.size(), QStringLiteral("?"));
    bool good = q.prepare(QLatin1String(kSelect) + QLatin1String(kindColumns ? kKindColumns : kNoKindColumns)
                          + QStringLiteral(" FROM citizen WHERE citizen.rowid IN (%1)").arg(marks.join(QLatin1Char(','))));
    for (qint64 k : keys)
        q.addBindValue(k);
    good = good && q.exec();
    if (!good) {
        if (error)
            *error = q.lastError().text();
        return {};
    }
    QHash<qint64, int> at;
    at.reserve(keys.size());
    for (int i = 0; i < keys.size(); ++i)
        at.insert(keys.at(i), i);
    while (q.next()) {
        const Holder h = holderFrom(q);
        const auto it = at.constFind(h.rowId);
        if (it != at.constEnd())
            out[*it] = h;
    }
    return out;
}

qint64 HolderListModel::holderCount() const
{
    if (!db().isOpen())
        return 0;
    const qint64 n = HolderCount(db());
    return n >= 0 ? n : m_countedHolders;
}

int HolderListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int HolderListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HolderListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const Holder h = holder(index.row());
    if (!h.valid)
        return {};
    if (role == Qt::ToolTipRole && !h.cardType.isEmpty())
        return otherKindToolTip(h);
    return text(h, index.column());
}

QVariant HolderListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return QString();
    QString t = title(section);
    // Over a foreigner's card the column names its caption too: "民族/国籍".
    if (m_foreignersSeen && !foreignersCaption(section).isEmpty())
        t += QLatin1Char('/') + foreignersCaption(section);
    return section == m_titleMarkColumn ? t + m_titleMark : t;
}

void HolderListModel::setTitleMark(int column, const QString &mark)
{
    m_titleMarkColumn = column;
    m_titleMark = mark;
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void HolderListModel::sort(int column, Qt::SortOrder order)
{
    setOrder(column, order);
}
