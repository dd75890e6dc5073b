// A saved prepared report read back: any file, either the pages it holds or "damaged".
//
// Input: the file's bytes.

#include "FuzzTarget.h"

#include "PreparedReport.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

QString g_path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static QTemporaryDir dir(QString::fromLatin1(fuzzTempRoot()) + QStringLiteral("/zvid-fuzz-zrp-XXXXXX"));
    g_path = dir.filePath(QStringLiteral("fuzz.zrp"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 1 << 20)
        return 0;
    if (g_path.isEmpty())
        LLVMFuzzerInitialize(nullptr, nullptr);
    {
        QFile f(g_path);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(f.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    QString error;
    const PreparedReport r = PreparedReport::open(g_path, &error);
    if (r.isNull()) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    FUZZ_CHECK(r.isPageCountFinal());
    const int pages = r.pageCount();
    FUZZ_CHECK(pages >= 0);
    for (int n = 0; n < std::min(pages, 4); ++n)
        r.page(n);
    r.title();
    return 0;
}
