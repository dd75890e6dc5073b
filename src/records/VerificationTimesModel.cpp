/*
 * Lists one holder's rows of CardTime, newest first, from a connection looked up by name on every
 * read. setDatabase, setFilter and setIdNumber each store their part and call reload, which resets
 * the model and runs one prepared query narrowed to the filter's time range; views then read the
 * rows through data and headerData. A closed connection or an empty holder number gives no rows,
 * and any query error is kept for lastError.
 */
#include "VerificationTimesModel.h"

#include "SqlDialect.h"

#include <QSqlError>
#include <QSqlRecord>
#include <QSqlQuery>

VerificationTimesModel::VerificationTimesModel(QObject *parent) : QAbstractTableModel(parent) {}

QString VerificationTimesModel::title(int column)
{
    switch (column) {
    case IdNumberColumn: return QStringLiteral("公民身份号码");
    case TimeColumn: return QStringLiteral("验证时间");
    case StationColumn: return QStringLiteral("验证站点");
    default: return {};
    }
}

int VerificationTimesModel::columnWidth(int column)
{
    // A column outside the enum, such as -1 or ColumnCount itself, gets width 0.
    if (column == StationColumn)
        return 100;
    return column >= 0 && column < ColumnCount ? 160 : 0;
}

void VerificationTimesModel::setDatabase(QSqlDatabase database)
{
    // Only the name is kept; db() looks the connection up again each time it is needed.
    m_connection = database.connectionName();
    // The shared store always has it (and the server names its tables in lower case).
    m_stationColumn = !database.isOpen() || SqlDialect::isPostgreSql(database)
        || database.record(QStringLiteral("CardTime")).contains(QStringLiteral("Station"));
    reload();
}

void VerificationTimesModel::setFilter(const RecordFilter &filter)
{
    // Only the two time bounds are copied, so a filter that differs in anything else compares
    // equal to m_filter and causes no reload.
    RecordFilter range;
    range.timeFrom = filter.timeFrom;
    range.timeTo = filter.timeTo;
    if (range == m_filter)
        return;
    m_filter = range;
    reload();
}

void VerificationTimesModel::setIdNumber(const QString &idNumber)
{
    // Read afresh even for the same holder: the list is read again after every stored read,
    // and a holder read again has a new time.
    m_idNumber = idNumber;
    reload();
}

void VerificationTimesModel::reload()
{
    // The reset spans the clearing and the refill, so views never see rows vanish outside a reset.
    beginResetModel();
    m_times.clear();
    m_error.clear();
    if (db().isOpen() && !m_idNumber.isEmpty()) {
        const RecordFilter::Sql range = m_filter.timeConditions();
        QSqlQuery q(db());
        q.setForwardOnly(true);
        // Without Station, the literal NULL keeps the row four values wide, so value(3) below
        // works for both layouts and gives an empty station.
        bool good = q.prepare(QStringLiteral("SELECT ID, IDCardNum, CardTime, ")
                              + (m_stationColumn ? QStringLiteral("Station") : QStringLiteral("NULL"))
                              + QStringLiteral(" FROM CardTime WHERE CardTime.IDCardNum = ?")
                              + (range.isEmpty() ? QString() : QStringLiteral(" AND ") + range.where)
                              + QStringLiteral(" ORDER BY CardTime DESC, ID DESC"));
        // Upper-cased as the shared store keeps it; the file compares without case.
        q.addBindValue(m_idNumber.toUpper());
        // Bound after the holder number because the range's placeholders follow IDCardNum = ? in
        // the text.
        for (const QVariant &v : range.values)
            q.addBindValue(v);
        // good carries prepare's result, so exec never runs after a failed prepare.
        good = good && q.exec();
        while (good && q.next())
            m_times << VerificationTime{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(),
                                        q.value(3).toString()};
        // Rows read before an error stay in the list; the text is that of whichever step failed.
        if (q.lastError().isValid())
            m_error = q.lastError().text();
    }
    endResetModel();
}

int VerificationTimesModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: no index has children.
    return parent.isValid() ? 0 : int(m_times.size());
}

int VerificationTimesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant VerificationTimesModel::data(const QModelIndex &index, int role) const
{
    // The tooltip role returns the same text, so a cell cut short by its width shows in full on
    // hover.
    if (!index.isValid() || index.row() >= m_times.size() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const VerificationTime &t = m_times.at(index.row());
    switch (index.column()) {
    case IdNumberColumn: return t.idNumber;
    case TimeColumn: return t.time;
    case StationColumn: return t.station;
    default: return {};
    }
}

QVariant VerificationTimesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    // Rows get an empty label instead of their numbers.
    if (orientation == Qt::Vertical)
        return QString();
    return title(section);
}
