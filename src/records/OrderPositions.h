#pragma once

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <vector>

// Where the rows stand in one sorted order of the whole holder list, so that a far jump does not
// count off every index entry before it. The order's index is read a segment at a time (step()):
// each segment's first (key, row key) and how many rows it holds. Rows stored since have larger
// row keys than any read and are counted apart; rows gone since (deleted, or stored again under a
// new key) show in the blocks of row keys and are taken off their segments. Whatever cannot be
// accounted for (the file renumbered, a freed key given out again with another key) drops the
// table, and it is read again.
class OrderPositions {
public:
    static constexpr qint64 kSegmentRows = 4096;

    explicit OrderPositions(qint64 segmentRows = kSegmentRows) : m_segmentRows(segmentRows) {}

    // Forgets the table.
    void clear();
    // Starts reading the order of `field` ("Name") afresh. False when this list cannot have the
    // table: a file without the blocks of row keys, keys too sparse, an empty key, an error.
    bool start(QSqlDatabase db, const QString &field);
    // Reads the next segment. False when there is nothing more to read: done, or given up.
    bool step(QSqlDatabase db);

    const QString &field() const { return m_field; }
    bool building() const { return m_state == State::Building; }
    bool ready() const { return m_state == State::Ready; }

    struct Anchor {
        QVariant key;
        qint64 rowId = 0;
        qint64 offset = 0; // rows of the order to skip from (key, rowId) on
    };
    // Where the row at `position` of the ascending order (0 for the first) is found, as the
    // database stands now. False when the table cannot say; when it no longer holds, it starts
    // reading again (building() is then true).
    bool find(QSqlDatabase db, qint64 position, Anchor *out);

    // The most rows stored since the table was read before it is read again.
    qint64 newRowsLimit() const { return 2 * m_segmentRows; }

private:
    enum class State { Idle, Building, Ready };
    struct Segment {
        QVariant key;
        qint64 rowId = 0;
        qint64 rows = 0;
    };

    bool refresh(QSqlDatabase db, qint64 *newRows);
    bool takeGone(QSqlDatabase db, qint64 block, qint64 rowsNow);
    void restart(QSqlDatabase db);

    qint64 m_segmentRows;
    State m_state = State::Idle;
    QString m_field;
    QList<Segment> m_segments;
    qint64 m_firstKey = 0;             // the smallest row key when reading began
    qint64 m_lastKey = -1;             // the largest: rows stored since have larger keys
    std::vector<quint16> m_segmentOf;  // per row key from m_firstKey: segment + 1, 0 for none
    QHash<qint64, qint64> m_blockRows; // rows read per block of row keys, as citizenBlock counts
    QHash<qint64, QVariant> m_top;     // the keys of the last rows by row key, as first read
    qint64 m_topFrom = 0;
    QVariant m_lastRead;               // where the next segment starts after
    qint64 m_lastReadKey = 0;
};
