/*
 * Converts text between UTF-16 and code page 936 bytes: it maps three user-defined byte areas to
 * consecutive private-use code points itself and hands everything else to iconv. encode and decode
 * walk their input one character at a time. ASCII passes straight through, an area hit is computed
 * by arithmetic, and anything else goes through the calling thread's iconv converter, which is
 * reset before each use and after each failure. fromCardUcs2 reads the card's little-endian UCS-2,
 * round-trips it through encode and decode so that whatever code page 936 cannot hold becomes '?',
 * and trims control characters at both ends.
 */
#include "Cp936.h"

#include <iconv.h>

#include <cerrno>

namespace Cp936 {
namespace {

// One rectangle of lead and trail bytes, numbered row by row into consecutive code points starting
// at base. For example, in the first area a row holds 94 trails (A1–FE), so AB A1 maps to 0xE000 +
// 1*94 + 0 = 0xE05E.
struct Area {
    unsigned char leadFirst, leadLast, trailFirst, trailLast;
    bool skip7F;
    char16_t base;
};

// AAA1–AFFE, F8A1–FEFE, A140–A7A0 (trail 7F is not a GBK trail byte).
constexpr Area kAreas[] = {
    {0xAA, 0xAF, 0xA1, 0xFE, false, 0xE000},
    {0xF8, 0xFE, 0xA1, 0xFE, false, 0xE234},
    {0xA1, 0xA7, 0x40, 0xA0, true, 0xE4C6},
};

int trailsPerRow(const Area &a)
{
    // For the third area this is 0xA0 - 0x40 + 1 = 97 trails, minus 7F, giving 96.
    return a.trailLast - a.trailFirst + 1 - (a.skip7F ? 1 : 0);
}

class Iconv {
public:
    Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (cd_ != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd_);
    }
    Iconv(const Iconv &) = delete;
    Iconv &operator=(const Iconv &) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Opening a converter costs more than converting a field, so each thread keeps one per
// direction, put back in its initial state for every use.
Iconv &converter(bool toCp936)
{
    thread_local Iconv encoder("CP936", "UTF-16LE");
    thread_local Iconv decoder("UTF-16LE", "CP936");
    Iconv &cd = toCp936 ? encoder : decoder;
    if (cd.ok())
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    return cd;
}

} // namespace

// Returns 0 for a pair outside every area and for trail 7F; decode reads 0 as "not user-defined".
// For example, A1 80 gives t = 0x40, dropped to 0x3F because it lies past 7F, so the result is
// 0xE4C6 + 0x3F = 0xE505.
char16_t userDefinedToUnicode(unsigned char lead, unsigned char trail)
{
    for (const Area &a : kAreas) {
        if (lead < a.leadFirst || lead > a.leadLast || trail < a.trailFirst || trail > a.trailLast)
            continue;
        if (a.skip7F && trail == 0x7F)
            return 0;
        int t = trail - a.trailFirst;
        if (a.skip7F && trail > 0x7F)
            --t;
        return char16_t(a.base + (lead - a.leadFirst) * trailsPerRow(a) + t);
    }
    return 0;
}

// Inverse of userDefinedToUnicode, empty when ch is in no area. For example, 0xE505 gives index 63
// and trail 0x40 + 63 = 0x7F, which is bumped past 7F to 0x80, with lead 0xA1.
QByteArray unicodeToUserDefined(char16_t ch)
{
    for (const Area &a : kAreas) {
        const int per = trailsPerRow(a);
        const int count = (a.leadLast - a.leadFirst + 1) * per;
        if (ch < a.base || ch >= a.base + count)
            continue;
        const int index = ch - a.base;
        int trail = a.trailFirst + index % per;
        if (a.skip7F && trail >= 0x7F)
            ++trail;
        QByteArray out;
        out.append(char(a.leadFirst + index / per));
        out.append(char(trail));
        return out;
    }
    return {};
}

QByteArray encode(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    Iconv &cd = converter(true);
    const char16_t *p = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const char16_t c = p[i];
        if (c < 0x80) {
            out.append(char(c));
            ++i;
            continue;
        }
        const QByteArray ud = unicodeToUserDefined(c);
        if (!ud.isEmpty()) {
            out.append(ud);
            ++i;
            continue;
        }
        // A surrogate pair goes to iconv as one character; a lone surrogate goes alone and ends up
        // as '?'.
        const int units = (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) ? 2 : 1;
        char buf[8];
        char *in = reinterpret_cast<char *>(const_cast<char16_t *>(p + i));
        size_t inLeft = size_t(units) * 2;
        char *o = buf;
        size_t outLeft = sizeof buf;
        if (cd.ok() && iconv(cd.get(), &in, &inLeft, &o, &outLeft) != size_t(-1) && inLeft == 0)
            out.append(buf, int(o - buf));
        else {
            // A failed conversion may leave iconv mid-sequence, so the converter is reset before
            // the next character.
            out.append('?');
            if (cd.ok())
                iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
        }
        i += units;
    }
    return out;
}

QString decode(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    Iconv &cd = converter(false);
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = b[i];
        if (c < 0x80) {
            out.append(QChar(c));
            ++i;
            continue;
        }
        // 0x80 and 0xFF are never lead bytes, and a lead in the last position has no trail; each
        // becomes U+FFFD and consumes a single byte.
        if (c == 0x80 || c == 0xFF || i + 1 >= n) {
            out.append(QChar(0xFFFD));
            ++i;
            continue;
        }
        const unsigned char t = b[i + 1];
        if (const char16_t u = userDefinedToUnicode(c, t)) {
            out.append(QChar(u));
            i += 2;
            continue;
        }
        char pair[2] = {char(c), char(t)};
        char16_t buf[4];
        char *in = pair;
        size_t inLeft = 2;
        char *o = reinterpret_cast<char *>(buf);
        size_t outLeft = sizeof buf;
        if (cd.ok() && iconv(cd.get(), &in, &inLeft, &o, &outLeft) != size_t(-1) && inLeft == 0) {
            out.append(QString::fromUtf16(buf, (reinterpret_cast<char16_t *>(o) - buf)));
            i += 2;
        } else {
            if (cd.ok())
                iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
            out.append(QChar(0xFFFD));
            ++i;
        }
    }
    return out;
}

QString trimControl(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    // Drops every code unit up to 32 (space, NUL padding, controls) at both ends; ones inside the
    // text stay.
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

QString fromCardUcs2(const char *data, int units)
{
    QString raw;
    raw.reserve(units);
    const auto *b = reinterpret_cast<const unsigned char *>(data);
    for (int i = 0; i < units; ++i)
        raw.append(QChar(char16_t(b[2 * i] | (b[2 * i + 1] << 8))));
    // The station keeps card text in code page 936: what it cannot hold becomes '?'.
    return trimControl(decode(encode(raw)));
}

} // namespace Cp936
