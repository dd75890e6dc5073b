#pragma once

// A working card database in a temporary application folder, with synthetic holders
// written straight into its tables.
#include "CardDatabase.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>

#include <memory>
#include <optional>

struct FixtureHolder {
    QString id;
    QString name = QStringLiteral("测试甲");
    QString sex = QStringLiteral("男");
    QString folk = QStringLiteral("汉");
    QString birthDay = QStringLiteral("1990-01-02");
    QString address = QStringLiteral("北京市东城区测试路1号");
    QVariant newAddress; // null unless set
    QString issueOrgan = QStringLiteral("北京市公安局东城分局");
    QString begin = QStringLiteral("2010-01-01");
    QString end = QStringLiteral("2030-01-01");
    std::optional<QByteArray> photo; // none: no photo row
};

class HolderFixture {
public:
    HolderFixture()
        : m_dir(std::make_unique<QTemporaryDir>()),
          m_db(std::make_unique<CardDatabase>(QDir(m_dir->path()), QStringLiteral("fixture-%1").arg(++s_count)))
    {
        m_ok = m_db->open();
    }

    bool ok() const { return m_ok; }
    QString appDir() const { return m_dir->path(); }
    QString dbPath() const { return m_db->filePath(); }
    QSqlDatabase db() const { return m_db->database(); }
    CardDatabase &cardDatabase() { return *m_db; }

    // Where the holders' photos live in this schema.
    bool photoTable() const
    {
        QSqlQuery q(db());
        return q.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = 'citizenPhoto'")) && q.next();
    }

    bool addHolder(const FixtureHolder &h, const QList<QString> &times = {})
    {
        QSqlDatabase d = db();
        QSqlQuery q(d);
        q.prepare(QStringLiteral("INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress,"
                                 " IssueOrgan, AvailabilityBegin, AvailabilityEnd) VALUES (?,?,?,?,?,?,?,?,?,?)"));
        for (const QVariant &v : {QVariant(h.id), QVariant(h.name), QVariant(h.sex), QVariant(h.folk),
                                  QVariant(h.birthDay), QVariant(h.address), h.newAddress, QVariant(h.issueOrgan),
                                  QVariant(h.begin), QVariant(h.end)})
            q.addBindValue(v);
        if (!q.exec()) {
            qWarning() << q.lastError().text();
            return false;
        }
        if (h.photo) {
            QSqlQuery p(d);
            if (photoTable())
                p.prepare(QStringLiteral("INSERT OR REPLACE INTO citizenPhoto (IDCardNum, Photo) VALUES (?, ?)"));
            else
                p.prepare(QStringLiteral("UPDATE citizen SET Photo = ? WHERE IDCardNum = ?"));
            if (photoTable()) {
                p.addBindValue(h.id);
                p.addBindValue(*h.photo);
            } else {
                p.addBindValue(*h.photo);
                p.addBindValue(h.id);
            }
            if (!p.exec()) {
                qWarning() << p.lastError().text();
                return false;
            }
        }
        for (const QString &t : times)
            if (!addTime(h.id, t))
                return false;
        return true;
    }

    bool addTime(const QString &id, const QString &time)
    {
        QSqlQuery q(db());
        q.prepare(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"));
        q.addBindValue(id);
        q.addBindValue(time);
        if (!q.exec()) {
            qWarning() << q.lastError().text();
            return false;
        }
        return true;
    }

    static qint64 count(QSqlDatabase d, const QString &table)
    {
        QSqlQuery q(d);
        if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table) || !q.next())
            return -1;
        return q.value(0).toLongLong();
    }

    // A valid-looking ID number made from `n` (the check digit is not checked here).
    static QString idNumber(int n) { return QStringLiteral("11010119900101%1").arg(n, 4, 10, QLatin1Char('0')); }

private:
    static inline int s_count = 0;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CardDatabase> m_db;
    bool m_ok = false;
};

// Opens the database file at `path` on its own connection for the test's checks.
class FileConnection {
public:
    explicit FileConnection(const QString &path, bool readOnly = true)
        : m_name(QStringLiteral("check-%1").arg(++s_count))
    {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        d.setDatabaseName(path);
        if (readOnly)
            d.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        m_ok = d.open();
    }
    ~FileConnection()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool ok() const { return m_ok; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

private:
    static inline int s_count = 0;
    QString m_name;
    bool m_ok = false;
};
