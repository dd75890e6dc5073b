#include "OrderPositions.h"

#include "CardDatabase.h"
#include "RowBlocks.h"

#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <limits>

namespace {

// The last rows by key whose order keys are checked again before every jump: a file gives the
// largest key out again once its row is gone.
constexpr int kTopRows = 64;
// More blocks changed than this, and the table is read again rather than mended.
constexpr int kChangedBlocksMended = 64;

qint64 blockOf(qint64 rowId) { return rowId / RowBlocks::kRows; }

bool run(QSqlQuery &q, const QString &sql, const QVariantList &values = {})
{
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        return false;
    for (const QVariant &v : values)
        q.addBindValue(v);
    return q.exec();
}

} // namespace

void OrderPositions::clear()
{
    m_state = State::Idle;
    m_field.clear();
    m_segments.clear();
    m_firstKey = 0;
    m_lastKey = -1;
    m_segmentOf = {};
    m_blockRows.clear();
    m_top.clear();
    m_topFrom = 0;
    m_lastRead = {};
    m_lastReadKey = 0;
}

bool OrderPositions::start(QSqlDatabase db, const QString &field)
{
    clear();
    if (!db.isOpen() || field.isEmpty())
        return false;
    const QStringList tables = db.tables();
    const bool hasBlocks = std::any_of(tables.cbegin(), tables.cend(), [](const QString &t) {
        return t.compare(QLatin1String("citizenBlock"), Qt::CaseInsensitive) == 0;
    });
    const qint64 holders = HolderCount(db);
    if (!hasBlocks || holders < 0)
        return false;
    const QString key = QStringLiteral("citizen.") + field;
    QSqlQuery q(db);
    // Row values compare as unknown with an empty key, so such a key has no place in the table.
    if (!run(q, QStringLiteral("SELECT 1 FROM citizen WHERE %1 IS NULL LIMIT 1").arg(key)) || q.next())
        return false;
    // Each on its own: the file finds one of them at the end of its row keys, both in a scan.
    if (!run(q, QStringLiteral("SELECT MIN(rowid) FROM citizen")) || !q.next())
        return false;
    if (!q.value(0).isNull()) {
        m_firstKey = q.value(0).toLongLong();
        if (!run(q, QStringLiteral("SELECT MAX(rowid) FROM citizen")) || !q.next())
            return false;
        m_lastKey = q.value(0).toLongLong();
    }
    const qint64 span = m_lastKey - m_firstKey + 1;
    // One entry per row key: keys spread far wider than the rows cost more than they save.
    if (span > 4 * holders + 65536)
        return false;
    if (!run(q, QStringLiteral("SELECT rowid, %1 FROM citizen WHERE rowid <= ? ORDER BY rowid DESC LIMIT %2")
                    .arg(key).arg(kTopRows), {m_lastKey}))
        return false;
    m_topFrom = m_lastKey + 1;
    while (q.next()) {
        m_topFrom = q.value(0).toLongLong();
        m_top.insert(m_topFrom, q.value(1));
    }
    m_segmentOf.assign(size_t(std::max<qint64>(span, 0)), 0);
    m_field = field;
    m_state = State::Building;
    return true;
}

bool OrderPositions::step(QSqlDatabase db)
{
    if (m_state != State::Building)
        return false;
    const QString key = QStringLiteral("citizen.") + m_field;
    QString sql = QStringLiteral("SELECT citizen.rowid, %1 FROM citizen").arg(key);
    QVariantList values;
    if (m_lastRead.isValid()) {
        sql += QStringLiteral(" WHERE (%1, citizen.rowid) > (?, ?)").arg(key);
        values << m_lastRead << m_lastReadKey;
    }
    sql += QStringLiteral(" ORDER BY %1, citizen.rowid LIMIT %2").arg(key).arg(m_segmentRows);
    QSqlQuery q(db);
    if (!run(q, sql, values)) {
        clear();
        return false;
    }
    if (m_segments.size() >= std::numeric_limits<quint16>::max()) {
        clear(); // more segments than the table numbers: jumps count off
        return false;
    }
    Segment segment;
    const auto index = quint16(m_segments.size() + 1);
    qint64 read = 0;
    while (q.next()) {
        const qint64 row = q.value(0).toLongLong();
        const QVariant value = q.value(1);
        if (value.isNull() || row < m_firstKey) {
            // An empty key stored since, or a key below the first: read again later.
            clear();
            return false;
        }
        if (read++ == 0) {
            segment.key = value;
            segment.rowId = row;
        }
        m_lastRead = value;
        m_lastReadKey = row;
        if (row > m_lastKey)
            continue; // stored since reading began: counted apart
        m_segmentOf[size_t(row - m_firstKey)] = index;
        ++segment.rows;
        ++m_blockRows[blockOf(row)];
    }
    if (q.lastError().isValid()) {
        clear();
        return false;
    }
    if (read > 0)
        m_segments << segment;
    if (read < m_segmentRows) {
        m_state = State::Ready;
        return false;
    }
    return true;
}

void OrderPositions::restart(QSqlDatabase db)
{
    const QString field = m_field;
    start(db, field);
}

bool OrderPositions::takeGone(QSqlDatabase db, qint64 block, qint64 rowsNow)
{
    const qint64 lo = std::max(block * RowBlocks::kRows, m_firstKey);
    const qint64 hi = std::min(block * RowBlocks::kRows + RowBlocks::kRows - 1, m_lastKey);
    if (lo > hi)
        return rowsNow == 0;
    QSqlQuery q(db);
    if (!run(q, QStringLiteral("SELECT rowid FROM citizen WHERE rowid >= ? AND rowid <= ?"), {lo, hi}))
        return false;
    std::vector<bool> present(size_t(hi - lo + 1));
    while (q.next()) {
        const qint64 row = q.value(0).toLongLong();
        if (row < lo || row > hi || m_segmentOf[size_t(row - m_firstKey)] == 0)
            return false; // a row the table never read, under an old key
        present[size_t(row - lo)] = true;
    }
    if (q.lastError().isValid())
        return false;
    for (qint64 row = lo; row <= hi; ++row) {
        quint16 &segment = m_segmentOf[size_t(row - m_firstKey)];
        if (segment != 0 && !present[size_t(row - lo)]) {
            --m_segments[qsizetype(segment - 1)].rows;
            --m_blockRows[block];
            segment = 0;
        }
    }
    return m_blockRows.value(block) == rowsNow;
}

bool OrderPositions::refresh(QSqlDatabase db, qint64 *newRows)
{
    const QString key = QStringLiteral("citizen.") + m_field;
    QSqlQuery q(db);
    if (!run(q, QStringLiteral("SELECT COUNT(*) FROM citizen WHERE rowid > ?"), {m_lastKey}) || !q.next())
        return false;
    *newRows = q.value(0).toLongLong();
    if (*newRows > newRowsLimit()) {
        restart(db);
        return false;
    }

    // Rows gone since: the blocks of row keys that hold fewer rows than were read.
    const qint64 lastBlock = blockOf(m_lastKey);
    QHash<qint64, qint64> now;
    if (!run(q, QStringLiteral("SELECT b, n FROM citizenBlock WHERE b < ?"), {lastBlock}))
        return false;
    while (q.next())
        if (const qint64 n = q.value(1).toLongLong())
            now.insert(q.value(0).toLongLong(), n);
    if (m_lastKey >= m_firstKey) {
        // The last block may hold rows stored since as well.
        if (!run(q, QStringLiteral("SELECT COUNT(*) FROM citizen WHERE rowid >= ? AND rowid <= ?"),
                 {lastBlock * RowBlocks::kRows, m_lastKey})
            || !q.next())
            return false;
        if (const qint64 n = q.value(0).toLongLong())
            now.insert(lastBlock, n);
    }
    QList<qint64> changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (m_blockRows.value(it.key()) != it.value())
            changed << it.key();
    for (auto it = m_blockRows.cbegin(); it != m_blockRows.cend(); ++it)
        if (it.value() != 0 && !now.contains(it.key()))
            changed << it.key();
    if (changed.size() > kChangedBlocksMended) {
        restart(db);
        return false;
    }
    for (qint64 block : std::as_const(changed)) {
        if (!takeGone(db, block, now.value(block))) {
            restart(db);
            return false;
        }
    }

    // The last rows by key, in case a key was given out again to a row with another order key.
    if (m_topFrom <= m_lastKey) {
        if (!run(q, QStringLiteral("SELECT rowid, %1 FROM citizen WHERE rowid >= ? AND rowid <= ?").arg(key),
                 {m_topFrom, m_lastKey}))
            return false;
        while (q.next()) {
            const auto it = m_top.constFind(q.value(0).toLongLong());
            if (it == m_top.constEnd() || *it != q.value(1)) {
                restart(db);
                return false;
            }
        }
    }
    if (!run(q, QStringLiteral("SELECT 1 FROM citizen WHERE %1 IS NULL LIMIT 1").arg(key)))
        return false;
    return !q.next();
}

bool OrderPositions::find(QSqlDatabase db, qint64 position, Anchor *out)
{
    if (m_state != State::Ready || m_segments.isEmpty())
        return false;
    qint64 newRows = 0;
    if (!refresh(db, &newRows))
        return false;
    // The rows before a segment are those read before it, less the ones gone, and those stored
    // since that sort before its first key; the latter are at most all rows stored since. A row
    // closer to the start than that is counted off from the start, which is short.
    const qint64 lower = position - newRows;
    if (lower < 0)
        return false;
    qint64 before = 0;
    qsizetype s = 0;
    while (s + 1 < m_segments.size() && before + m_segments.at(s).rows <= lower)
        before += m_segments.at(s++).rows;
    const Segment &segment = m_segments.at(s);
    qint64 newBefore = 0;
    if (newRows > 0) {
        QSqlQuery q(db);
        const QString key = QStringLiteral("citizen.") + m_field;
        if (!run(q, QStringLiteral("SELECT COUNT(*) FROM citizen WHERE citizen.rowid > ? AND (%1, citizen.rowid) < (?, ?)")
                        .arg(key),
                 {m_lastKey, segment.key, segment.rowId})
            || !q.next())
            return false;
        newBefore = q.value(0).toLongLong();
    }
    const qint64 offset = position - before - newBefore;
    if (offset < 0) {
        restart(db);
        return false;
    }
    out->key = segment.key;
    out->rowId = segment.rowId;
    out->offset = offset;
    return true;
}
