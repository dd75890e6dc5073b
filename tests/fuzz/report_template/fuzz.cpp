// The report template reader: any text, every mistake named, never a crash.
//
// Input: the template file's bytes (UTF-8).

#include "FuzzTarget.h"

#include "ReportTemplate.h"

#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 65536)
        return 0;
    static QTemporaryDir folder; // pictures named by a template are looked for here
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QStringList messages;
    ReportTemplate t = parseReportTemplate(text, QStringLiteral("fuzz.frf"), folder.path(), &messages);
    for (const QString &m : messages)
        FUZZ_CHECK(m.startsWith(QStringLiteral("fuzz.frf:")));
    for (const ReportBand &band : t.bands) {
        FUZZ_CHECK(band.height >= 0);
        for (const ReportObject &o : band.objects)
            t.findObject(o.name);
    }
    for (int k = 0; k < 4; ++k)
        t.band(ReportBandKind(k));
    t.page.sizeMm();
    return 0;
}
