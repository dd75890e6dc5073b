#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QRectF>
#include <QString>
#include <QStringList>

// A report template: one page description and its bands, each band holding named objects.
// The text format is described in README.md beside this file. Lengths are millimetres.

struct ReportPageSetup {
    QPageSize size = QPageSize(QPageSize::A4);
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    QMarginsF margins = QMarginsF(10, 10, 10, 10);

    // The page's size as it lies (width and height swapped for landscape).
    QSizeF sizeMm() const;
    // The layout to give a printer or PDF writer: the whole sheet, no margins of its own.
    QPageLayout pageLayout() const;
};

enum class ReportObjectKind { Memo, Picture, Line, Frame, Barcode };
enum class BarcodeType { Code128, Qr };

struct ReportObject {
    ReportObjectKind kind = ReportObjectKind::Memo;
    QString name;
    QRectF rect;      // within its band
    int line = 0;     // where the template defines it, for messages

    // memo: its text lines, with [Field] references
    QStringList lines;
    QString fontFamily = QStringLiteral("宋体");
    double fontSize = 10; // points
    bool bold = false;
    bool italic = false;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
    bool wrap = true;
    Qt::Edges frame;          // sides of the object's box that are drawn
    double lineWidth = 0.2;   // frames and lines
    QColor color = Qt::black;

    // picture: a picture set from outside, a file beside the template, or a field per row
    QImage picture;
    QString field;
    bool stretch = false;

    // barcode: its symbology and value (may hold field references)
    BarcodeType barcode = BarcodeType::Code128;
    QString value;
};

enum class ReportBandKind { Title, Header, Data, Footer };

struct ReportBand {
    ReportBandKind kind = ReportBandKind::Title;
    double height = 0;
    int line = 0;
    QList<ReportObject> objects;
};

struct ReportTemplate {
    QString fileName;   // as messages name it
    QString title;
    ReportPageSetup page;
    QList<ReportBand> bands;

    ReportObject *findObject(const QString &name);
    const ReportBand *band(ReportBandKind kind) const;
};

// Reads a template from its text. Whatever cannot be understood is left out and described
// in `messages` as "FILE:LINE: what"; the rest is kept.
ReportTemplate parseReportTemplate(const QString &text, const QString &fileName, const QString &folder,
                                   QStringList *messages);
// Reads the template file at `path`; false (with a message) when it cannot be read.
bool loadReportTemplate(const QString &path, ReportTemplate *out, QStringList *messages);
