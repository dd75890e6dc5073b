// libWltRS.so: decodes the card's JPEG 2000 photo into a 24-bit bitmap.
// Free of Qt: OpenJPEG and the C++ standard library only.

#include "WltRS.h"

#include <openjpeg.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace WltRS;

// A photo file is 1024 bytes; anything far larger is not ours.
constexpr std::size_t MaxFileBytes = 64 * 1024;
constexpr int MaxTiles = 64;

using Bytes = std::vector<std::uint8_t>;

bool endsWithWlt(const std::string &path)
{
    if (path.size() < 4)
        return false;
    const char *ext = path.c_str() + path.size() - 4;
    return ext[0] == '.' && (ext[1] | 0x20) == 'w' && (ext[2] | 0x20) == 'l' && (ext[3] | 0x20) == 't';
}

// Reads the whole regular file; OpenFailed when it cannot be opened, BadFormat when too large.
int readFile(const std::string &path, Bytes &out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return OpenFailed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return OpenFailed;
    }
    out.clear();
    std::uint8_t buf[4096];
    int result = Ok;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result = OpenFailed;
            break;
        }
        if (n == 0)
            break;
        if (out.size() + std::size_t(n) > MaxFileBytes) {
            result = BadFormat;
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return result;
}

std::uint32_t be16(const Bytes &b, std::size_t at) { return (std::uint32_t(b[at]) << 8) | b[at + 1]; }
std::uint32_t be32(const Bytes &b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }

// Checks the codestream's main header (SOC then SIZ) before OpenJPEG sees it, so that
// the decoder only ever works on a small, 3-component, 102 x 126 image with few tiles.
bool plausibleCodestream(const Bytes &b)
{
    if (b.size() < 4 || be16(b, 0) != 0xFF4F || be16(b, 2) != 0xFF51)
        return false;
    if (b.size() < 42 + 3 * 3)
        return false;
    const std::uint32_t lsiz = be16(b, 4);
    const std::uint64_t xsiz = be32(b, 8), ysiz = be32(b, 12);
    const std::uint64_t xo = be32(b, 16), yo = be32(b, 20);
    const std::uint64_t xt = be32(b, 24), yt = be32(b, 28);
    const std::uint64_t xto = be32(b, 32), yto = be32(b, 36);
    const std::uint32_t csiz = be16(b, 40);
    if (csiz != 3 || lsiz != 38 + 3 * csiz)
        return false;
    if (xsiz < xo || ysiz < yo || xsiz - xo != PhotoWidth || ysiz - yo != PhotoHeight)
        return false;
    if (xt == 0 || yt == 0 || xto > xo || yto > yo || xto + xt <= xo || yto + yt <= yo)
        return false;
    const std::uint64_t tilesX = (xsiz - xto + xt - 1) / xt;
    const std::uint64_t tilesY = (ysiz - yto + yt - 1) / yt;
    if (tilesX * tilesY > MaxTiles)
        return false;
    for (std::uint32_t c = 0; c < csiz; ++c) {
        const std::size_t at = 42 + 3 * c;
        const unsigned precision = (b[at] & 0x7F) + 1;
        if (precision > 16 || b[at + 1] != 1 || b[at + 2] != 1)
            return false;
    }
    return true;
}

struct MemoryStream {
    const Bytes *data;
    std::size_t pos;
};

OPJ_SIZE_T streamRead(void *buffer, OPJ_SIZE_T count, void *user)
{
    auto *s = static_cast<MemoryStream *>(user);
    const std::size_t left = s->data->size() - s->pos;
    if (left == 0)
        return OPJ_SIZE_T(-1);
    const std::size_t n = count < left ? count : left;
    std::memcpy(buffer, s->data->data() + s->pos, n);
    s->pos += n;
    return n;
}

OPJ_OFF_T streamSkip(OPJ_OFF_T count, void *user)
{
    auto *s = static_cast<MemoryStream *>(user);
    if (count < 0) {
        const std::size_t back = std::size_t(-count) < s->pos ? std::size_t(-count) : s->pos;
        s->pos -= back;
        return -OPJ_OFF_T(back);
    }
    const std::size_t left = s->data->size() - s->pos;
    const std::size_t n = std::uint64_t(count) < left ? std::size_t(count) : left;
    s->pos += n;
    return OPJ_OFF_T(n);
}

OPJ_BOOL streamSeek(OPJ_OFF_T to, void *user)
{
    auto *s = static_cast<MemoryStream *>(user);
    if (to < 0 || std::uint64_t(to) > s->data->size())
        return OPJ_FALSE;
    s->pos = std::size_t(to);
    return OPJ_TRUE;
}

void quiet(const char *, void *) {}

// Owns the OpenJPEG objects of one decode.
struct Decoder {
    opj_codec_t *codec = nullptr;
    opj_stream_t *stream = nullptr;
    opj_image_t *image = nullptr;
    ~Decoder()
    {
        if (image)
            opj_image_destroy(image);
        if (stream)
            opj_stream_destroy(stream);
        if (codec)
            opj_destroy_codec(codec);
    }
};

bool componentsFit(const opj_image_t *image, bool needData)
{
    if (!image || image->numcomps != 3 || !image->comps)
        return false;
    if (image->x1 < image->x0 || image->y1 < image->y0 || image->x1 - image->x0 != PhotoWidth
        || image->y1 - image->y0 != PhotoHeight)
        return false;
    for (OPJ_UINT32 c = 0; c < 3; ++c) {
        const opj_image_comp_t &comp = image->comps[c];
        if (comp.w != PhotoWidth || comp.h != PhotoHeight || comp.dx != 1 || comp.dy != 1
            || comp.prec < 1 || comp.prec > 16 || comp.factor != 0)
            return false;
        if (needData && !comp.data)
            return false;
    }
    return true;
}

std::uint8_t to8bit(OPJ_INT32 v, const opj_image_comp_t &comp)
{
    std::int64_t x = v;
    if (comp.sgnd)
        x += std::int64_t(1) << (comp.prec - 1);
    if (comp.prec > 8)
        x >>= comp.prec - 8;
    else if (comp.prec < 8)
        x = x * 255 / ((std::int64_t(1) << comp.prec) - 1);
    return std::uint8_t(x < 0 ? 0 : x > 255 ? 255 : x);
}

// Decodes the codestream into rows of RGB triplets, top row first.
bool decodePhoto(const Bytes &bytes, Bytes &rgb)
{
    if (!plausibleCodestream(bytes))
        return false;

    Decoder d;
    d.codec = opj_create_decompress(OPJ_CODEC_J2K);
    if (!d.codec)
        return false;
    opj_set_info_handler(d.codec, quiet, nullptr);
    opj_set_warning_handler(d.codec, quiet, nullptr);
    opj_set_error_handler(d.codec, quiet, nullptr);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(d.codec, &params))
        return false;
    opj_decoder_set_strict_mode(d.codec, OPJ_TRUE);

    MemoryStream source{&bytes, 0};
    d.stream = opj_stream_create(MaxFileBytes, OPJ_TRUE);
    if (!d.stream)
        return false;
    opj_stream_set_user_data(d.stream, &source, nullptr);
    opj_stream_set_user_data_length(d.stream, bytes.size());
    opj_stream_set_read_function(d.stream, streamRead);
    opj_stream_set_skip_function(d.stream, streamSkip);
    opj_stream_set_seek_function(d.stream, streamSeek);

    if (!opj_read_header(d.stream, d.codec, &d.image) || !componentsFit(d.image, false))
        return false;
    if (!opj_decode(d.codec, d.stream, d.image) || !opj_end_decompress(d.codec, d.stream))
        return false;
    if (!componentsFit(d.image, true))
        return false;

    const std::size_t pixels = std::size_t(PhotoWidth) * PhotoHeight;
    rgb.assign(pixels * 3, 0);
    for (std::size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c)
            rgb[i * 3 + c] = to8bit(d.image->comps[c].data[i], d.image->comps[c]);
    return true;
}

void putLe16(Bytes &b, std::size_t at, std::uint32_t v)
{
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}

void putLe32(Bytes &b, std::size_t at, std::uint32_t v)
{
    putLe16(b, at, v & 0xFFFF);
    putLe16(b, at + 2, v >> 16);
}

// A bottom-up 24-bit BI_RGB bitmap.
Bytes makeBmp(const Bytes &rgb)
{
    const std::uint32_t stride = (PhotoWidth * 3 + 3) & ~3u;
    const std::uint32_t imageSize = stride * PhotoHeight;
    const std::uint32_t headers = 14 + 40;
    Bytes b(headers + imageSize, 0);
    b[0] = 'B';
    b[1] = 'M';
    putLe32(b, 2, headers + imageSize);
    putLe32(b, 10, headers);
    putLe32(b, 14, 40);
    putLe32(b, 18, PhotoWidth);
    putLe32(b, 22, PhotoHeight);
    putLe16(b, 26, 1);  // planes
    putLe16(b, 28, 24); // bits per pixel
    putLe32(b, 30, 0);  // BI_RGB
    putLe32(b, 34, imageSize);
    putLe32(b, 38, 3780); // 96 dpi
    putLe32(b, 42, 3780);
    for (int y = 0; y < PhotoHeight; ++y) {
        const std::uint8_t *src = rgb.data() + std::size_t(y) * PhotoWidth * 3;
        std::uint8_t *dst = b.data() + headers + std::size_t(PhotoHeight - 1 - y) * stride;
        for (int x = 0; x < PhotoWidth; ++x) {
            dst[x * 3 + 0] = src[x * 3 + 2];
            dst[x * 3 + 1] = src[x * 3 + 1];
            dst[x * 3 + 2] = src[x * 3 + 0];
        }
    }
    return b;
}

// Writes to a temporary file beside the target and renames it into place.
bool writeWhole(const std::string &path, const Bytes &bytes)
{
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0660); // the operators share the work files; no other account reads a photo
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += std::size_t(n);
    }
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int GetBmp(const char *path, int type)
{
    try {
        if (type != 1 && type != 2)
            return BadInterface;
        if (!path)
            return BadSuffix;
        const std::string wlt(path);
        if (!endsWithWlt(wlt))
            return BadSuffix;

        Bytes bytes;
        if (int r = readFile(wlt, bytes); r != Ok)
            return r;
        Bytes rgb;
        if (!decodePhoto(bytes, rgb))
            return BadFormat;

        const std::string bmp = wlt.substr(0, wlt.size() - 4) + ".bmp";
        return writeWhole(bmp, makeBmp(rgb)) ? Ok : WriteFailed;
    } catch (...) {
        // Nothing may escape through the C interface (out of memory, for one).
        return WriteFailed;
    }
}
