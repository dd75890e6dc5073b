// The photo decoder: GetBmp over a photo work file of any content.
//
// Input: the work file's bytes.

#include "FuzzTarget.h"

#include "WltRS.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string g_dir, g_wlt, g_bmp;

void removeWorkFiles()
{
    ::unlink(g_wlt.c_str());
    ::unlink(g_bmp.c_str());
    ::rmdir(g_dir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::string dir = std::string(fuzzTempRoot()) + "/zvid-fuzz-wltrs-XXXXXX";
    if (!mkdtemp(dir.data()))
        std::abort();
    g_dir = dir;
    g_wlt = dir + "/zp.wlt";
    g_bmp = dir + "/zp.bmp";
    std::atexit(removeWorkFiles);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (g_wlt.empty())
        LLVMFuzzerInitialize(nullptr, nullptr);
    {
        std::ofstream out(g_wlt, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
        FUZZ_CHECK(out.good());
    }
    ::unlink(g_bmp.c_str());
    const int r = GetBmp(g_wlt.c_str(), 2);
    struct stat st {};
    const bool written = ::stat(g_bmp.c_str(), &st) == 0;
    if (r == WltRS::Ok) {
        // A 24-bit bitmap of the photo's size: header, then rows padded to four bytes.
        const off_t row = (WltRS::PhotoWidth * 3 + 3) / 4 * 4;
        FUZZ_CHECK(written && st.st_size == 54 + row * WltRS::PhotoHeight);
    } else {
        FUZZ_CHECK(!written); // written completely or not at all
    }
    return 0;
}
