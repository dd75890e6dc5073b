// The CSV file: code page 936 text, one holder a line.
#include "RecordExportFormats.h"

#include "Cp936.h"

#include <QIODevice>

#include <cstring>
#include <iconv.h>

namespace RecordExport {
namespace {

// Bytes of each character of the Basic Multilingual Plane: code page 936 where it has
// the character (with the user-defined areas), else its GB18030 four-byte form.
class TextTable {
public:
    // Built once (see textTable()) as 65,536 entries, each a length and up to four bytes. ASCII
    // maps to itself and surrogates stay empty. Every other unit tries the user-defined areas,
    // then code page 936, then GB18030. An entry that none of them fills keeps length 0 and is
    // later written as '?'.
    TextTable()
    {
        // Each descriptor converts one UTF-16LE code unit at a time. One that iconv cannot open is
        // (iconv_t)-1, which convert() refuses and the close loop below skips.
        iconv_t cp936 = iconv_open("CP936", "UTF-16LE");
        iconv_t gb18030 = iconv_open("GB18030", "UTF-16LE");
        for (int u = 0; u < 0x10000; ++u) {
            Entry &e = m_entries[u];
            if (u < 0x80) {
                e.length = 1;
                e.bytes[0] = char(u);
                continue;
            }
            if (u >= 0xD800 && u <= 0xDFFF)
                continue; // surrogates: in pairs only
            // Looked up before iconv, so the user-defined areas' own mapping is used even where
            // the library would give other bytes.
            const QByteArray user = Cp936::unicodeToUserDefined(char16_t(u));
            if (!user.isEmpty()) {
                e.length = quint8(user.size());
                memcpy(e.bytes, user.constData(), size_t(user.size()));
                continue;
            }
            if (!convert(cp936, char16_t(u), &e))
                convert(gb18030, char16_t(u), &e);
        }
        for (iconv_t cd : {cp936, gb18030})
            if (cd != reinterpret_cast<iconv_t>(-1))
                iconv_close(cd);
    }

    // Both appends make room once and write through a pointer: a million rows make some
    // hundred million characters, and a call into QByteArray for each would cost more than
    // the rest of the export.
    void append(QByteArray &out, QStringView text) const
    {
        const qsizetype n = text.size();
        const qsizetype start = out.size();
        // Sized for the worst case and cut back at the end. For example, "a" plus one CJK unit is
        // resized to 8 bytes and ends at 1 byte plus that character's length.
        out.resize(start + 4 * n); // no character takes more than four bytes
        char *d = out.data() + start;
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = text[i].unicode();
            if (c < 0x80) {
                *d++ = char(c);
                continue;
            }
            // A valid pair consumes both units and yields one four-byte GB18030 form. A high
            // surrogate at the end of the text, or one not followed by a low surrogate, falls
            // through to the table, whose empty entry gives '?'.
            if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
                d = putSupplementary(d, QChar::surrogateToUcs4(c, text[i + 1].unicode()));
                ++i;
                continue;
            }
            d = put(d, m_entries[c]); // a lone surrogate is no character: '?'
        }
        out.truncate(d - out.constData());
    }

    // The same for UTF-8 text (as the engine keeps it).
    void appendUtf8(QByteArray &out, const char *p, int n) const
    {
        const qsizetype start = out.size();
        // A UTF-8 sequence of k bytes never yields more than 2k output bytes, so the output is
        // sized at twice the input.
        out.resize(start + 2 * qsizetype(n)); // two UTF-8 bytes may become a four-byte form
        char *d = out.data() + start;
        for (int i = 0; i < n;) {
            const auto b = quint8(p[i]);
            if (b < 0x80) {
                *d++ = char(b);
                ++i;
                continue;
            }
            // The lead byte decides the length: 110xxxxx has one continuation byte, 1110xxxx two,
            // 11110xxx three. A stray continuation byte or any other lead becomes one '?', and the
            // scan moves on by one byte.
            char32_t cp = 0;
            int extra = 0;
            if ((b & 0xE0) == 0xC0) {
                cp = b & 0x1F;
                extra = 1;
            } else if ((b & 0xF0) == 0xE0) {
                cp = b & 0x0F;
                extra = 2;
            } else if ((b & 0xF8) == 0xF0) {
                cp = b & 0x07;
                extra = 3;
            } else {
                *d++ = '?';
                ++i;
                continue;
            }
            // A sequence running past the end writes one '?' and ends the text. Only the low six
            // bits of each following byte are taken.
            if (i + extra > n - 1) { // cut short
                *d++ = '?';
                break;
            }
            for (int k = 1; k <= extra; ++k)
                cp = (cp << 6) | (quint8(p[i + k]) & 0x3F);
            i += extra + 1;
            // For example, F0 9F 98 80 decodes to cp 0x1F600, which goes to putSupplementary. A
            // code point below 0x10000 uses its table entry, so a decoded surrogate gives '?'.
            if (cp >= 0x10000)
                d = putSupplementary(d, cp);
            else
                d = put(d, m_entries[cp]);
        }
        out.truncate(d - out.constData());
    }

private:
    struct Entry {
        quint8 length = 0;
        char bytes[4] = {};
    };

    // Converts one code unit, then resets the descriptor so the next unit starts from a clean
    // state. The length is the number of bytes produced, or 0 when the character is refused or
    // only partly taken.
    static bool convert(iconv_t cd, char16_t u, Entry *e)
    {
        if (cd == reinterpret_cast<iconv_t>(-1))
            return false;
        char16_t unit = u;
        char *in = reinterpret_cast<char *>(&unit);
        size_t inLeft = 2;
        char *o = e->bytes;
        size_t outLeft = sizeof e->bytes;
        const bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != size_t(-1) && inLeft == 0;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        e->length = ok ? quint8(o - e->bytes) : 0;
        return ok;
    }

    // An empty entry (an unmapped unit or a surrogate) writes a single '?'.
    static char *put(char *d, const Entry &e)
    {
        if (!e.length) {
            *d++ = '?';
            return d;
        }
        for (int k = 0; k < e.length; ++k)
            *d++ = e.bytes[k];
        return d;
    }

    // GB18030 gives the planes beyond the first four bytes each, counted on from 90 30 81 30.
    static char *putSupplementary(char *d, char32_t cp)
    {
        // Worked values: U+10000 gives index 0 and 90 30 81 30; U+10001 gives 90 30 81 31; U+1000A
        // carries into the third byte, giving 90 30 82 30.
        quint32 index = cp - 0x10000;
        const char b4 = char(0x30 + index % 10);
        index /= 10;
        const char b3 = char(0x81 + index % 126);
        index /= 126;
        const char b2 = char(0x30 + index % 10);
        index /= 10;
        const char b1 = char(0x90 + index);
        *d++ = b1;
        *d++ = b2;
        *d++ = b3;
        *d++ = b4;
        return d;
    }

    std::array<Entry, 0x10000> m_entries;
};

const TextTable &textTable()
{
    // Made on first use. A function-local static is initialized once even under concurrent first
    // calls, so every export shares one table.
    static const TextTable table;
    return table;
}

bool needsQuotes(QStringView value)
{
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u == u',' || u == u'"' || u == u'\r' || u == u'\n')
            return true;
    }
    return false;
}

} // namespace

void appendCsvText(QByteArray &out, QStringView text)
{
    textTable().append(out, text);
}

void appendCsvUtf8(QByteArray &out, const char *utf8, int size)
{
    textTable().appendUtf8(out, utf8, size);
}

// Appends one field; `prefix` (the ID number's apostrophe) belongs to the field.
void appendCsvField(QByteArray &line, QStringView value, QStringView prefix)
{
    // Unquoted, the prefix and value go straight into the line. Quoted, the prefix goes inside the
    // quotes with the value, so the prefix ' and the value a,b give "'a,b".
    if (!needsQuotes(value)) {
        textTable().append(line, prefix);
        textTable().append(line, value);
        return;
    }
    textTable().append(line, csvField(prefix.toString() + value.toString()));
}

QString csvField(const QString &value)
{
    // For example, say "hi" becomes "say ""hi""". A value without a comma, quote, CR or LF comes
    // back unchanged.
    if (!needsQuotes(value))
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray encodeText(QStringView text)
{
    QByteArray out;
    // A guess for mostly two-byte text; append() grows the array to whatever it needs anyway.
    out.reserve(text.size() * 2);
    textTable().append(out, text);
    return out;
}

bool writeCsv(Rows &source, int columns, QIODevice *out, WorkProgress *progress, qint64 *rows)
{
    QByteArray buffer;
    buffer.reserve(1 << 17);
    for (int i = 0; i < columns; ++i) {
        if (i)
            buffer.append(',');
        // The header names are UTF-8 literals and are written in the same code page as the rows.
        textTable().append(buffer, QString::fromUtf8(kColumns[size_t(i)].csvHeader));
    }
    buffer.append("\r\n");
    qint64 count = 0;
    bool going = true;
    while (going && source.next()) {
        // The first column (the ID number) always gets the apostrophe prefix. A null column leaves
        // only its comma, giving an empty field.
        source.appendCsv(buffer, 0, u"'");
        for (int i = 1; i < columns; ++i) {
            buffer.append(',');
            if (!source.isNull(i))
                source.appendCsv(buffer, i);
        }
        buffer.append("\r\n");
        ++count;
        // Written out in pieces once past 64 KiB. A failed write stops the loop, and so does a
        // cancel seen by stepProgress.
        if (buffer.size() > (1 << 16)) {
            going = writeAll(out, buffer);
            buffer.clear();
        }
        going = going && stepProgress(progress, count);
    }
    *rows = count;
    // On a stop the rest of the buffer is not written, and *rows still holds the number of rows
    // read so far.
    if (!going || !source.error().isEmpty())
        return false;
    return writeAll(out, buffer);
}

} // namespace RecordExport
