#include "CardPhoto.h"

#include "WltRS.h"

#include <openjpeg.h>

#include <cstring>
#include <memory>

namespace {

struct SinkStream {
    QByteArray data;
    qsizetype pos = 0;
};

OPJ_SIZE_T sinkWrite(void *buffer, OPJ_SIZE_T count, void *user)
{
    auto *s = static_cast<SinkStream *>(user);
    const qsizetype end = s->pos + qsizetype(count);
    if (end > s->data.size())
        s->data.resize(end);
    std::memcpy(s->data.data() + s->pos, buffer, count);
    s->pos = end;
    return count;
}

OPJ_OFF_T sinkSkip(OPJ_OFF_T count, void *user)
{
    auto *s = static_cast<SinkStream *>(user);
    if (s->pos + count < 0)
        return -1;
    s->pos += count;
    if (s->pos > s->data.size())
        s->data.resize(s->pos);
    return count;
}

OPJ_BOOL sinkSeek(OPJ_OFF_T to, void *user)
{
    auto *s = static_cast<SinkStream *>(user);
    if (to < 0)
        return OPJ_FALSE;
    s->pos = to;
    if (s->pos > s->data.size())
        s->data.resize(s->pos);
    return OPJ_TRUE;
}

void quiet(const char *, void *) {}

struct ImageDeleter {
    void operator()(opj_image_t *i) const { opj_image_destroy(i); }
};
struct CodecDeleter {
    void operator()(opj_codec_t *c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t *s) const { opj_stream_destroy(s); }
};

std::unique_ptr<opj_image_t, ImageDeleter> toOpjImage(const QImage &rgb)
{
    opj_image_cmptparm_t parms[3];
    std::memset(parms, 0, sizeof parms);
    for (auto &p : parms) {
        p.dx = p.dy = 1;
        p.w = WltRS::PhotoWidth;
        p.h = WltRS::PhotoHeight;
        p.prec = 8;
        p.sgnd = 0;
    }
    std::unique_ptr<opj_image_t, ImageDeleter> image(opj_image_create(3, parms, OPJ_CLRSPC_SRGB));
    if (!image)
        return image;
    image->x0 = image->y0 = 0;
    image->x1 = WltRS::PhotoWidth;
    image->y1 = WltRS::PhotoHeight;
    for (int y = 0; y < WltRS::PhotoHeight; ++y) {
        const uchar *line = rgb.constScanLine(y);
        for (int x = 0; x < WltRS::PhotoWidth; ++x) {
            const int i = y * WltRS::PhotoWidth + x;
            for (int c = 0; c < 3; ++c)
                image->comps[c].data[i] = line[x * 3 + c];
        }
    }
    return image;
}

// One encoding at the given compression ratio; an empty array on failure.
QByteArray encodeAt(opj_image_t *image, float ratio)
{
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_compress(OPJ_CODEC_J2K));
    if (!codec)
        return {};
    opj_set_info_handler(codec.get(), quiet, nullptr);
    opj_set_warning_handler(codec.get(), quiet, nullptr);
    opj_set_error_handler(codec.get(), quiet, nullptr);

    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.tcp_numlayers = 1;
    p.tcp_rates[0] = ratio;
    p.cp_disto_alloc = 1;
    p.irreversible = 1;
    p.tcp_mct = 1;
    p.numresolution = 5;
    char comment[] = "zvid";
    p.cp_comment = comment;
    if (!opj_setup_encoder(codec.get(), &p, image))
        return {};

    SinkStream sink;
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE));
    if (!stream)
        return {};
    opj_stream_set_user_data(stream.get(), &sink, nullptr);
    opj_stream_set_write_function(stream.get(), sinkWrite);
    opj_stream_set_skip_function(stream.get(), sinkSkip);
    opj_stream_set_seek_function(stream.get(), sinkSeek);

    if (!opj_start_compress(codec.get(), image, stream.get()) || !opj_encode(codec.get(), stream.get())
        || !opj_end_compress(codec.get(), stream.get()))
        return {};
    stream.reset(); // flushes what is buffered
    return sink.data;
}

} // namespace

QByteArray encodeCardPhoto(const QImage &photo102x126)
{
    if (photo102x126.isNull())
        return {};
    QImage rgb = photo102x126;
    if (rgb.size() != QSize(WltRS::PhotoWidth, WltRS::PhotoHeight))
        rgb = rgb.scaled(WltRS::PhotoWidth, WltRS::PhotoHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (rgb.hasAlphaChannel()) {
        QImage flat(rgb.size(), QImage::Format_RGB888);
        flat.fill(Qt::white);
        for (int y = 0; y < rgb.height(); ++y)
            for (int x = 0; x < rgb.width(); ++x) {
                const QColor c = rgb.pixelColor(x, y);
                const double a = c.alphaF();
                flat.setPixelColor(x, y, QColor::fromRgbF(c.redF() * a + 1 - a, c.greenF() * a + 1 - a,
                                                          c.blueF() * a + 1 - a));
            }
        rgb = flat;
    }
    rgb = rgb.convertToFormat(QImage::Format_RGB888);

    auto image = toOpjImage(rgb);
    if (!image)
        return {};
    // 38,556 raw bytes into 1024: start near the needed ratio, raise it until the codestream fits.
    float ratio = 40.0f;
    for (int attempt = 0; attempt < 40; ++attempt, ratio *= 1.08f) {
        QByteArray code = encodeAt(image.get(), ratio);
        if (code.isEmpty())
            return {};
        if (code.size() <= WltRS::PhotoBytes) {
            code.append(QByteArray(WltRS::PhotoBytes - code.size(), '\0'));
            return code;
        }
    }
    return {};
}
