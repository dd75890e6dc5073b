#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// Region names of the table AllID are kept scrambled: the GBK bytes of a name,
// each XOR-ed with a seven-bit key derived from the row's division code, written
// as upper-case hexadecimal pairs.

// The key of a division code (its six digits read as a decimal number):
//     key = 1 + (code * 37 + 91) mod 127
// so it lies in 1..127 (never 0: every name is really scrambled). The database
// maker and the reader both use this function; changing it makes every
// existing zvid.mdb unreadable.
int RegionKey(qint64 code);

// Scrambles `name` for the division `code` into the stored form of DQ.
QString ScrambleRegionName(const QString &code, const QString &name);

// De-scrambles one stored DQ value for the division `code`: blanks and control
// characters around `stored` are dropped, each complete pair of characters is
// one byte (a trailing odd character is ignored), the bytes are XOR-ed with
// the key and read as GBK text.
QString DecodeRegionName(const QString &code, const QString &stored);

// The region table as the lookups see it: division code -> stored DQ.
// The first row of a code wins, as a search from the top of AllID would find it.
class RegionTable {
public:
    void insert(const QString &code, const QString &stored);
    bool contains(const QString &code) const { return rows_.contains(code); }
    QString stored(const QString &code) const { return rows_.value(code); }
    // The decoded name of `code`, or an empty text when the table has no such row.
    QString name(const QString &code) const;
    int size() const { return int(rows_.size()); }
    bool isEmpty() const { return rows_.isEmpty(); }

    // Parses "code,name" lines (UTF-8, header line "code,name" optional) and
    // scrambles each name as the database maker does. Lines whose code is not
    // six digits are skipped; `skipped` counts them when given.
    static RegionTable fromCsv(const QByteArray &csvUtf8, int *skipped = nullptr);

    // The rows of a region CSV as (code, name) pairs in file order, same rules.
    static QList<QPair<QString, QString>> parseCsv(const QByteArray &csvUtf8, int *skipped = nullptr);

private:
    QHash<QString, QString> rows_;
};
