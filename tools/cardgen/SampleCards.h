#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

// Synthetic sample cards for the reader simulator and the tests. No real person's data.
//
// Writes `count` raw card files "<base>.id2" into `dir` (created when missing): 1280
// bytes each, the 256-byte text part (UCS-2 little-endian fields padded with spaces)
// followed by the 1024-byte photo part (a drawn portrait, JPEG 2000, zero-padded).
// Good cards are named "<running number>-<ID number>"; some also get a newest
// address in "<base>.addr" (UTF-8, one line). When `count` is 4 or more, the last
// three are deliberately faulty:
//   "bad-empty-name-<ID>"  name field all spaces
//   "bad-nation-00-<ID>"   nationality code "00"
//   "bad-check-<ID>"       wrong ID number check character
// The cards depend only on `count` and `today` (validity periods, some expired,
// are relative to it). Existing files of the same names are replaced.
// Returns how many cards were written; on a failure it stops and sets *error.
int makeSampleCards(const QString &dir, int count, QString *error, const QDate &today);

// The same relative to the current date.
int makeSampleCards(const QString &dir, int count, QString *error);

// Writes the sample cards of the other kinds into `dir`: foreigners' permanent residence
// identity cards (type "I": an English name, a three-letter country code, a 15-character
// card number; one without a Chinese name, one from a country code the tables do not
// know) and residence permits for Hong Kong, Macao and Taiwan residents (type "J": valid
// ID numbers of region 810000, 820000 and 830000, a pass number, the times issued), and
// one card of a newer layout (type "Y") that the station does not take apart. They are
// named "<after>I-<number>", "<after>J-<number>" and "<after>Y-<number>", where <after>
// is the running number of the resident card they follow in the deck's name order, so
// that stepping through the deck shows every kind early. Synthetic holders only.
// Returns how many cards were written; on a failure it stops and sets *error.
int makeOtherKindCards(const QString &dir, QString *error, const QDate &today);

// The 256-byte text part of one resident card for tests: `name`, `id` and the validity
// period as given, the other fields fixed (a synthetic Han holder born 1990-01-01 in
// Beijing), the bytes after the last field zero.
QByteArray residentCardText(const QString &name, const QString &id, const QDate &validFrom = QDate(2020, 1, 1),
                            const QDate &validTo = QDate(2040, 1, 1));

// ISO 7064 MOD 11-2 check character of the first 17 digits of an ID number
// ('0'-'9' or 'X'); a null QChar when `first17` is not 17 digits.
QChar idNumberCheckCharacter(const QString &first17);
