#pragma once

#include <QDate>
#include <QString>

class RegionTable;

// Check of a citizen ID number (GB 11643-1999, check character by ISO 7064
// MOD 11-2) and the region of first registration from its first six digits.

// Returns the completed 18-character number (the first 17 characters of the
// number, widened from 15 with "19" when needed, followed by the computed check
// character), or a one-character code: "0" bad length, "1" a non-digit among
// the 17 characters, "2" no valid birth date, "3" birth date on or before
// 1900-01-01 or after `today`.
QString CheckIDNumber(const QString &number, const QDate &today);
QString CheckIDNumber(const QString &number); // today = the local date

// The message appended after the region text: empty when the completed number
// equals `number`, otherwise a text starting with "----".
QString IDCheckMessage(const QString &number, const QString &result);

// The region of first registration: province, prefecture and county names for
// the first six characters of `number`, joined without separators. Empty when
// `number` has fewer than six characters or a non-digit among characters 3 to 6.
QString ComposeRegionText(const QString &number, const RegionTable &regions);

// Region text followed by the check message (what the main window's region line and the records
// window's status panel show after their captions).
QString IDCheckText(const QString &number, const RegionTable &regions, const QDate &today);

// What the main window does with its region line after a read.
struct IDNumberCheckView {
    bool show = false; // false: leave the region line as it is (empty number)
    QString text;      // the region line's new text (blue, word-wrapped)
};

IDNumberCheckView ShowIDNumberCheck(const QString &number, const RegionTable &regions,
                                    const QDate &today);

// The records window's status panel 0: caption followed by IDCheckText.
inline QString RegionStatusCaption() { return QStringLiteral("初次编号户口所在地："); }

// The hidden self-test button of the main window: checks a fixed sample
// number with a correct check character and returns the result, followed by
// "Error" when it differs from the sample (text for the status line).
QString IDNumberSelfTest(const QDate &today);
