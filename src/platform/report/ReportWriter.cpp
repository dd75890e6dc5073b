// Putting prepared pages out: drawing a page, printing and PDF, and our own file of a
// prepared report (written page by page, read back whole).
#include "PreparedReport.h"

#include "PreparedReportData.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QSaveFile>

namespace {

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
