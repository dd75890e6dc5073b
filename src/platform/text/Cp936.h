#pragma once

#include <QByteArray>
#include <QString>

// Code page 936 (GBK) conversion, including the GBK user-defined areas that
// glibc's iconv leaves unmapped (the card's nationality 60 needs F8DC).
namespace Cp936 {

// Characters that code page 936 cannot hold become '?'.
QByteArray encode(const QString &text);
// Byte sequences that are not code page 936 become U+FFFD.
QString decode(const QByteArray &bytes);

// Maps a user-defined double byte (lead, trail) to its private-use character; 0 if outside the areas.
char16_t userDefinedToUnicode(unsigned char lead, unsigned char trail);
// The reverse: the double byte for a private-use character, or an empty array.
QByteArray unicodeToUserDefined(char16_t ch);

// Card text: `units` UCS-2 little-endian code units turned into code page 936
// text (as the station keeps it) and trimmed of leading and trailing characters
// whose code is 32 or less.
QString fromCardUcs2(const char *data, int units);

// Removes leading and trailing characters whose code is 32 or less.
QString trimControl(const QString &text);

} // namespace Cp936
