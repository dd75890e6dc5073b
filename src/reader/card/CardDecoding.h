#pragma once

#include "CardInfo.h"

#include <QByteArray>
#include <QDate>
#include <QString>

#include <array>
#include <optional>

// Taking the card's base message apart, and the code tables of the card.
namespace CardDecoding {

constexpr int TextBytes = 256;
constexpr int PhotoBytes = 1024;
constexpr int RawFileBytes = TextBytes + PhotoBytes;
constexpr int NewAddressBytes = 70;

// Fills slots 1–9 from the text part (`length` bytes, at most 256 used; fields beyond
// the length are empty). Dates stay "yyyymmdd" as read. Returns true when any of the
// nine is empty.
bool decodeBaseText(const unsigned char *text, int length, CardInfo &info);

// The card type character at byte 248 of a whole text part (`length` 256); a null QChar for
// a blank or NUL there, and for a shorter text part (which counts as empty).
QChar typeCharacter(const unsigned char *text, int length);
// The kind a type character names; none for a layout the station does not know.
std::optional<CardKind> kindOf(QChar type);

// Takes a text part of `kind` apart into `info`: the slots as the resident card's (dates
// stay "yyyymmdd") and the fields of its own kind, each trimmed and converted as the resident
// card's are. Returns true when a field the kind always carries is empty: a foreigner's card
// may lack a Chinese name, and a residence permit has no nationality.
bool decodeText(const unsigned char *text, int length, CardKind kind, CardInfo &info);

// The region a residence permit's number names by its first six digits: 810000 Hong Kong,
// 820000 Macao, 830000 Taiwan; empty for any other code.
QString permitRegionName(const QString &code);

// "yyyymmdd" → "yyyy-mm-dd", cut at fixed positions without any check.
QString rewriteDate(const QString &yyyymmdd);
// "yyyy-mm-dd" → "yyyy年mm月dd日" as the window shows the birth date.
QString windowBirthDate(const QString &isoDate);
// "1" 男, "2" 女, anything else empty.
QString sexText(const QString &code);
// Upper-case hexadecimal, two digits a byte, no separators.
QString hexText(const unsigned char *bytes, int count);
// The newest address: 35 UCS-2 characters, converted and trimmed.
QString newAddressText(const unsigned char *bytes70);

// The nationality names by the card's two-digit code, slots 1 to 100.
class NationTable {
public:
    NationTable();
    // The name for a trimmed code; `invalid` is set when the code is not a number in 1–100.
    QString lookup(const QString &code, bool *invalid) const;
    const QString &name(int number) const { return m_names.at(number - 1); }

private:
    std::array<QString, 100> m_names;
};

// The raw card file's name for an ID number, or an empty string when the number is
// neither digits with an optional final X nor a foreigner's card number (three capital
// letters and twelve digits): anything else must not name a file.
QString rawFileName(const QString &idNumber);

// Validity: whether the card counts as expired today. `ok` is cleared when a date
// does not parse; the check is then skipped.
bool isExpired(const QDate &today, const QString &begin, const QString &end, bool *ok);

} // namespace CardDecoding
