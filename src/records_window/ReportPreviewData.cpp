/*
 * Serves the holder list to the report engine as rows of named fields. ReportPreviewData reads the
 * live model: holderAt keeps one Holder so the successive field reads of a row reach the model
 * once, and prefetch gathers a page's latest verification times into m_pageTimes in one query.
 * snapshot copies the list's keys and current row into a HolderSnapshot, which reads holders by
 * key from the same named connection, a page at a time in prefetch and a lone row outside the page
 * on demand. Both answer fields through fieldOf, which maps a field number to a Holder member or,
 * for CheckTime and Photo, to a database read.
 */
#include "ReportPreviewData.h"

#include "CardDatabase.h"

#include <QSqlQuery>

namespace {

// A field's number is its position in holderFieldNames, so both lists must keep the same order:
// CheckTime is 10 and the eleventh name is "CheckTime".
enum Field {
    IdNumber, Name, Sex, Folk, BirthDay, Address, NewAddress, IssueOrgan, ValidFrom, ValidTo, CheckTime, Photo,
    CardType, EnglishName, CountryCode, PassNumber, IssueCount
};

QStringList holderFieldNames()
{
    return {QStringLiteral("IDCardNum"), QStringLiteral("Name"), QStringLiteral("sex"), QStringLiteral("Folk"),
            QStringLiteral("BirthDay"), QStringLiteral("Address"), QStringLiteral("NewAddress"),
            QStringLiteral("IssueOrgan"), QStringLiteral("AvailabilityBegin"), QStringLiteral("AvailabilityEnd"),
            QStringLiteral("CheckTime"), QStringLiteral("Photo"), QStringLiteral("CardType"),
            QStringLiteral("EnglishName"), QStringLiteral("CountryCode"), QStringLiteral("PassNumber"),
            QStringLiteral("IssueCount")};
}

// The latest verification time of each of `holders` (by position), in one statement; false
// when it cannot be read.
bool readLatestTimes(QSqlDatabase db, const QList<QPair<int, Holder>> &holders, QHash<int, QString> *times)
{
    times->clear();
    QHash<QString, int> rowOf; // ID numbers compare without case, as the column does
    for (const auto &[row, h] : holders) {
        // Invalid holders are left out, so they get no entry and are never queried.
        if (h.valid) {
            rowOf.insert(h.idNumber.toUpper(), row);
            // Each valid row starts with an empty time, so a holder with no verification rows gets
            // an empty string from the map instead of a query of its own.
            times->insert(row, QString()); // no time unless one is found
        }
    }
    // No valid rows means nothing to ask; the empty map still counts as read.
    if (rowOf.isEmpty())
        return true;
    QSqlQuery q(db);
    // One placeholder per distinct ID: three IDs give "IN (?,?,?)".
    QStringList marks(rowOf.size(), QStringLiteral("?"));
    q.prepare(QStringLiteral("SELECT IDCardNum, MAX(CardTime) FROM CardTime WHERE IDCardNum IN (%1) GROUP BY IDCardNum")
                  .arg(marks.join(QLatin1Char(','))));
    // Binds each distinct ID once, in step with the placeholders: when rows 4 and 7 share an ID,
    // rowOf holds 7, so row 4 is skipped and row 7 binds it.
    for (const auto &[row, h] : holders)
        if (h.valid && rowOf.value(h.idNumber.toUpper()) == row)
            q.addBindValue(h.idNumber);
    if (!q.exec()) {
        // Emptied so that fieldOf finds no entry for any row and runs its per-row query.
        times->clear(); // each row asks for itself then
        return false;
    }
    while (q.next())
        times->insert(rowOf.value(q.value(0).toString().toUpper(), -1), q.value(1).toString());
    times->remove(-1);
    return true;
}

QVariant fieldOf(QSqlDatabase db, const Holder &h, int row, int field, const QHash<int, QString> &pageTimes)
{
    // An invalid holder gives a null value for every field.
    if (!h.valid)
        return {};
    switch (field) {
    case IdNumber:
        return h.idNumber;
    case Name:
        return h.name;
    case Sex:
        return h.sex;
    case Folk:
        return h.folk;
    case BirthDay:
        return h.birthDay;
    case Address:
        return h.address;
    case NewAddress:
        return h.newAddress;
    case IssueOrgan:
        return h.issueOrgan;
    case ValidFrom:
        return h.availabilityBegin;
    case ValidTo:
        return h.availabilityEnd;
    case CheckTime: {
        // A row the page prefetch covered takes its time from the map, even when empty; otherwise
        // the latest time is queried for this holder alone, empty when the query fails or finds
        // nothing.
        if (pageTimes.contains(row))
            return pageTimes.value(row);
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT MAX(CardTime) FROM CardTime WHERE IDCardNum = ?"));
        q.addBindValue(h.idNumber);
        return q.exec() && q.next() ? q.value(0).toString() : QString();
    }
    case Photo:
        // Photo bytes are read from the database at each request; nothing here keeps them.
        return readHolderPhoto(db, h.idNumber);
    case CardType:
        return h.cardType;
    case EnglishName:
        return h.englishName;
    case CountryCode:
        return h.countryCode;
    case PassNumber:
        return h.passNumber;
    case IssueCount:
        return h.issueCount;
    default:
        return {};
    }
}

// The list's rows at one moment: their keys in order, read by key as pages are laid out.
class HolderSnapshot : public ReportData {
public:
    HolderSnapshot(const QString &connection, bool kindColumns, QList<qint64> keys, int current)
        : m_connection(connection), m_kindColumns(kindColumns), m_keys(std::move(keys)), m_current(current)
    {
    }

    QStringList fieldNames() const override { return holderFieldNames(); }
    int rowCount() const override { return int(m_keys.size()); }
    // A current row outside the snapshot's keys counts as none.
    int currentRow() const override { return m_current >= 0 && m_current < rowCount() ? m_current : -1; }

    void prefetch(int first, int last) override
    {
        // Clamped to the keys: with 25 rows, prefetch(20, 29) reads keys 20 to 24, five holders; a
        // range that ends before it starts reads none.
        m_first = std::max(0, first);
        last = std::min(last, rowCount() - 1);
        m_rows = last >= m_first ? HolderListModel::readHolders(db(), m_kindColumns, m_keys.mid(m_first, last - m_first + 1))
                                 : QList<Holder>();
        QList<QPair<int, Holder>> rows;
        for (int i = 0; i < m_rows.size(); ++i)
            rows.append({m_first + i, m_rows.at(i)});
        // A failed time query leaves m_pageTimes empty, so each row's CheckTime then falls back to
        // its own query.
        readLatestTimes(db(), rows, &m_pageTimes);
    }

    QVariant value(int row, int field) const override
    {
        if (row < 0 || row >= rowCount())
            return {};
        return fieldOf(db(), holderAt(row), row, field, m_pageTimes);
    }

private:
    // The second argument leaves the connection unopened, so the snapshot uses it in whatever
    // state the list left it.
    QSqlDatabase db() const { return QSqlDatabase::database(m_connection, false); }

    const Holder &holderAt(int row) const
    {
        if (row >= m_first && row < m_first + m_rows.size())
            return m_rows.at(row - m_first);
        // a row outside the page (the current holder's fields in a title or footer)
        if (row != m_loneRow) {
            const QList<Holder> one = HolderListModel::readHolders(db(), m_kindColumns, {m_keys.at(row)});
            // A key that reads no holder gives a default Holder.
            m_lone = one.value(0);
            m_loneRow = row;
        }
        return m_lone;
    }

    QString m_connection;
    bool m_kindColumns;
    QList<qint64> m_keys;
    int m_current;
    int m_first = 0;
    QList<Holder> m_rows; // the page being laid out, from row m_first
    QHash<int, QString> m_pageTimes;
    mutable int m_loneRow = -1;
    mutable Holder m_lone;
};

} // namespace

ReportPreviewData::ReportPreviewData(HolderListModel *holders, std::function<int()> currentRow)
    : m_holders(holders), m_currentRow(std::move(currentRow))
{
}

QStringList ReportPreviewData::fieldNames() const
{
    return holderFieldNames();
}

int ReportPreviewData::rowCount() const
{
    // The model is held by QPointer, so once it is deleted the report has no rows.
    return m_holders ? m_holders->rowCount() : 0;
}

int ReportPreviewData::currentRow() const
{
    const int row = m_currentRow ? m_currentRow() : -1;
    // The window's row is checked against the model's size; anything outside counts as none.
    return row >= 0 && row < rowCount() ? row : -1;
}

void ReportPreviewData::prefetch(int first, int last)
{
    // Cleared first, so a skipped or failed prefetch leaves no times from the previous page.
    m_pageTimes.clear();
    if (!m_holders || first < 0 || last < first)
        return;
    QList<QPair<int, Holder>> rows;
    // Stops at the model's end even when last goes beyond it.
    for (int row = first; row <= last && row < rowCount(); ++row)
        rows.append({row, holderAt(row)});
    readLatestTimes(m_holders->database(), rows, &m_pageTimes);
}

std::shared_ptr<ReportData> ReportPreviewData::snapshot() const
{
    QList<qint64> keys;
    // A key list that cannot be read gives an empty report rather than a partial one.
    if (m_holders && !m_holders->readKeys(&keys))
        keys.clear(); // a list that cannot be read gives an empty report
    // The connection is passed by name and each snapshot read looks it up again; with no model
    // there is no name and no kind columns.
    return std::make_shared<HolderSnapshot>(m_holders ? m_holders->database().connectionName() : QString(),
                                            m_holders && m_holders->hasKindColumns(), std::move(keys), currentRow());
}

const Holder &ReportPreviewData::holderAt(int row) const
{
    // the fields of one row are asked for one after the other
    if (row != m_cachedRow) {
        // With no model the cached row holds a default Holder.
        m_cached = m_holders ? m_holders->holder(row) : Holder();
        m_cachedRow = row;
    }
    return m_cached;
}

QVariant ReportPreviewData::value(int row, int field) const
{
    if (!m_holders || row < 0 || row >= rowCount())
        return {};
    // The same fieldOf serves the live list and the snapshot, so both give the same field values.
    return fieldOf(m_holders->database(), holderAt(row), row, field, m_pageTimes);
}
