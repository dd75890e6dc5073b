/*
 * Converts region names to and from the scrambled hexadecimal form stored in AllID, and keeps a
 * table from division code to stored name. Scrambling encodes the name as GBK, XORs each byte with
 * the code's key and writes two upper-case hex digits per byte. Decoding reverses those steps, so
 * both sides must derive the key from the same code text. The table keeps the scrambled form and
 * decodes only when name() is asked.
 */
#include "RegionName.h"

#include "Cp936.h"

#include <QList>
#include <QPair>

int RegionKey(qint64 code)
{
    // Reduced first: the product of a long code would overflow.
    qint64 r = ((code % 127) * 37 + 91) % 127;
    // C++ % keeps the sign of the dividend, so a negative remainder is moved into 0..126. Example:
    // code 123456 gives 123456 mod 127 = 12, then 12 * 37 + 91 = 535, and 535 mod 127 = 27, so the
    // key is 28.
    if (r < 0)
        r += 127;
    return int(1 + r);
}

namespace {

qint64 codeValue(const QString &code)
{
    bool ok = false;
    const qint64 v = code.toLongLong(&ok);
    // Code text that is not a whole number counts as 0, giving key 1 + 91 = 92, so scrambling and
    // decoding still agree for it.
    return ok ? v : 0;
}

int hexValue(QChar c)
{
    // A character up to '9' counts as its digit, any other as a letter from 'A'.
    const int u = c.unicode();
    return u <= '9' ? u - '0' : u - 'A' + 10;
}

} // namespace

QString ScrambleRegionName(const QString &code, const QString &name)
{
    const int key = RegionKey(codeValue(code));
    const QByteArray bytes = Cp936::encode(name);
    QString out;
    out.reserve(bytes.size() * 2);
    static const char digits[] = "0123456789ABCDEF";
    for (char ch : bytes) {
        const int b = (static_cast<unsigned char>(ch) ^ key) & 0xFF;
        out += QLatin1Char(digits[b >> 4]);
        out += QLatin1Char(digits[b & 0x0F]);
    }
    return out;
}

QString DecodeRegionName(const QString &code, const QString &stored)
{
    const int key = RegionKey(codeValue(code));
    const QString s = Cp936::trimControl(stored);
    QByteArray bytes;
    bytes.reserve(s.size() / 2);
    for (qsizetype i = 0; i + 1 < s.size(); i += 2) {
        const int b = (16 * hexValue(s.at(i)) + hexValue(s.at(i + 1))) & 0xFF;
        bytes.append(char((b ^ key) & 0xFF));
    }
    return Cp936::decode(bytes);
}

void RegionTable::insert(const QString &code, const QString &stored)
{
    if (!rows_.contains(code))
        rows_.insert(code, stored);
}

QString RegionTable::name(const QString &code) const
{
    const auto it = rows_.constFind(code);
    return it == rows_.cend() ? QString() : DecodeRegionName(code, *it);
}

QList<QPair<QString, QString>> RegionTable::parseCsv(const QByteArray &csvUtf8, int *skipped)
{
    QList<QPair<QString, QString>> rows;
    int bad = 0;
    const QString text = QString::fromUtf8(csvUtf8);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Trimming each line also accepts "\r\n" endings; blank lines are neither kept nor counted
        // in skipped.
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty())
            continue;
        if (i == 0 && line.startsWith(QLatin1String("code,")))
            continue;
        const qsizetype comma = line.indexOf(QLatin1Char(','));
        const QString code = comma < 0 ? line : line.left(comma).trimmed();
        const QString name = comma < 0 ? QString() : line.mid(comma + 1).trimmed();
        bool digits = code.size() == 6;
        for (QChar c : code)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!digits || name.isEmpty()) {
            ++bad;
            continue;
        }
        rows.append({code, name});
    }
    if (skipped)
        *skipped = bad;
    return rows;
}

RegionTable RegionTable::fromCsv(const QByteArray &csvUtf8, int *skipped)
{
    RegionTable table;
    // A later row whose code is already present is dropped by insert and is not counted in
    // skipped.
    for (const auto &[code, name] : parseCsv(csvUtf8, skipped))
        table.insert(code, ScrambleRegionName(code, name));
    return table;
}
