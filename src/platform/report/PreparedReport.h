#pragma once

#include "ReportData.h"
#include "ReportTemplate.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSharedPointer>
#include <QString>

#include <memory>

class QPainter;
class QPagedPaintDevice;

// One thing drawn on a prepared page, in millimetres from the page's top-left corner.
struct ReportItem {
    enum Kind : quint8 { Text, Picture, Line, Frame, Bars };
    Kind kind = Text;
    QRectF rect;
    QString text;
    QString fontFamily;
    double fontSize = 10;
    bool bold = false;
    bool italic = false;
    int alignment = Qt::AlignLeft | Qt::AlignTop;
    bool wrap = true;
    int frame = 0; // Qt::Edges of a text's box
    double lineWidth = 0.2;
    QColor color = Qt::black;
    QImage image;
    bool stretch = false;
    QSizeF symbolSize;  // bars: the symbol's own size, and its dark bars in it
    QList<QRectF> bars;
    bool keepAspect = false;
};

struct ReportPage {
    QSizeF size; // millimetres
    QList<ReportItem> items;
};

// Draws `page` scaled into `target` (device coordinates of the painter).
void paintReportPage(QPainter &painter, const ReportPage &page, const QRectF &target);

// A report made from a template and its rows, page by page as pages are asked for: page N is
// laid out when it is looked at or printed, so the first page of a list of a million rows
// shows at once. The rows are those of the moment it is prepared (ReportData::snapshot()).
// A prepared report read back from a file holds its pages as they were.
// Copies share their pages.
class PreparedReport {
public:
    PreparedReport() = default;
    PreparedReport(const ReportTemplate &tmpl, std::shared_ptr<ReportData> data);

    bool isNull() const { return !m_d; }
    QString title() const;

    // Pages known now; while isPageCountFinal() is false more may follow as the rows come.
    int pageCount() const;
    bool isPageCountFinal() const;
    // Page `n` (from 0); an empty page past the end.
    ReportPage page(int n) const;
    QSizeF pageSize() const;

    // The page setup pages are laid out with; changing it lays out the pages again.
    ReportPageSetup pageSetup() const;
    void setPageSetup(const ReportPageSetup &setup);

    // Problems met while laying out pages (an undecodable picture, a refused barcode value),
    // each once, naming the template and the object.
    QStringList messages() const;

    // Draws pages `from` to `to` (from 0, inclusive; -1: to the last) on a printer or a PDF
    // writer; false when the device cannot be painted on.
    bool print(QPagedPaintDevice *device, int from = 0, int to = -1) const;
    bool writePdf(const QString &path, QString *error = nullptr) const;

    // Our own file of a prepared report: every page as laid out (README.md says how it is
    // written). The file is written whole or not at all.
    bool save(const QString &path, QString *error = nullptr) const;
    static PreparedReport open(const QString &path, QString *error = nullptr);
    static bool isPdfFileName(const QString &path);

private:
    friend class ReportWriter;
    struct Data;
    QSharedPointer<Data> m_d;
};

// Prints or saves a prepared report one page at a time, so that its owner can keep its event
// loop turning between pages and stop midway. A file is written whole or not at all: it is
// put in place by finish(), and a writer cancelled or destroyed before then leaves none.
class ReportWriter {
public:
    // Pages `from` to `to` (from 0, inclusive; -1: to the last) on a printer or a PDF writer.
    ReportWriter(const PreparedReport &report, QPagedPaintDevice *device, int from = 0, int to = -1);
    enum class FileKind { ByName, Pdf, Own };
    // The whole report into a file: a PDF, our own file, or by the name (a PDF when it ends
    // in .pdf).
    ReportWriter(const PreparedReport &report, const QString &path, FileKind kind = FileKind::ByName);
    ~ReportWriter();
    ReportWriter(const ReportWriter &) = delete;
    ReportWriter &operator=(const ReportWriter &) = delete;

    // Reads every row the report needs to know its last page and opens the target; false on
    // failure (error()).
    bool start();
    int pageCount() const { return m_last - m_first + 1; }
    int pagesDone() const { return m_next - m_first; }
    bool atEnd() const { return m_next > m_last; }
    // Lays out and writes the next page; false on failure.
    bool writeNext();
    // Ends the device, or puts the file in place; false on failure.
    bool finish();
    // Stops: a file is not written, a device's painting ends.
    void cancel();
    QString error() const { return m_error; }

private:
    struct Target;
    PreparedReport m_report;
    QPagedPaintDevice *m_device = nullptr;
    QString m_path;
    bool m_pdf = false;
    int m_from = 0;
    int m_to = -1;
    int m_first = 0;
    int m_last = -1;
    int m_next = 0;
    bool m_started = false;
    QString m_error;
    std::unique_ptr<Target> m_target;
};
