#include "ReportTemplate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>

QSizeF ReportPageSetup::sizeMm() const
{
    const QSizeF s = size.size(QPageSize::Millimeter);
    return orientation == QPageLayout::Landscape ? s.transposed() : s;
}

QPageLayout ReportPageSetup::pageLayout() const
{
    return QPageLayout(size, orientation, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

ReportObject *ReportTemplate::findObject(const QString &name)
{
    for (ReportBand &b : bands)
        for (ReportObject &o : b.objects)
            if (o.name.compare(name, Qt::CaseInsensitive) == 0)
                return &o;
    return nullptr;
}

const ReportBand *ReportTemplate::band(ReportBandKind kind) const
{
    for (const ReportBand &b : bands)
        if (b.kind == kind)
            return &b;
    return nullptr;
}

namespace {

// One line's words: whitespace separates them, double quotes keep spaces inside a word
// ("key=\"two words\"" too); \" is a quote within quotes.
QStringList splitWords(const QString &line, bool *unterminated)
{
    QStringList words;
    QString word;
    bool inQuotes = false;
    bool any = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('\\') && i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                word += QLatin1Char('"');
                ++i;
            } else if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else {
                word += c;
            }
        } else if (c == QLatin1Char('"')) {
            inQuotes = true;
            any = true;
        } else if (c.isSpace()) {
            if (any || !word.isEmpty())
                words.append(word);
            word.clear();
            any = false;
        } else {
            word += c;
        }
    }
    if (any || !word.isEmpty())
        words.append(word);
    *unterminated = inQuotes;
    return words;
}

class Parser {
public:
    Parser(const QString &fileName, const QString &folder, QStringList *messages)
        : m_fileName(fileName), m_folder(folder), m_messages(messages)
    {
    }

    ReportTemplate parse(const QString &text);

private:
    void problem(const QString &what) { m_messages->append(QStringLiteral("%1:%2: %3").arg(m_fileName).arg(m_line).arg(what)); }
    bool number(const QString &key, const QString &value, double *out);
    bool takeOptions(const QStringList &words, int from, QHash<QString, QString> *options);
    void parsePage(const QStringList &words);
    void parseBand(const QStringList &words);
    void parseObject(ReportObjectKind kind, const QStringList &words);
    bool applyCommon(ReportObject *o, QHash<QString, QString> &options);

    ReportTemplate m_template;
    QString m_fileName;
    QString m_folder;
    QStringList *m_messages;
    int m_line = 0;
    bool m_inSkippedObject = false; // text lines of a left-out object are left out too
};

bool Parser::number(const QString &key, const QString &value, double *out)
{
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (!ok || v < 0) {
        problem(QStringLiteral("%1 wants a number of millimetres or points, not \"%2\"").arg(key, value));
        return false;
    }
    *out = v;
    return true;
}

// key=value words and bare flags (a flag is stored with the value "1").
bool Parser::takeOptions(const QStringList &words, int from, QHash<QString, QString> *options)
{
    for (int i = from; i < words.size(); ++i) {
        const QString &w = words.at(i);
        const int eq = w.indexOf(QLatin1Char('='));
        if (eq == 0) {
            problem(QStringLiteral("\"%1\" has no name before '='").arg(w));
            return false;
        }
        if (eq < 0)
            options->insert(w.toLower(), QStringLiteral("1"));
        else
            options->insert(w.left(eq).toLower(), w.mid(eq + 1));
    }
    return true;
}

ReportTemplate Parser::parse(const QString &text)
{
    m_template.fileName = m_fileName;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        m_line = i + 1;
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('|'))) {
            // a text line of the memo just above: everything after "| " as it stands
            QString t = trimmed.mid(1);
            if (t.startsWith(QLatin1Char(' ')))
                t.remove(0, 1);
            if (m_inSkippedObject)
                continue;
            if (m_template.bands.isEmpty() || m_template.bands.last().objects.isEmpty()
                || m_template.bands.last().objects.last().kind != ReportObjectKind::Memo) {
                problem(QStringLiteral("a text line belongs under a memo"));
                continue;
            }
            m_template.bands.last().objects.last().lines.append(t);
            continue;
        }
        bool unterminated = false;
        const QStringList words = splitWords(trimmed, &unterminated);
        if (unterminated) {
            problem(QStringLiteral("a quotation mark is not closed; the line is left out"));
            m_inSkippedObject = true;
            continue;
        }
        const QString keyword = words.first().toLower();
        m_inSkippedObject = false;
        if (keyword == QLatin1String("report")) {
            m_template.title = words.mid(1).join(QLatin1Char(' '));
        } else if (keyword == QLatin1String("page")) {
            parsePage(words);
        } else if (keyword == QLatin1String("band")) {
            parseBand(words);
        } else if (keyword == QLatin1String("memo")) {
            parseObject(ReportObjectKind::Memo, words);
        } else if (keyword == QLatin1String("picture")) {
            parseObject(ReportObjectKind::Picture, words);
        } else if (keyword == QLatin1String("line")) {
            parseObject(ReportObjectKind::Line, words);
        } else if (keyword == QLatin1String("frame")) {
            parseObject(ReportObjectKind::Frame, words);
        } else if (keyword == QLatin1String("barcode")) {
            parseObject(ReportObjectKind::Barcode, words);
        } else {
            problem(QStringLiteral("unknown object kind \"%1\"%2; it is left out")
                        .arg(words.first(), words.size() > 1 ? QStringLiteral(" (") + words.at(1) + QLatin1Char(')') : QString()));
            m_inSkippedObject = true;
        }
    }
    if (m_template.bands.isEmpty()) {
        m_line = lines.size();
        problem(QStringLiteral("the template has no band; the report is an empty page"));
    }
    return m_template;
}

void Parser::parsePage(const QStringList &words)
{
    QHash<QString, QString> options;
    if (!takeOptions(words, 1, &options))
        return;
    ReportPageSetup &page = m_template.page;
    if (options.contains(QStringLiteral("size"))) {
        const QString s = options.take(QStringLiteral("size"));
        static const QHash<QString, QPageSize::PageSizeId> named{
            {QStringLiteral("a3"), QPageSize::A3}, {QStringLiteral("a4"), QPageSize::A4},
            {QStringLiteral("a5"), QPageSize::A5}, {QStringLiteral("b5"), QPageSize::B5},
            {QStringLiteral("letter"), QPageSize::Letter}};
        static const QRegularExpression custom(QStringLiteral("^([0-9.]+)x([0-9.]+)$"));
        const QRegularExpressionMatch m = custom.match(s.toLower());
        if (named.contains(s.toLower())) {
            page.size = QPageSize(named.value(s.toLower()));
        } else if (m.hasMatch() && m.captured(1).toDouble() > 0 && m.captured(2).toDouble() > 0) {
            page.size = QPageSize(QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()), QPageSize::Millimeter);
        } else {
            problem(QStringLiteral("page size \"%1\" is neither a known paper nor WIDTHxHEIGHT; A4 is used").arg(s));
        }
    }
    if (options.contains(QStringLiteral("orientation"))) {
        const QString o = options.take(QStringLiteral("orientation")).toLower();
        if (o == QLatin1String("portrait"))
            page.orientation = QPageLayout::Portrait;
        else if (o == QLatin1String("landscape"))
            page.orientation = QPageLayout::Landscape;
        else
            problem(QStringLiteral("orientation is portrait or landscape, not \"%1\"").arg(o));
    }
    if (options.contains(QStringLiteral("margins"))) {
        const QStringList parts = options.take(QStringLiteral("margins")).split(QLatin1Char(','));
        QList<double> v;
        for (const QString &p : parts) {
            double d = 0;
            if (!number(QStringLiteral("margins"), p, &d))
                break;
            v.append(d);
        }
        if (v.size() == 1)
            page.margins = QMarginsF(v[0], v[0], v[0], v[0]);
        else if (v.size() == 4)
            page.margins = QMarginsF(v[0], v[1], v[2], v[3]);
        else if (v.size() == parts.size())
            problem(QStringLiteral("margins are one number or four (left,top,right,bottom)"));
    }
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        problem(QStringLiteral("page has no setting \"%1\"").arg(it.key()));
}

void Parser::parseBand(const QStringList &words)
{
    static const QHash<QString, ReportBandKind> kinds{
        {QStringLiteral("title"), ReportBandKind::Title}, {QStringLiteral("header"), ReportBandKind::Header},
        {QStringLiteral("data"), ReportBandKind::Data}, {QStringLiteral("footer"), ReportBandKind::Footer}};
    m_inSkippedObject = true; // until the band is known good, its objects have nowhere to go
    if (words.size() < 2 || !kinds.contains(words.at(1).toLower())) {
        problem(QStringLiteral("a band is title, header, data or footer; this one and its objects are left out"));
        m_template.bands.append(ReportBand{ReportBandKind::Title, -1, m_line, {}});
        return;
    }
    QHash<QString, QString> options;
    double height = -1;
    if (!takeOptions(words, 2, &options) || !options.contains(QStringLiteral("height"))
        || !number(QStringLiteral("height"), options.value(QStringLiteral("height")), &height)) {
        if (!options.contains(QStringLiteral("height")))
            problem(QStringLiteral("band %1 has no height; it and its objects are left out").arg(words.at(1)));
        height = -1;
    }
    const ReportBandKind kind = kinds.value(words.at(1).toLower());
    const bool twice = std::any_of(m_template.bands.cbegin(), m_template.bands.cend(),
                                   [&](const ReportBand &b) { return b.kind == kind && b.height >= 0; });
    if (height >= 0 && twice) {
        problem(QStringLiteral("a second %1 band is left out").arg(words.at(1)));
        height = -1;
    }
    // A left-out band stays in the list while its objects are read, then goes.
    m_template.bands.append(ReportBand{kind, height, m_line, {}});
    m_inSkippedObject = false;
}

bool Parser::applyCommon(ReportObject *o, QHash<QString, QString> &options)
{
    const QStringList keys{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("w"), QStringLiteral("h")};
    double v[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        if (!options.contains(keys[i])) {
            problem(QStringLiteral("%1 has no %2; it is left out").arg(o->name, keys[i]));
            return false;
        }
        if (!number(keys[i], options.take(keys[i]), &v[i]))
            return false;
    }
    o->rect = QRectF(v[0], v[1], v[2], v[3]);
    if (options.contains(QStringLiteral("line")) && !number(QStringLiteral("line"), options.take(QStringLiteral("line")), &o->lineWidth))
        return false;
    if (options.contains(QStringLiteral("color"))) {
        const QColor c = QColor::fromString(options.take(QStringLiteral("color")));
        if (c.isValid())
            o->color = c;
        else
            problem(QStringLiteral("%1: a colour is written #rrggbb").arg(o->name));
    }
    if (options.contains(QStringLiteral("frame"))) {
        const QString f = options.take(QStringLiteral("frame")).toLower();
        Qt::Edges edges;
        for (const QString &side : f.split(QLatin1Char('+'))) {
            if (side == QLatin1String("all"))
                edges = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge;
            else if (side == QLatin1String("left"))
                edges |= Qt::LeftEdge;
            else if (side == QLatin1String("top"))
                edges |= Qt::TopEdge;
            else if (side == QLatin1String("right"))
                edges |= Qt::RightEdge;
            else if (side == QLatin1String("bottom"))
                edges |= Qt::BottomEdge;
            else if (side != QLatin1String("none"))
                problem(QStringLiteral("%1: a frame side is all, none, left, top, right or bottom").arg(o->name));
        }
        o->frame = edges;
    }
    return true;
}

void Parser::parseObject(ReportObjectKind kind, const QStringList &words)
{
    m_inSkippedObject = true;
    if (m_template.bands.isEmpty()) {
        problem(QStringLiteral("%1 stands before any band; it is left out").arg(words.value(1)));
        return;
    }
    if (m_template.bands.last().height < 0)
        return; // its band was left out, and said so
    if (words.size() < 2 || words.at(1).contains(QLatin1Char('='))) {
        problem(QStringLiteral("%1 has no name; it is left out").arg(words.first()));
        return;
    }
    ReportObject o;
    o.kind = kind;
    o.name = words.at(1);
    o.line = m_line;
    QHash<QString, QString> options;
    if (!takeOptions(words, 2, &options) || !applyCommon(&o, options))
        return;

    switch (kind) {
    case ReportObjectKind::Memo: {
        if (options.contains(QStringLiteral("font")))
            o.fontFamily = options.take(QStringLiteral("font"));
        if (options.contains(QStringLiteral("size")) && !number(QStringLiteral("size"), options.take(QStringLiteral("size")), &o.fontSize))
            return;
        o.bold = options.remove(QStringLiteral("bold")) > 0;
        o.italic = options.remove(QStringLiteral("italic")) > 0;
        o.wrap = options.remove(QStringLiteral("nowrap")) == 0;
        Qt::Alignment h = Qt::AlignLeft;
        Qt::Alignment v = Qt::AlignTop;
        if (options.contains(QStringLiteral("align"))) {
            const QString a = options.take(QStringLiteral("align")).toLower();
            if (a == QLatin1String("center"))
                h = Qt::AlignHCenter;
            else if (a == QLatin1String("right"))
                h = Qt::AlignRight;
            else if (a != QLatin1String("left"))
                problem(QStringLiteral("%1: align is left, center or right").arg(o.name));
        }
        if (options.contains(QStringLiteral("valign"))) {
            const QString a = options.take(QStringLiteral("valign")).toLower();
            if (a == QLatin1String("middle"))
                v = Qt::AlignVCenter;
            else if (a == QLatin1String("bottom"))
                v = Qt::AlignBottom;
            else if (a != QLatin1String("top"))
                problem(QStringLiteral("%1: valign is top, middle or bottom").arg(o.name));
        }
        o.alignment = h | v;
        if (options.contains(QStringLiteral("text")))
            o.lines.append(options.take(QStringLiteral("text")));
        break;
    }
    case ReportObjectKind::Picture:
        o.stretch = options.remove(QStringLiteral("stretch")) > 0;
        o.field = options.take(QStringLiteral("field"));
        if (options.contains(QStringLiteral("file"))) {
            const QString file = options.take(QStringLiteral("file"));
            const QString path = QDir(m_folder).filePath(file);
            if (!o.picture.load(path))
                problem(QStringLiteral("picture %1: \"%2\" is not a picture that can be read; it stays empty").arg(o.name, file));
        }
        break;
    case ReportObjectKind::Barcode: {
        const QString type = options.take(QStringLiteral("type")).toLower();
        if (type == QLatin1String("qr"))
            o.barcode = BarcodeType::Qr;
        else if (type.isEmpty() || type == QLatin1String("code128"))
            o.barcode = BarcodeType::Code128;
        else {
            problem(QStringLiteral("barcode %1: type is code128 or qr, not \"%2\"; it is left out").arg(o.name, type));
            return;
        }
        o.value = options.take(QStringLiteral("value"));
        break;
    }
    case ReportObjectKind::Line:
    case ReportObjectKind::Frame:
        break;
    }
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        problem(QStringLiteral("%1 has no setting \"%2\"").arg(o.name, it.key()));
    m_template.bands.last().objects.append(o);
    m_inSkippedObject = false;
}

} // namespace

ReportTemplate parseReportTemplate(const QString &text, const QString &fileName, const QString &folder,
                                   QStringList *messages)
{
    QStringList ignored;
    Parser parser(fileName, folder, messages ? messages : &ignored);
    ReportTemplate t = parser.parse(text);
    t.bands.removeIf([](const ReportBand &b) { return b.height < 0; });
    return t;
}

bool loadReportTemplate(const QString &path, ReportTemplate *out, QStringList *messages)
{
    QFile file(path);
    const QString name = QFileInfo(path).fileName();
    if (!file.open(QIODevice::ReadOnly)) {
        if (messages)
            messages->append(QStringLiteral("%1: the template cannot be read (%2)").arg(name, file.errorString()));
        return false;
    }
    const QByteArray bytes = file.readAll();
    *out = parseReportTemplate(QString::fromUtf8(bytes), name, QFileInfo(path).absolutePath(), messages);
    return true;
}
