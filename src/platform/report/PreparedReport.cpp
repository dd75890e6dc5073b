#include "PreparedReport.h"

#include "Barcode.h"

#include <QCache>
#include <QDataStream>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <cmath>

namespace {

const QRegularExpression &referencePattern()
{
    static const QRegularExpression re(QStringLiteral("\\[([^\\[\\]]+)\\]"));
    return re;
}

bool isSpecial(const QString &name)
{
    static const QSet<QString> specials{QStringLiteral("PAGE#"), QStringLiteral("LINE#"), QStringLiteral("DATE"),
                                        QStringLiteral("TIME")};
    return specials.contains(name.trimmed().toUpper());
}

QString textOf(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QDateTime:
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    default:
        return v.toString();
    }
}

// The saved form of a prepared report.
constexpr quint32 kFileMagic = 0x5a565250; // "ZVRP"
constexpr quint16 kFileVersion = 1;

QDataStream &operator<<(QDataStream &s, const ReportItem &i)
{
    s << quint8(i.kind) << i.rect << i.text << i.fontFamily << i.fontSize << i.bold << i.italic << qint32(i.alignment)
      << i.wrap << qint32(i.frame) << i.lineWidth << i.color << i.image << i.stretch << i.symbolSize << i.bars
      << i.keepAspect;
    return s;
}

// The bars as the list's own operator writes them (a count, then the rectangles), with the
// count checked against what the file still holds: Qt's reader would first reserve room for
// any count a damaged file names, up to billions of rectangles.
void readBars(QDataStream &s, QList<QRectF> &bars)
{
    constexpr qint64 kRectBytes = 4 * sizeof(double);
    bars.clear();
    quint32 count = 0;
    s >> count;
    if (s.status() != QDataStream::Ok)
        return;
    if (count >= 0xfffffffe || qint64(count) * kRectBytes > s.device()->bytesAvailable()) {
        s.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    bars.reserve(count);
    for (quint32 n = 0; n < count && s.status() == QDataStream::Ok; ++n) {
        QRectF r;
        s >> r;
        bars.append(r);
    }
}

QDataStream &operator>>(QDataStream &s, ReportItem &i)
{
    quint8 kind = 0;
    qint32 alignment = 0;
    qint32 frame = 0;
    s >> kind >> i.rect >> i.text >> i.fontFamily >> i.fontSize >> i.bold >> i.italic >> alignment >> i.wrap >> frame
        >> i.lineWidth >> i.color >> i.image >> i.stretch >> i.symbolSize;
    readBars(s, i.bars);
    s >> i.keepAspect;
    if (kind > ReportItem::Bars)
        s.setStatus(QDataStream::ReadCorruptData);
    i.kind = ReportItem::Kind(kind);
    i.alignment = alignment;
    i.frame = frame;
    return s;
}

} // namespace

struct PreparedReport::Data {
    ReportTemplate tmpl;
    std::shared_ptr<ReportData> rows;
    QHash<QString, int> fields;          // lower-case name -> index in rows
    QSet<const ReportObject *> broken;   // objects naming a field the rows lack

    bool fixed = false;                  // read back from a file
    QList<ReportPage> pages;
    QString fixedTitle;

    mutable QCache<int, ReportPage> cache{256};
    mutable QStringList messages;
    mutable QSet<QString> said;

    // The row fields outside the data band show, taken when the report is prepared: a page
    // laid out later shows the same holder as the pictures set for it at the start.
    int current = -1;
    double firstRows = 0; // data rows on the first page and on each later one
    double laterRows = 1;

    void say(const ReportObject &o, const QString &what) const
    {
        const QString m = QStringLiteral("%1: %2: %3").arg(tmpl.fileName, o.name, what);
        if (!said.contains(m)) {
            said.insert(m);
            messages.append(m);
        }
    }
    void measure();
    void checkReferences();
    int rowCount() const { return rows ? rows->rowCount() : 0; }
    QString resolve(const QString &text, int row, int page) const;
    void place(ReportPage &page, const ReportBand &band, double y, int row, int pageNo) const;
    ReportPage layout(int n) const;
    int countPages() const;
};

void PreparedReport::Data::measure()
{
    const ReportPageSetup &p = tmpl.page;
    const double avail = p.sizeMm().height() - p.margins.top() - p.margins.bottom();
    auto height = [&](ReportBandKind k) {
        const ReportBand *b = tmpl.band(k);
        return b ? b->height : 0.0;
    };
    const double data = height(ReportBandKind::Data);
    const double fixedPart = height(ReportBandKind::Header) + height(ReportBandKind::Footer);
    if (data <= 0) {
        firstRows = 1;
        laterRows = 1;
        return;
    }
    firstRows = std::max(0.0, std::floor((avail - fixedPart - height(ReportBandKind::Title)) / data + 1e-9));
    // A page always takes at least one row, so that every row is printed somewhere.
    laterRows = std::max(1.0, std::floor((avail - fixedPart) / data + 1e-9));
}

void PreparedReport::Data::checkReferences()
{
    if (rows) {
        const QStringList names = rows->fieldNames();
        for (int i = 0; i < names.size(); ++i)
            fields.insert(names.at(i).toLower(), i);
    }
    for (const ReportBand &b : tmpl.bands) {
        for (const ReportObject &o : b.objects) {
            QStringList texts = o.lines;
            texts.append(o.value);
            for (const QString &t : texts) {
                for (const QRegularExpressionMatch &m : referencePattern().globalMatch(t)) {
                    const QString name = m.captured(1).trimmed();
                    if (!isSpecial(name) && !fields.contains(name.toLower())) {
                        broken.insert(&o);
                        say(o, QStringLiteral("there is no field \"%1\"; the object is drawn empty").arg(name));
                    }
                }
            }
            if (!o.field.isEmpty() && !fields.contains(o.field.toLower())) {
                broken.insert(&o);
                say(o, QStringLiteral("there is no field \"%1\"; the object is drawn empty").arg(o.field));
            }
        }
    }
}

QString PreparedReport::Data::resolve(const QString &text, int row, int page) const
{
    if (!text.contains(QLatin1Char('[')))
        return text;
    QString out;
    qsizetype at = 0;
    for (const QRegularExpressionMatch &m : referencePattern().globalMatch(text)) {
        out += QStringView(text).mid(at, m.capturedStart() - at);
        const QString name = m.captured(1).trimmed();
        const QString upper = name.toUpper();
        if (upper == QLatin1String("PAGE#"))
            out += QString::number(page + 1);
        else if (upper == QLatin1String("LINE#"))
            out += row >= 0 ? QString::number(row + 1) : QString();
        else if (upper == QLatin1String("DATE"))
            out += QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
        else if (upper == QLatin1String("TIME"))
            out += QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
        else if (rows && row >= 0)
            out += textOf(rows->value(row, fields.value(name.toLower(), -1)));
        at = m.capturedEnd();
    }
    out += QStringView(text).mid(at);
    return out;
}

void PreparedReport::Data::place(ReportPage &page, const ReportBand &band, double y, int row, int pageNo) const
{
    const QPointF origin(tmpl.page.margins.left(), y);
    for (const ReportObject &o : band.objects) {
        ReportItem item;
        item.rect = o.rect.translated(origin);
        item.color = o.color;
        item.lineWidth = o.lineWidth;
        item.frame = int(o.frame);
        const bool isBroken = broken.contains(&o);
        switch (o.kind) {
        case ReportObjectKind::Memo: {
            item.kind = ReportItem::Text;
            item.fontFamily = o.fontFamily;
            item.fontSize = o.fontSize;
            item.bold = o.bold;
            item.italic = o.italic;
            item.alignment = int(o.alignment);
            item.wrap = o.wrap;
            if (!isBroken) {
                QStringList lines;
                lines.reserve(o.lines.size());
                for (const QString &l : o.lines)
                    lines.append(resolve(l, row, pageNo));
                item.text = lines.join(QLatin1Char('\n'));
            }
            break;
        }
        case ReportObjectKind::Picture:
            item.kind = ReportItem::Picture;
            item.stretch = o.stretch;
            if (!o.picture.isNull()) {
                item.image = o.picture;
            } else if (!o.field.isEmpty() && !isBroken && rows && row >= 0) {
                const QVariant v = rows->value(row, fields.value(o.field.toLower()));
                const QByteArray bytes = v.toByteArray();
                if (v.canConvert<QImage>() && v.typeId() == QMetaType::QImage)
                    item.image = v.value<QImage>();
                else if (!bytes.isEmpty() && !item.image.loadFromData(bytes))
                    say(o, QStringLiteral("a picture in field \"%1\" does not decode; it stays empty").arg(o.field));
            }
            break;
        case ReportObjectKind::Line:
            item.kind = ReportItem::Line;
            break;
        case ReportObjectKind::Frame:
            item.kind = ReportItem::Frame;
            break;
        case ReportObjectKind::Barcode: {
            item.kind = ReportItem::Bars;
            item.keepAspect = o.barcode == BarcodeType::Qr;
            if (isBroken)
                break;
            const QString value = resolve(o.value, row, pageNo);
            if (value.isEmpty())
                break;
            const BarcodeSymbol symbol = encodeBarcode(o.barcode, value);
            if (!symbol.error.isEmpty()) {
                say(o, QStringLiteral("the barcode refuses \"%1\" (%2); it stays empty").arg(value, symbol.error));
                break;
            }
            item.symbolSize = symbol.size;
            item.bars = symbol.bars;
            break;
        }
        }
        page.items.append(item);
    }
}

int PreparedReport::Data::countPages() const
{
    if (fixed)
        return int(pages.size());
    if (!tmpl.band(ReportBandKind::Data))
        return 1;
    const qint64 n = rowCount();
    if (n <= firstRows)
        return 1;
    return 1 + int((n - qint64(firstRows) + qint64(laterRows) - 1) / qint64(laterRows));
}

ReportPage PreparedReport::Data::layout(int n) const
{
    ReportPage page;
    page.size = tmpl.page.sizeMm();
    const ReportBand *data = tmpl.band(ReportBandKind::Data);
    int first = 0;
    int last = -1;
    if (data) {
        first = n == 0 ? 0 : int(firstRows + (n - 1) * laterRows);
        const int wanted = n == 0 ? int(firstRows) : int(laterRows);
        // one row past the page, so that a following page becomes known as this one is seen
        if (rows && !rows->complete())
            rows->fetchTo(first + wanted);
        last = std::min(first + wanted, rowCount()) - 1;
        if (n > 0 && first > last)
            return page; // past the end
    } else if (n > 0) {
        return page;
    }
    double y = tmpl.page.margins.top();
    if (n == 0) {
        if (const ReportBand *title = tmpl.band(ReportBandKind::Title)) {
            place(page, *title, y, current, n);
            y += title->height;
        }
    }
    if (const ReportBand *header = tmpl.band(ReportBandKind::Header)) {
        place(page, *header, y, current, n);
        y += header->height;
    }
    if (data && rows && first <= last)
        rows->prefetch(first, last);
    for (int r = first; data && r <= last; ++r) {
        place(page, *data, y, r, n);
        y += data->height;
    }
    if (const ReportBand *footer = tmpl.band(ReportBandKind::Footer))
        place(page, *footer, page.size.height() - tmpl.page.margins.bottom() - footer->height, current, n);
    return page;
}

PreparedReport::PreparedReport(const ReportTemplate &tmpl, std::shared_ptr<ReportData> data)
    : m_d(QSharedPointer<Data>::create())
{
    m_d->tmpl = tmpl;
    // the rows as they are at this moment, whatever their source does later
    if (data)
        if (std::shared_ptr<ReportData> fixed = data->snapshot())
            data = std::move(fixed);
    m_d->rows = std::move(data);
    m_d->current = m_d->rows ? m_d->rows->currentRow() : -1;
    m_d->measure();
    m_d->checkReferences();
}

QString PreparedReport::title() const
{
    return m_d ? (m_d->fixed ? m_d->fixedTitle : m_d->tmpl.title) : QString();
}

int PreparedReport::pageCount() const
{
    return m_d ? m_d->countPages() : 0;
}

bool PreparedReport::isPageCountFinal() const
{
    return !m_d || m_d->fixed || !m_d->rows || m_d->rows->complete();
}

ReportPage PreparedReport::page(int n) const
{
    if (!m_d || n < 0)
        return {};
    if (m_d->fixed)
        return m_d->pages.value(n);
    if (const ReportPage *cached = m_d->cache.object(n))
        return *cached;
    ReportPage p = m_d->layout(n);
    m_d->cache.insert(n, new ReportPage(p));
    return p;
}

QSizeF PreparedReport::pageSize() const
{
    if (!m_d)
        return {};
    if (m_d->fixed)
        return m_d->pages.isEmpty() ? QSizeF(210, 297) : m_d->pages.first().size;
    return m_d->tmpl.page.sizeMm();
}

ReportPageSetup PreparedReport::pageSetup() const
{
    if (!m_d)
        return {};
    if (m_d->fixed) {
        ReportPageSetup s;
        const QSizeF size = pageSize();
        s.orientation = size.width() > size.height() ? QPageLayout::Landscape : QPageLayout::Portrait;
        s.size = QPageSize(s.orientation == QPageLayout::Landscape ? size.transposed() : size, QPageSize::Millimeter);
        return s;
    }
    return m_d->tmpl.page;
}

void PreparedReport::setPageSetup(const ReportPageSetup &setup)
{
    if (!m_d)
        return;
    if (m_d->fixed) {
        // pages read from a file keep what is on them; only their sheet changes
        for (ReportPage &p : m_d->pages)
            p.size = setup.sizeMm();
        return;
    }
    m_d->tmpl.page = setup;
    m_d->measure();
    m_d->cache.clear();
}

QStringList PreparedReport::messages() const
{
    return m_d ? m_d->messages : QStringList();
}

bool PreparedReport::print(QPagedPaintDevice *device, int from, int to) const
{
    if (!m_d || !device)
        return false;
    ReportWriter writer(*this, device, from, to);
    if (!writer.start())
        return false;
    while (!writer.atEnd())
        if (!writer.writeNext())
            return false;
    return writer.finish();
}

namespace {

bool writeWhole(const PreparedReport &report, const QString &path, ReportWriter::FileKind kind, QString *error)
{
    ReportWriter writer(report, path, kind);
    bool good = writer.start();
    while (good && !writer.atEnd())
        good = writer.writeNext();
    good = good && writer.finish();
    if (!good && error)
        *error = writer.error();
    return good;
}

} // namespace

bool PreparedReport::writePdf(const QString &path, QString *error) const
{
    return writeWhole(*this, path, ReportWriter::FileKind::Pdf, error);
}

bool PreparedReport::save(const QString &path, QString *error) const
{
    return writeWhole(*this, path, ReportWriter::FileKind::ByName, error);
}

struct ReportWriter::Target {
    std::unique_ptr<QSaveFile> file;
    std::unique_ptr<QPdfWriter> pdf;
    std::unique_ptr<QDataStream> out; // our own file
    QPagedPaintDevice *device = nullptr;
    QPainter painter;
    double dpmX = 1;
    double dpmY = 1;

    // The painting ends before its device goes, the device before its file.
    ~Target()
    {
        if (painter.isActive())
            painter.end();
        pdf.reset();
        out.reset();
        if (file)
            file->cancelWriting();
    }
};

ReportWriter::ReportWriter(const PreparedReport &report, QPagedPaintDevice *device, int from, int to)
    : m_report(report), m_device(device), m_from(from), m_to(to)
{
}

ReportWriter::ReportWriter(const PreparedReport &report, const QString &path, FileKind kind)
    : m_report(report), m_path(path),
      m_pdf(kind == FileKind::Pdf || (kind == FileKind::ByName && PreparedReport::isPdfFileName(path)))
{
}

ReportWriter::~ReportWriter() = default;

bool ReportWriter::start()
{
    const auto &d = m_report.m_d;
    if (!d) {
        m_error = QStringLiteral("there is no prepared report");
        return false;
    }
    if (!m_device && m_path.isEmpty()) {
        m_error = QStringLiteral("there is nowhere to print");
        return false;
    }
    // Every row must be known before the last page can be named.
    while (!m_report.isPageCountFinal()) {
        const int before = d->rowCount();
        d->rows->fetchTo(before);
        if (d->rowCount() == before)
            break;
    }
    const int count = m_report.pageCount();
    m_first = std::max(0, m_from);
    m_last = m_to < 0 ? count - 1 : std::min(m_to, count - 1);
    m_next = m_first;
    m_target = std::make_unique<Target>();
    Target &t = *m_target;
    QPagedPaintDevice *device = m_device;
    if (!m_path.isEmpty()) {
        t.file = std::make_unique<QSaveFile>(m_path);
        if (!t.file->open(QIODevice::WriteOnly)) {
            m_error = t.file->errorString();
            m_target.reset();
            return false;
        }
        if (!m_pdf) {
            t.out = std::make_unique<QDataStream>(t.file.get());
            t.out->setVersion(QDataStream::Qt_6_4);
            *t.out << kFileMagic << kFileVersion << m_report.title() << qint32(pageCount());
            m_started = true;
            return true;
        }
        t.pdf = std::make_unique<QPdfWriter>(t.file.get());
        t.pdf->setResolution(300);
        t.pdf->setTitle(m_report.title());
        t.pdf->setCreator(QStringLiteral("zvid"));
        device = t.pdf.get();
    }
    t.device = device;
    device->setPageLayout(m_report.pageSetup().pageLayout());
    if (!t.painter.begin(device)) {
        m_error = QStringLiteral("the PDF could not be drawn");
        m_target.reset();
        return false;
    }
    t.painter.setRenderHint(QPainter::Antialiasing);
    t.dpmX = device->logicalDpiX() / 25.4;
    t.dpmY = device->logicalDpiY() / 25.4;
    m_started = true;
    return true;
}

bool ReportWriter::writeNext()
{
    if (!m_started || !m_target || atEnd())
        return false;
    Target &t = *m_target;
    const int n = m_next++;
    const ReportPage p = m_report.page(n);
    if (t.out) {
        *t.out << p.size << qint32(p.items.size());
        for (const ReportItem &i : p.items)
            *t.out << i;
        if (t.out->status() != QDataStream::Ok) {
            m_error = t.file->errorString();
            return false;
        }
        return true;
    }
    if (n > m_first && !t.device->newPage()) {
        m_error = QStringLiteral("the PDF could not be drawn");
        return false;
    }
    paintReportPage(t.painter, p, QRectF(0, 0, p.size.width() * t.dpmX, p.size.height() * t.dpmY));
    return true;
}

bool ReportWriter::finish()
{
    if (!m_started || !m_target)
        return false;
    Target &t = *m_target;
    m_started = false;
    if (t.painter.isActive() && !t.painter.end()) {
        m_error = QStringLiteral("the PDF could not be drawn");
        m_target.reset();
        return false;
    }
    t.pdf.reset();
    if (t.out && t.out->status() != QDataStream::Ok) {
        m_error = t.file->errorString();
        m_target.reset();
        return false;
    }
    t.out.reset();
    if (t.file && !t.file->commit()) {
        m_error = t.file->errorString();
        m_target.reset();
        return false;
    }
    t.file.reset();
    m_target.reset();
    return true;
}

void ReportWriter::cancel()
{
    m_started = false;
    m_target.reset();
}

PreparedReport PreparedReport::open(const QString &path, QString *error)
{
    QFile file(path);
    const QString name = QFileInfo(path).fileName();
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(name, file.errorString());
        return {};
    }
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    quint16 version = 0;
    QString title;
    qint32 count = 0;
    in >> magic >> version;
    if (magic != kFileMagic || version != kFileVersion) {
        if (error)
            *error = QStringLiteral("%1 is not a saved report").arg(name);
        return {};
    }
    in >> title >> count;
    PreparedReport r;
    r.m_d = QSharedPointer<Data>::create();
    r.m_d->fixed = true;
    r.m_d->fixedTitle = title;
    for (qint32 n = 0; n < count && in.status() == QDataStream::Ok; ++n) {
        ReportPage p;
        qint32 items = 0;
        in >> p.size >> items;
        for (qint32 i = 0; i < items && in.status() == QDataStream::Ok; ++i) {
            ReportItem item;
            in >> item;
            p.items.append(item);
        }
        r.m_d->pages.append(p);
    }
    if (in.status() != QDataStream::Ok || count < 0) {
        if (error)
            *error = QStringLiteral("%1 is damaged or cut short").arg(name);
        return {};
    }
    return r;
}

bool PreparedReport::isPdfFileName(const QString &path)
{
    return path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive);
}

void paintReportPage(QPainter &p, const ReportPage &page, const QRectF &target)
{
    constexpr double kTextPadding = 0.6; // mm
    if (page.size.isEmpty())
        return;
    const double s = target.width() / page.size.width(); // device units per millimetre
    const double dpiY = p.device() ? p.device()->logicalDpiY() : 96;
    auto map = [&](const QRectF &r) {
        return QRectF(target.left() + r.left() * s, target.top() + r.top() * s, r.width() * s, r.height() * s);
    };
    p.save();
    p.fillRect(target, Qt::white);
    // items of a page mostly share a few fonts: a font is made again only when it changes
    QFont font;
    QString fontFamily;
    double fontSize = -1;
    bool fontBold = false;
    bool fontItalic = false;
    for (const ReportItem &i : page.items) {
        const QRectF r = map(i.rect);
        QPen pen(i.color, std::max(0.5, i.lineWidth * s));
        switch (i.kind) {
        case ReportItem::Text:
            if (!i.text.isEmpty()) {
                if (fontSize < 0 || i.fontFamily != fontFamily || i.fontSize != fontSize || i.bold != fontBold
                    || i.italic != fontItalic) {
                    font = QFont(i.fontFamily);
                    // points to device units, whatever the device's own resolution
                    font.setPointSizeF(std::max(0.5, i.fontSize * 25.4 / 72.0 * s * 72.0 / dpiY));
                    font.setBold(i.bold);
                    font.setItalic(i.italic);
                    fontFamily = i.fontFamily;
                    fontSize = i.fontSize;
                    fontBold = i.bold;
                    fontItalic = i.italic;
                    p.setFont(font);
                }
                p.setPen(i.color);
                // a little room inside the box, so that framed cells do not touch their text;
                // drawText clips by itself where the text does not fit
                const double pad = std::min(kTextPadding * s, r.width() / 4);
                p.drawText(r.adjusted(pad, 0, -pad, 0), i.alignment | (i.wrap ? Qt::TextWordWrap : 0), i.text);
            }
            break;
        case ReportItem::Picture:
            if (!i.image.isNull()) {
                if (i.stretch) {
                    p.drawImage(r, i.image);
                } else {
                    QSizeF fit = QSizeF(i.image.size()).scaled(r.size(), Qt::KeepAspectRatio);
                    p.drawImage(QRectF(r.center() - QPointF(fit.width() / 2, fit.height() / 2), fit), i.image);
                }
            }
            break;
        case ReportItem::Line:
            p.setPen(pen);
            p.drawLine(r.topLeft(), r.bottomRight());
            break;
        case ReportItem::Frame:
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawRect(r);
            break;
        case ReportItem::Bars:
            if (!i.bars.isEmpty() && !i.symbolSize.isEmpty()) {
                double sx = r.width() / i.symbolSize.width();
                double sy = r.height() / i.symbolSize.height();
                QPointF at = r.topLeft();
                if (i.keepAspect) {
                    sx = sy = std::min(sx, sy);
                    at += QPointF((r.width() - i.symbolSize.width() * sx) / 2, (r.height() - i.symbolSize.height() * sy) / 2);
                }
                QPainterPath path;
                for (const QRectF &b : i.bars)
                    path.addRect(QRectF(at.x() + b.x() * sx, at.y() + b.y() * sy, b.width() * sx, b.height() * sy));
                p.setPen(Qt::NoPen);
                p.setBrush(i.color);
                p.drawPath(path);
            }
            break;
        }
        if (i.frame && i.kind != ReportItem::Frame) {
            p.setPen(pen);
            if (i.frame == (Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge)) {
                p.setBrush(Qt::NoBrush);
                p.drawRect(r);
                continue;
            }
            if (i.frame & Qt::LeftEdge)
                p.drawLine(r.topLeft(), r.bottomLeft());
            if (i.frame & Qt::TopEdge)
                p.drawLine(r.topLeft(), r.topRight());
            if (i.frame & Qt::RightEdge)
                p.drawLine(r.topRight(), r.bottomRight());
            if (i.frame & Qt::BottomEdge)
                p.drawLine(r.bottomLeft(), r.bottomRight());
        }
    }
    p.restore();
}
