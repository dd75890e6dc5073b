// The card's text part as the reader hands it over: the fields of every card kind, the type
// character, nationality, sex, dates and their checks, the ID number check with the region
// table, the raw card file's name, the newest address.
//
// Input: the text part (any length; the station passes what the reader announced, at most
// 256 bytes are used); when it holds at least 70 bytes, its first 70 are also taken as a
// newest address.

#include "FuzzTarget.h"

#include "CardDecoding.h"
#include "IdNumberCheck.h"
#include "RegionName.h"

#include <QCoreApplication>
#include <QDate>

#include <memory>

namespace {

const CardDecoding::NationTable &nations()
{
    static const CardDecoding::NationTable table;
    return table;
}

const RegionTable &regions()
{
    static const RegionTable table = RegionTable::fromCsv(QByteArray(
        "code,name\n110000,北京市\n110101,东城区\n810000,香港特别行政区\n820000,澳门特别行政区\n"));
    return table;
}

void checkFields(const CardInfo &info)
{
    const QDate today(2026, 12, 16);
    bool invalid = false;
    nations().lookup(info[CardInfo::Nation].trimmed(), &invalid);
    CardDecoding::sexText(info[CardInfo::Sex]);
    const QString birth = CardDecoding::rewriteDate(info[CardInfo::Birth]);
    CardDecoding::windowBirthDate(birth);
    bool ok = true;
    CardDecoding::isExpired(today, CardDecoding::rewriteDate(info[CardInfo::ValidFrom]),
                            CardDecoding::rewriteDate(info[CardInfo::ValidTo]), &ok);
    const QString number = info[CardInfo::IdNumber];
    const QString file = CardDecoding::rawFileName(number);
    // A name that could leave the Data folder must never come back.
    FUZZ_CHECK(!file.contains(QLatin1Char('/')) && !file.contains(QLatin1String("..")));
    CardDecoding::permitRegionName(number.left(6));
    const QString result = CheckIDNumber(number, today);
    IDCheckMessage(number, result);
    IDCheckText(number, regions(), today);
    ComposeRegionText(number, regions());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 4096)
        return 0;
    const auto *text = reinterpret_cast<const unsigned char *>(data);
    const int length = int(size);

    CardInfo base;
    CardDecoding::decodeBaseText(text, length, base);
    checkFields(base);

    const QChar type = CardDecoding::typeCharacter(text, length);
    if (const auto kind = CardDecoding::kindOf(type)) {
        CardInfo info;
        CardDecoding::decodeText(text, length, *kind, info);
        checkFields(info);
    }
    for (const CardKind kind : {CardKind::Resident, CardKind::Foreigner, CardKind::Permit}) {
        CardInfo info;
        CardDecoding::decodeText(text, length, kind, info);
        checkFields(info);
    }
    if (size >= CardDecoding::NewAddressBytes) {
        // A buffer of exactly 70 bytes: the address must not be read past.
        std::unique_ptr<unsigned char[]> address(new unsigned char[CardDecoding::NewAddressBytes]);
        std::memcpy(address.get(), data, CardDecoding::NewAddressBytes);
        CardDecoding::newAddressText(address.get());
    }
    CardDecoding::hexText(text, std::min(length, 16));
    return 0;
}
