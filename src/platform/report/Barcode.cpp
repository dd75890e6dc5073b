#include "Barcode.h"

#include <zint.h>

#include <memory>

BarcodeSymbol encodeBarcode(BarcodeType type, const QString &value)
{
    BarcodeSymbol out;
    if (value.isEmpty()) {
        out.error = QStringLiteral("no value to encode");
        return out;
    }
    std::unique_ptr<zint_symbol, void (*)(zint_symbol *)> symbol(ZBarcode_Create(), ZBarcode_Delete);
    if (!symbol) {
        out.error = QStringLiteral("out of memory");
        return out;
    }
    symbol->symbology = type == BarcodeType::Qr ? BARCODE_QRCODE : BARCODE_CODE128;
    symbol->input_mode = UNICODE_MODE;
    symbol->show_hrt = 0; // the report prints the number itself where it wants it
    const QByteArray data = value.toUtf8();
    const int rc = ZBarcode_Encode_and_Buffer_Vector(symbol.get(), reinterpret_cast<const unsigned char *>(data.constData()),
                                                     int(data.size()), 0);
    if (rc >= ZINT_ERROR || !symbol->vector) {
        out.error = QString::fromLatin1(symbol->errtxt);
        if (out.error.isEmpty())
            out.error = QStringLiteral("the symbology refused the value");
        return out;
    }
    out.size = QSizeF(symbol->vector->width, symbol->vector->height);
    for (const zint_vector_rect *r = symbol->vector->rectangles; r; r = r->next)
        if (r->colour == -1)
            out.bars.append(QRectF(r->x, r->y, r->width, r->height));
    return out;
}
