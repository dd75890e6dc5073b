#pragma once

#include "ReportTemplate.h"

#include <QList>
#include <QRectF>
#include <QString>

// A barcode's dark bars in the symbol's own units, encoded with zint.
struct BarcodeSymbol {
    QSizeF size;
    QList<QRectF> bars;
    QString error; // why the symbology refused the value; empty when encoded
};

BarcodeSymbol encodeBarcode(BarcodeType type, const QString &value);
