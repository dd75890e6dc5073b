#pragma once

// What a prepared report holds: its template and rows, or the pages read back from a file.
// Within the report engine only.
#include "PreparedReport.h"

#include <QCache>
#include <QHash>
#include <QSet>
#include <QStringList>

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
