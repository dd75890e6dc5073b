#pragma once

#include "OrderPositions.h"
#include "RecordFilter.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QTimer>

#include <functional>

// One row of the holder list: the ten card columns of citizen as stored.
struct Holder {
    QString idNumber;
    QString name;
    QString sex;
    QString folk;
    QString birthDay;
    QString address;
    QString newAddress;
    QString issueOrgan;
    QString availabilityBegin;
    QString availabilityEnd;
    qint64 rowId = 0;   // the row's key in citizen
    bool valid = false; // false for a row that is not (or no longer) there
    // The other kinds of card: CardType "I" (a foreigner's permanent residence card, whose
    // Folk holds the country's name and IDCardNum the card number) or "J" (a residence permit
    // for Hong Kong, Macao and Taiwan residents); empty for a resident card, as are the rest.
    QString cardType;
    QString englishName;
    QString countryCode;
    QString passNumber;
    QString issueCount;

    bool isForeignersCard() const { return cardType == QLatin1String("I"); }
    bool isResidencePermit() const { return cardType == QLatin1String("J"); }
};

// The stored holders as a table, in the records window's columns: every holder,
// however many, narrowed by a RecordFilter and ordered by one column's stored
// text. The rows are read in windows as they are asked for (from an index where
// the order has one), and only a bounded number of windows is kept, so that a
// list of a million holders costs no more memory than one of a thousand.
class HolderListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        NameColumn,
        SexColumn,
        IdNumberColumn,
        FolkColumn,
        BirthDayColumn,
        AddressColumn,
        NewAddressColumn,
        IssueOrganColumn,
        AvailabilityBeginColumn,
        AvailabilityEndColumn,
        ControlNumColumn, // shown, never filled: the list does not read it
        ColumnCount
    };

    // Rows read at a time, and how many such windows are kept.
    static constexpr int kWindowRows = 128;
    static constexpr int kWindowsKept = 48;

    explicit HolderListModel(QObject *parent = nullptr);

    // The column's field in citizen ("Name", "sex", ..., "ControlNum").
    static QString fieldName(int column);
    // The column's title without a sort mark ("姓名", ...).
    static QString title(int column);
    // The column's width in pixels at 96 dpi.
    static int columnWidth(int column);

    // Reads from `db` (the main connection or a backup's) from now on; reloads.
    void setDatabase(QSqlDatabase database);
    // The same with a new filter, read once.
    void setDatabase(QSqlDatabase database, const RecordFilter &filter);
    QSqlDatabase database() const { return db(); }

    // Narrows the list (an empty filter shows every holder); reloads.
    void setFilter(const RecordFilter &filter);
    const RecordFilter &filter() const { return m_filter; }

    // Orders the list by `column`; -1 is the stored order. When the ordered
    // statement fails the list falls back to the stored order and this returns
    // false. The filter stays in force either way.
    bool setOrder(int column, Qt::SortOrder order);
    void clearOrder() { setOrder(-1, Qt::AscendingOrder); }
    int orderColumn() const { return m_orderColumn; }
    Qt::SortOrder orderDirection() const { return m_order; }

    // Counts afresh and forgets every row read so far (the stored rows changed).
    void reload();

    // The holder in `row`, read when not at hand; invalid outside the list.
    Holder holder(int row) const;
    // The row of the holder with `idNumber` (compared without case) in the
    // list as narrowed and ordered; -1 when it is not in it.
    int rowOfIdNumber(const QString &idNumber) const;

    // The ID numbers of the list's rows in its order, each handed to `take`, read in one
    // statement: the list as it stands now, whatever is stored or reloaded later. False
    // on a database error (lastError() says it).
    bool readIdNumbers(const std::function<void(const QString &)> &take) const;

    // The keys of every row of the list, in its order and narrowing, read now; false (and
    // lastError()) when they cannot be read.
    bool readKeys(QList<qint64> *keys) const;
    // Whether the connection's citizen has the other kinds' columns.
    bool hasKindColumns() const { return m_kindColumns; }
    // The holders with `keys` from `database`, in the order of `keys`; a key no longer there
    // gives an invalid holder. Empty on a failed statement.
    static QList<Holder> readHolders(QSqlDatabase database, bool kindColumns, const QList<qint64> &keys,
                                     QString *error = nullptr);

    // Every stored holder, whatever the filter: the trigger-kept counter, or in a file
    // without it (a backup of another program's) the holders counted at the last reload.
    qint64 holderCount() const;
    // The last database error, empty when the last statement worked.
    QString lastError() const { return m_error; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // A mark appended to one column's title (the records window's sort mark);
    // an empty mark or column -1 shows every title plain.
    void setTitleMark(int column, const QString &mark);
    QString titleMark() const { return m_titleMark; }
    int titleMarkColumn() const { return m_titleMarkColumn; }

    // How many windows of rows are held now (for tests and benchmarks).
    int windowsHeld() const { return int(m_windows.size()); }
    // Whether far jumps in the sorted order go by positions read from its index, which are read
    // a segment at a time while the event loop runs (for tests and benchmarks).
    bool positionsReady() const { return m_positions.ready(); }
    // The rows of a segment of those positions from the next order on (for tests).
    void setPositionSegmentRows(qint64 rows) { m_positions = OrderPositions(rows); }

    // The name of the kind of card, "外国人永久居留身份证", "港澳台居民居住证", or
    // "居民身份证" for a resident card.
    static QString cardKindName(const QString &cardType);
    // Whether a foreigner's card is among the rows read since the list was last read afresh:
    // the titles whose resident caption does not fit its fields then name both.
    bool showsForeignersCards() const { return m_foreignersSeen; }

private:
    struct Window {
        QList<Holder> rows;
        quint64 lastUse = 0;
    };

    void reset();
    void preparePositions();
    void readPositions();
    const Window *window(int index) const;
    bool readWindow(int index, Window *out) const;
    QString orderKey() const;
    QString orderBy(bool reversed) const;
    QString select() const;

    // The connection by name: whoever owns it may close and open it again (or remove it)
    // without this model holding on to it.
    QSqlDatabase db() const
    {
        return m_connection.isEmpty() ? QSqlDatabase() : QSqlDatabase::database(m_connection, false);
    }
    QString m_connection;
    bool m_kindColumns = true; // false for a file of a build before the other kinds of card
    mutable bool m_foreignersSeen = false;
    RecordFilter m_filter;
    int m_orderColumn = -1;
    Qt::SortOrder m_order = Qt::AscendingOrder;
    int m_rows = 0;
    qint64 m_countedHolders = 0; // every holder, counted where the file keeps no counter
    mutable QHash<int, Window> m_windows;
    mutable quint64 m_useClock = 0;
    mutable QString m_error;
    mutable OrderPositions m_positions;
    mutable QTimer m_positionsTimer;
    int m_titleMarkColumn = -1;
    QString m_titleMark;
};
