// Build step: writes the table of country names by three-letter code from Debian's
// iso-codes: the ISO 3166-1 list (JSON) and its Chinese translation (a gettext catalogue).
// Usage: zvid-countrygen ISO_3166-1.json iso_3166-1.mo OUTPUT.inc

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

namespace {

quint32 word(const QByteArray &bytes, qsizetype at, bool swapped)
{
    if (at < 0 || at + 4 > bytes.size())
        return 0;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData() + at);
    return swapped ? (quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | b[3])
                   : (quint32(b[3]) << 24 | quint32(b[2]) << 16 | quint32(b[1]) << 8 | b[0]);
}

// The catalogue's translations by original text; empty when the file is not a catalogue.
QHash<QString, QString> readCatalogue(const QByteArray &mo)
{
    QHash<QString, QString> out;
    bool swapped = false;
    if (word(mo, 0, false) == 0x950412deu)
        swapped = false;
    else if (word(mo, 0, true) == 0x950412deu)
        swapped = true;
    else
        return out;
    const quint32 count = word(mo, 8, swapped);
    const quint32 originals = word(mo, 12, swapped);
    const quint32 translations = word(mo, 16, swapped);
    auto text = [&](quint32 table, quint32 i) {
        const quint32 length = word(mo, table + 8 * i, swapped);
        const quint32 offset = word(mo, table + 8 * i + 4, swapped);
        if (qsizetype(offset) + qsizetype(length) > mo.size())
            return QString();
        return QString::fromUtf8(mo.constData() + offset, length);
    };
    for (quint32 i = 0; i < count; ++i) {
        const QString id = text(originals, i);
        const QString translated = text(translations, i).section(QChar(0), 0, 0);
        if (!id.isEmpty() && !translated.isEmpty())
            out.insert(id, translated);
    }
    return out;
}

QByteArray readFile(const char *path, bool *ok)
{
    QFile f(QString::fromLocal8Bit(path));
    *ok = f.open(QIODevice::ReadOnly);
    return *ok ? f.readAll() : QByteArray();
}

// A C++ string literal of `text`, every character outside ASCII as a universal name.
QString literal(const QString &text)
{
    QString out = QStringLiteral("u\"");
    for (const char32_t c : text.toUcs4()) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
            out += QChar(char16_t(c));
        else
            out += QStringLiteral("\\U%1").arg(quint32(c), 8, 16, QLatin1Char('0'));
    }
    return out + QLatin1Char('"');
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fputs("usage: zvid-countrygen ISO_3166-1.json iso_3166-1.mo OUTPUT.inc\n", stderr);
        return 2;
    }
    bool ok = false;
    const QByteArray json = readFile(argv[1], &ok);
    if (!ok) {
        std::fprintf(stderr, "zvid-countrygen: cannot read %s (package iso-codes)\n", argv[1]);
        return 1;
    }
    const QByteArray mo = readFile(argv[2], &ok);
    if (!ok) {
        std::fprintf(stderr, "zvid-countrygen: cannot read %s (package iso-codes)\n", argv[2]);
        return 1;
    }
    const QHash<QString, QString> chinese = readCatalogue(mo);
    if (chinese.isEmpty()) {
        std::fprintf(stderr, "zvid-countrygen: %s holds no translation\n", argv[2]);
        return 1;
    }
    const QJsonArray countries = QJsonDocument::fromJson(json).object().value(QStringLiteral("3166-1")).toArray();
    QMap<QString, QString> names; // sorted by code
    for (const QJsonValue &v : countries) {
        const QJsonObject c = v.toObject();
        const QString code = c.value(QStringLiteral("alpha_3")).toString();
        const QString english = c.value(QStringLiteral("name")).toString();
        if (code.size() != 3 || english.isEmpty())
            continue;
        names.insert(code, chinese.value(english, english));
    }
    if (names.size() < 200) {
        std::fprintf(stderr, "zvid-countrygen: %s lists only %d countries\n", argv[1], int(names.size()));
        return 1;
    }

    QSaveFile out(QString::fromLocal8Bit(argv[3]));
    if (!out.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "zvid-countrygen: cannot write %s\n", argv[3]);
        return 1;
    }
    QTextStream s(&out);
    s << "// Generated from iso-codes (ISO 3166-1 and its Chinese translation); do not edit.\n";
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        s << "{u\"" << it.key() << "\", " << literal(it.value()) << "},\n";
    s.flush();
    return out.commit() ? 0 : 1;
}
