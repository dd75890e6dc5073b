#pragma once

#include "RecordFilter.h"

#include <QAbstractTableModel>
#include <QList>
#include <QSqlDatabase>
#include <QString>

// One verification of a holder: a row of CardTime.
struct VerificationTime {
    qint64 id = 0;    // CardTime.ID
    QString idNumber; // CardTime.IDCardNum
    QString time;     // CardTime.CardTime as stored, "yyyy-MM-dd HH:mm:ss"
    QString station;  // CardTime.Station: the station that read it (empty in older files)
};

// The verification times of one holder, newest first, narrowed to the filter's
// time range when it has one. A holder has few, so they are read whole.
class VerificationTimesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { IdNumberColumn, TimeColumn, StationColumn, ColumnCount };

    explicit VerificationTimesModel(QObject *parent = nullptr);

    static QString title(int column);
    static int columnWidth(int column);

    void setDatabase(QSqlDatabase database);
    QSqlDatabase database() const { return db(); }
    // Only the time range of `filter` counts here.
    void setFilter(const RecordFilter &filter);
    // The holder whose times are listed, read afresh; an empty number lists none.
    void setIdNumber(const QString &idNumber);
    QString idNumber() const { return m_idNumber; }
    // Reads the times again.
    void reload();

    const QList<VerificationTime> &times() const { return m_times; }
    QString lastError() const { return m_error; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // The connection by name: whoever owns it may close and open it again (or remove it)
    // without this model holding on to it.
    QSqlDatabase db() const
    {
        return m_connection.isEmpty() ? QSqlDatabase() : QSqlDatabase::database(m_connection, false);
    }
    QString m_connection;
    bool m_stationColumn = true; // false for a backup of a build before stations were named
    RecordFilter m_filter;
    QString m_idNumber;
    QList<VerificationTime> m_times;
    QString m_error;
};
