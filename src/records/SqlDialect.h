#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// The two engines the records live in: the SQLite file of one station, and a PostgreSQL
// server that several stations share. Statements both understand are written once where they
// are used; the ones that differ stand here side by side, one member per purpose.
//
// On PostgreSQL the ID number is kept upper-cased (a unique index on upper(IDCardNum) makes a
// holder one row whatever the case of a trailing "x"), text columns carry no length (the
// engine would enforce it, the SQLite file never did), and a verification time is unique per
// ID number, time and station, so that a read sent twice lands once.
struct SqlDialect {
    enum class Engine { SQLite, PostgreSQL };

    Engine engine;
    // Starts the transaction of one store. SQLite takes the write lock at once, so that
    // another connection writing in between is waited for instead of failing half-way.
    QString beginStore;
    // Adds one verification time: ID number, time text, station. On PostgreSQL a time already
    // there is left alone.
    QString insertTime;
    // The region table in its stored order.
    QString regionsInOrder;

    static const SqlDialect &of(const QSqlDatabase &db);
    static const SqlDialect &sqlite();
    static const SqlDialect &postgresql();
    static bool isPostgreSql(const QSqlDatabase &db);

    // Both engines: replaces a holder's photo (ID number, bytes).
    static QString upsertPhoto();
    // Both engines: the indexes of the records window's sort columns.
    static QStringList browseIndexes();
    // PostgreSQL only: the row key the holder list continues its windows from, a column named
    // as SQLite's own row key (so the list's statements are one text for both), numbered in
    // the order holders are first stored; and each sort column's index with that key, so that
    // counting off rows to a window reads the index alone; then the blocks of row keys (RowBlocks).
    static QStringList postgresBrowseKeys();
    // Both engines: latest verification time per ID number; the holders with it and the photo.
    static QString checkOneView();
    static QString seekOutView();

    // PostgreSQL only: the holder's row written or replaced in one statement, keyed by the
    // upper-cased number: ID number, the nine card columns, CardType, EnglishName,
    // CountryCode, PassNumber, IssueCount.
    static QString upsertHolder();
    // PostgreSQL only: every table, index, counter and view, each made only when missing.
    static QStringList postgresSchema();
    // PostgreSQL only: the tables and views a usable shared store has (lower case, as the
    // server names them).
    static QStringList postgresObjects();
};
