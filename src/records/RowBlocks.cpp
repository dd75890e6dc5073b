/*
 * Supplies the statements that create and maintain citizenBlock, a count of citizen rows per block
 * of rowid / 4096, for the SQLite file and for the PostgreSQL store. It also finds which block
 * holds a given position in rowid order. The caller runs the statement lists. find() only reads
 * the counts, so it relies on the triggers having kept them current since the last rebuild.
 */
#include "RowBlocks.h"

#include <QSqlQuery>
#include <QVariant>

namespace {

// A holder stored again is a delete and an insert in the file; on the server an update that
// gives the row a new key.
const char *const kSqlite[] = {
    "DROP TRIGGER IF EXISTS citizen_block_insert",
    "DROP TRIGGER IF EXISTS citizen_block_delete",
    "DROP TABLE IF EXISTS citizenBlock",
    "CREATE TABLE citizenBlock (b INTEGER PRIMARY KEY, n INTEGER NOT NULL)",
    "INSERT INTO citizenBlock (b, n) SELECT rowid / 4096, COUNT(*) FROM citizen GROUP BY 1",
    "CREATE TRIGGER citizen_block_insert AFTER INSERT ON citizen BEGIN"
    " INSERT INTO citizenBlock (b, n) VALUES (NEW.rowid / 4096, 1) ON CONFLICT (b) DO UPDATE SET n = n + 1; END",
    "CREATE TRIGGER citizen_block_delete AFTER DELETE ON citizen BEGIN"
    " UPDATE citizenBlock SET n = n - 1 WHERE b = OLD.rowid / 4096; END",
};

// The table and its counts are made only when missing or empty, so opening again keeps the
// existing counts. One row-level function serves insert, delete and a changed rowid; an update
// takes one from the old block and adds one to the new.
const char *const kPostgres[] = {
    "CREATE TABLE IF NOT EXISTS citizenBlock (b BIGINT PRIMARY KEY, n BIGINT NOT NULL)",
    "INSERT INTO citizenBlock (b, n) SELECT rowid / 4096, COUNT(*) FROM citizen"
    " WHERE NOT EXISTS (SELECT 1 FROM citizenBlock) GROUP BY 1",
    "CREATE OR REPLACE FUNCTION zvid_citizen_block() RETURNS trigger LANGUAGE plpgsql AS $$\n"
    "BEGIN\n"
    "  IF TG_OP <> 'INSERT' THEN UPDATE citizenBlock SET n = n - 1 WHERE b = OLD.rowid / 4096; END IF;\n"
    "  IF TG_OP <> 'DELETE' THEN\n"
    "    INSERT INTO citizenBlock (b, n) VALUES (NEW.rowid / 4096, 1)\n"
    "    ON CONFLICT (b) DO UPDATE SET n = citizenBlock.n + 1;\n"
    "  END IF;\n"
    "  RETURN NULL;\n"
    "END $$",
    "CREATE OR REPLACE TRIGGER citizen_block AFTER INSERT OR DELETE OR UPDATE OF rowid ON citizen"
    " FOR EACH ROW EXECUTE FUNCTION zvid_citizen_block()",
};

QStringList toList(const auto &statements)
{
    QStringList out;
    for (const char *sql : statements)
        out << QLatin1String(sql);
    return out;
}

} // namespace

namespace RowBlocks {

static_assert(kRows == 4096, "the statements above divide by 4096");

QStringList sqliteSchema() { return toList(kSqlite); }

// Checks only the SQLite trigger names; callers must pass lower-cased names.
bool missingIn(const QStringList &tables, const QStringList &triggers)
{
    return !tables.contains(QLatin1String("citizenblock"))
        || !triggers.contains(QLatin1String("citizen_block_insert"))
        || !triggers.contains(QLatin1String("citizen_block_delete"));
}

QStringList rebuild(const QString &schema)
{
    return {QStringLiteral("DELETE FROM %1citizenBlock").arg(schema),
            QStringLiteral("INSERT INTO %1citizenBlock (b, n) SELECT rowid / 4096, COUNT(*) FROM %1citizen GROUP BY 1")
                .arg(schema)};
}

QStringList postgresSchema() { return toList(kPostgres); }

bool find(QSqlDatabase db, qint64 position, qint64 *firstKey, qint64 *inBlock)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT b, n FROM citizenBlock WHERE n > 0 ORDER BY b")))
        return false; // a file without the blocks
    qint64 before = 0;
    while (q.next()) {
        const qint64 n = q.value(1).toLongLong();
        // Blocks emptied by deletions keep n = 0 and are skipped by the query. Example: block 0
        // has n 4000 and block 1 has n 4096. Position 4500 passes block 0, so before becomes 4000,
        // and it stops in block 1 with first key 4096 and place 500.
        if (position < before + n) {
            *firstKey = q.value(0).toLongLong() * kRows;
            *inBlock = position - before;
            return true;
        }
        before += n;
    }
    return false;
}

} // namespace RowBlocks
