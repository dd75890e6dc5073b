#pragma once

#include <QSqlDatabase>
#include <QString>

struct sqlite3;

// Database files in a folder other accounts may write. The engine opens them without
// following a symbolic link at the database's own name (a link there would lead the
// station's writes into the file it points to); links in the folders above it are followed.
// The engine's journal, write-ahead log and shared index beside the file are never opened
// through a link either.
namespace DatabaseFile {

// Points `db`, a QSQLITE connection not yet open, at the file `path`, with the driver's
// connect `options` ("QSQLITE_BUSY_TIMEOUT=5000;..."). Opening a link then fails with the
// engine's "unable to open database file".
void setFile(QSqlDatabase db, const QString &path, const QString &options = {});

// The engine's file layer that refuses such a link, by name, for sqlite3_open_v2.
const char *noFollowVfs();

// The first of `path` and its engine work files (-journal, -wal, -shm) that is a symbolic
// link, or an empty string. For a clear message only: the engine refuses them itself.
QString linkAmong(const QString &path);

// The SQLite handle behind `db`, when Qt's SQLite driver is the one in use; else null.
sqlite3 *engineHandle(const QSqlDatabase &db);

} // namespace DatabaseFile
