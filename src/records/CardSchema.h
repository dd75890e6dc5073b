#pragma once

#include "RegionName.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlError>

// The card database's tables, indexes, counters and triggers on both engines, made or brought
// up to date on open, and the region table in them; CardDatabase's own work.
namespace CardSchema {

// Whatever is missing, in one transaction (see CardDatabase::ensureSchema).
bool ensure(QSqlDatabase db, bool *allIdCreated, QSqlError *error);

// AllID filled from a region CSV, in one transaction.
bool fillRegions(QSqlDatabase db, const QByteArray &regionsCsv, QSqlError *error);

// The region table (first row of a code wins); `error` set when the rows ended early.
RegionTable loadRegions(QSqlDatabase db, QSqlError *error);

void rollback(QSqlDatabase db);

} // namespace CardSchema
