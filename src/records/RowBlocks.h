#pragma once

#include <QSqlDatabase>
#include <QStringList>

// Blocks of row keys: citizenBlock holds, for each block of kRows row keys (rowid / kRows), how
// many holder rows it holds, kept by triggers on both engines and built again by the clearing.
// A far jump in the stored order sums whole blocks to find the one that holds the row, then
// steps through at most one block, so that its cost does not grow with the rows before it.
namespace RowBlocks {

constexpr qint64 kRows = 4096;

// The file's table and triggers, the table built from citizen; inside the caller's transaction.
QStringList sqliteSchema();

// True when the file lacks the table or one of its triggers (names lower-cased).
bool missingIn(const QStringList &tables, const QStringList &triggers);

// The statements that count the blocks afresh from citizen (after the clearing, or VACUUM,
// which may number the rows anew); `schema` is "" or a schema name with its dot ("main.").
QStringList rebuild(const QString &schema = {});

// The shared store's table, trigger function and trigger, each made when missing.
QStringList postgresSchema();

// The block holding the stored order's row `position` (0 for the first): its first row key and
// the row's place in it. False without the blocks or past the last row.
bool find(QSqlDatabase db, qint64 position, qint64 *firstKey, qint64 *inBlock);

} // namespace RowBlocks
