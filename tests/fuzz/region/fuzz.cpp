// The region table: the scrambled names as stored in the card database, and the region CSV
// the database is made from.
//
// Input: the first line is a division code, the rest is a stored name for it; the whole input
// is also read as a region CSV.

#include "FuzzTarget.h"

#include "RegionName.h"

#include <QByteArray>
#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype newline = bytes.indexOf('\n');
    const QString code = QString::fromUtf8(newline < 0 ? bytes : bytes.left(newline));
    const QString stored = QString::fromUtf8(newline < 0 ? QByteArray() : bytes.mid(newline + 1));
    DecodeRegionName(code, stored);
    const QString scrambled = ScrambleRegionName(code, stored);
    DecodeRegionName(code, scrambled);

    int skipped = -1;
    const auto rows = RegionTable::parseCsv(bytes, &skipped);
    FUZZ_CHECK(skipped >= 0);
    const RegionTable table = RegionTable::fromCsv(bytes);
    FUZZ_CHECK(table.size() <= rows.size());
    for (const auto &row : rows) {
        FUZZ_CHECK(table.contains(row.first));
        table.name(row.first);
    }
    return 0;
}
