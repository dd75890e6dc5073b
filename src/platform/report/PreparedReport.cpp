#include "PreparedReport.h"

#include "Barcode.h"
#include "PreparedReportData.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>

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

} // namespace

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

bool PreparedReport::isPdfFileName(const QString &path)
{
    return path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive);
}
