#pragma once

// A database on the test server and a station's SQLite file, open side by side as the
// connections "pg" and "lite", for tests that store the same reads into both through the
// station's own store and compare what each gives back.

#include "CardDatabase.h"
#include "CardStore.h"
#include "PgTestServer.h"

#include <QDir>
#include <QList>
#include <QSqlDatabase>
#include <QSqlError>

#include <optional>

class SideBySideStores {
public:
    // One read to store: the card's fields and its photo, if it has one.
    struct Read {
        StoreInput input;
        std::optional<QByteArray> photo;
    };

    SideBySideStores() = default;
    ~SideBySideStores() { close(); }
    SideBySideStores(const SideBySideStores &) = delete;
    SideBySideStores &operator=(const SideBySideStores &) = delete;

    static QSqlDatabase pg() { return QSqlDatabase::database(QStringLiteral("pg"), false); }
    static QSqlDatabase lite() { return QSqlDatabase::database(QStringLiteral("lite"), false); }

    // Makes `database` on the running `server` and "zvid.mdb" in `folder`, opens both and stores
    // `reads` into each in turn. An error text, empty on success.
    QString open(PgTestServer &server, const QString &database, const QDir &folder, const QList<Read> &reads)
    {
        if (!server.createDatabase(database))
            return server.error();
        QSqlDatabase p = server.addConnection(database, QStringLiteral("pg"));
        if (!p.open())
            return p.lastError().text();
        QSqlDatabase l = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lite"));
        l.setDatabaseName(folder.filePath(QStringLiteral("zvid.mdb")));
        if (!l.open())
            return l.lastError().text();
        for (QSqlDatabase db : {p, l}) {
            bool allIdCreated = false;
            QString error;
            if (!CardDatabase::ensureSchema(db, &allIdCreated, &error))
                return error;
            CardStore store(db);
            for (const Read &read : reads) {
                const StoreResult r = store.store(read.input, read.photo ? &*read.photo : nullptr);
                if (!r.error.isEmpty())
                    return QStringLiteral("%1 (%2)").arg(r.error, read.input.idNumber);
            }
        }
        return {};
    }

    void close()
    {
        for (const QString &name : {QStringLiteral("pg"), QStringLiteral("lite")}) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    }
};
