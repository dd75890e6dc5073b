#pragma once

#include <QString>

// Country and region names by their three-letter code (ISO 3166-1 alpha-3, which the
// foreigner's card uses), in Chinese as Debian's iso-codes translates them.
namespace CountryNames {

// The Chinese name for `code` (upper-case, as the card writes it); the code itself when the
// table does not know it.
QString name(const QString &code);
// Whether the table knows `code`.
bool contains(const QString &code);
// How many codes the table holds.
int count();

} // namespace CountryNames
