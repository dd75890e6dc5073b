// libWltRS.so: GetBmp's result codes, the bitmap it writes, and hostile input.

#include "CardPhoto.h"
#include "PhotoFixture.h"
#include "WltRS.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <openjpeg.h>

#include <cstring>

namespace {

// Stream write callback: appends the encoder's output to the QByteArray passed as user data and
// reports every byte as written.
OPJ_SIZE_T writeTo(void *buf, OPJ_SIZE_T n, void *user)
{
    static_cast<QByteArray *>(user)->append(static_cast<const char *>(buf), qsizetype(n));
    return n;
}
// Skip and seek always refuse, so the encoder must write its output strictly in order.
OPJ_OFF_T skipNothing(OPJ_OFF_T, void *) { return -1; }
OPJ_BOOL seekNothing(OPJ_OFF_T, void *) { return OPJ_FALSE; }
void quiet(const char *, void *) {}

// A lossless codestream of a gradient: w x h, `comps` components, the components after
// the first subsampled by `chromaStep`.
QByteArray encodeJ2k(int w, int h, int comps, int chromaStep = 1)
{
    opj_image_cmptparm_t parms[3];
    std::memset(parms, 0, sizeof parms);
    for (int c = 0; c < comps; ++c) {
        // Only the first component is full size. With chromaStep 2 on 102 x 126, the others are
        // ceil-divided to 51 x 63.
        const int step = c == 0 ? 1 : chromaStep;
        parms[c].dx = parms[c].dy = OPJ_UINT32(step);
        parms[c].w = OPJ_UINT32((w + step - 1) / step);
        parms[c].h = OPJ_UINT32((h + step - 1) / step);
        parms[c].prec = 8;
    }
    opj_image_t *image = opj_image_create(OPJ_UINT32(comps), parms, comps == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    // The reference grid is set to the full picture so that subsampled components map onto w x h.
    image->x1 = OPJ_UINT32(w);
    image->y1 = OPJ_UINT32(h);
    // Fills each component with a gradient that wraps every 256 values and differs per component:
    // i * 3 for the first, i * 4 for the second.
    for (int c = 0; c < comps; ++c)
        for (OPJ_UINT32 i = 0; i < parms[c].w * parms[c].h; ++i)
            image->comps[c].data[i] = OPJ_INT32((i * (c + 3)) % 256);
    opj_codec_t *codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_set_error_handler(codec, quiet, nullptr);
    opj_set_warning_handler(codec, quiet, nullptr);
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.numresolution = 3;
    opj_setup_encoder(codec, &p, image);
    QByteArray out;
    // OPJ_FALSE makes this an output stream; its write function fills out.
    opj_stream_t *s = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    opj_stream_set_user_data(s, &out, nullptr);
    opj_stream_set_write_function(s, writeTo);
    opj_stream_set_skip_function(s, skipNothing);
    opj_stream_set_seek_function(s, seekNothing);
    // Evaluation stops at the first failing step. Stream, codec and image are released either way,
    // and a failure yields an empty array.
    const bool ok = opj_start_compress(codec, image, s) && opj_encode(codec, s) && opj_end_compress(codec, s);
    opj_stream_destroy(s);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return ok ? out : QByteArray();
}

QByteArray goodPhoto()
{
    // Static, so the photo is encoded once and shared by every test and data row.
    static const QByteArray photo = encodeCardPhoto(twoBandPhoto());
    return photo;
}

// Codestream length: up to and including the EOC marker.
qsizetype codestreamLength(const QByteArray &photo)
{
    // The card photo pads its codestream with zeros after the end-of-codestream marker, so the
    // last 0xFF 0xD9 marks its end. The function returns -1 when the marker is absent.
    const qsizetype eoc = photo.lastIndexOf(QByteArray("\xFF\xD9", 2));
    return eoc < 0 ? -1 : eoc + 2;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QStringList filesIn(const QString &dir)
{
    // Hidden and system files are listed too, so stray temporary files are not missed.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

class TestGetBmp : public QObject {
    Q_OBJECT

private slots:
    void encoderFitsTheCard();
    void resultCodes_data();
    void resultCodes();
    void bitmapMatchesPhoto_data();
    void bitmapMatchesPhoto();
    void replacesStaleBitmap();
    void directoryIsNotAFile();
    void unwritableBitmapLeavesNothing();
    void fuzzNeverCrashes();
};

void TestGetBmp::encoderFitsTheCard()
{
    const QByteArray photo = goodPhoto();
    // The encoder fills exactly 1024 bytes, and everything after the codestream must be zero.
    QCOMPARE(photo.size(), 1024);
    QVERIFY(photo.startsWith(QByteArray("\xFF\x4F\xFF\x51", 4)));
    const qsizetype len = codestreamLength(photo);
    QVERIFY(len > 100 && len <= 1024);
    QCOMPARE(photo.mid(len), QByteArray(1024 - len, '\0'));

    // A busy picture still fits: the encoder raises its ratio as needed.
    QImage noise(102, 126, QImage::Format_RGB888);
    // A fixed seed gives the same noise picture on every run.
    QRandomGenerator rng(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, rng.generate() | 0xFF000000u);
    QCOMPARE(encodeCardPhoto(noise).size(), 1024);

    // Another size is scaled; a null picture gives nothing.
    QCOMPARE(encodeCardPhoto(twoBandPhoto().scaled(204, 252)).size(), 1024);
    QVERIFY(encodeCardPhoto(QImage()).isEmpty());
}

void TestGetBmp::resultCodes_data()
{
    QTest::addColumn<QString>("fileName");     // file given to GetBmp
    QTest::addColumn<QByteArray>("content");   // written unless `missing`
    QTest::addColumn<bool>("missing");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("expected");

    const QByteArray good = goodPhoto();
    const qsizetype len = codestreamLength(good);
    QByteArray random(1024, '\0');
    QRandomGenerator rng(42);
    for (auto &b : random)
        b = char(rng.bounded(256));
    // Half the codestream, padded back to 1024 bytes with zeros so that only the content is wrong,
    // not the size.
    QByteArray truncated = good.left(len / 2);
    truncated.append(QByteArray(1024 - truncated.size(), '\0'));
    // Drops the final two bytes, which are the end marker, and leaves no padding.
    QByteArray noEoc = good.left(len - 2);
    QByteArray siz = good;
    // After SOC, the SIZ marker, its length and Rsiz, Xsiz takes bytes 8 to 11 big-endian, so byte
    // 11 is its low byte.
    siz[11] = char(100); // Xsiz 102 -> 100: header no longer of the card size

    QTest::newRow("good, serial") << "p.wlt" << good << false << 1 << 1;
    QTest::newRow("good, usb") << "p.wlt" << good << false << 2 << 1;
    QTest::newRow("good, upper-case suffix") << "P.WLT" << good << false << 1 << 1;
    QTest::newRow("codestream without padding") << "p.wlt" << good.left(len) << false << 1 << 1;
    // A lossless encoding is larger than 1024 bytes and is still expected to decode. The huge-file
    // row, with 200000 extra zero bytes, expects -4 instead.
    QTest::newRow("longer lossless photo") << "p.wlt" << encodeJ2k(102, 126, 3) << false << 1 << 1;
    // Names not ending in .wlt (compared case-insensitively) expect -2.
    QTest::newRow("suffix .bmp") << "p.bmp" << good << false << 1 << -2;
    QTest::newRow("suffix .wlt.bak") << "p.wlt.bak" << good << false << 1 << -2;
    QTest::newRow("no suffix") << "wlt" << good << false << 1 << -2;
    QTest::newRow("missing file") << "gone.wlt" << QByteArray() << true << 1 << -3;
    QTest::newRow("empty file") << "p.wlt" << QByteArray() << false << 1 << -4;
    QTest::newRow("all zeros") << "p.wlt" << QByteArray(1024, '\0') << false << 1 << -4;
    QTest::newRow("random bytes") << "p.wlt" << random << false << 1 << -4;
    QTest::newRow("truncated half") << "p.wlt" << truncated << false << 1 << -4;
    QTest::newRow("header only") << "p.wlt" << good.left(60) << false << 1 << -4;
    QTest::newRow("no end marker") << "p.wlt" << noEoc << false << 1 << -4;
    QTest::newRow("patched width") << "p.wlt" << siz << false << 1 << -4;
    QTest::newRow("100x126 photo") << "p.wlt" << encodeJ2k(100, 126, 3) << false << 1 << -4;
    QTest::newRow("102x128 photo") << "p.wlt" << encodeJ2k(102, 128, 3) << false << 1 << -4;
    QTest::newRow("grey 102x126") << "p.wlt" << encodeJ2k(102, 126, 1) << false << 1 << -4;
    QTest::newRow("subsampled colour") << "p.wlt" << encodeJ2k(102, 126, 3, 2) << false << 1 << -4;
    QTest::newRow("huge file") << "p.wlt" << (good + QByteArray(200000, '\0')) << false << 1 << -4;
    QTest::newRow("type 3") << "p.wlt" << good << false << 3 << -6;
    QTest::newRow("type 0") << "p.wlt" << good << false << 0 << -6;
    // The type is checked before the file, so a bad type with a missing file still expects -6
    // rather than -3.
    QTest::newRow("type 3, missing file") << "gone.wlt" << QByteArray() << true << 3 << -6;
}

void TestGetBmp::resultCodes()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(bool, missing);
    QFETCH(int, type);
    QFETCH(int, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(fileName);
    if (!missing)
        QVERIFY(writeFile(path, content));

    QCOMPARE(GetBmp(QFile::encodeName(path).constData(), type), expected);

    // Replaces the last four characters, so P.WLT gives P.bmp. This path is only used when 1 is
    // expected, so names without .wlt never reach it.
    const QString bmp = path.left(path.size() - 4) + ".bmp";
    QStringList expectedFiles;
    if (!missing)
        expectedFiles << fileName;
    if (expected == 1) {
        // 54 header bytes plus 126 rows of 102 x 3 = 306 bytes, each padded to a multiple of four
        // (308), gives 38862.
        QCOMPARE(QFileInfo(bmp).size(), 54 + 308 * 126);
        expectedFiles << QFileInfo(bmp).fileName();
    }
    expectedFiles.sort();
    // Nothing else beside it: no bitmap on failure, no temporary files left.
    QCOMPARE(filesIn(dir.path()), expectedFiles);
}

void TestGetBmp::bitmapMatchesPhoto_data()
{
    QTest::addColumn<QByteArray>("photo");
    QTest::newRow("encoded now") << goodPhoto();
    // Made once and kept, so that a fault shared by our encoder and decoder cannot hide.
    QFile kept(QStringLiteral(ZVID_SOURCE_DIR "/tests/fixtures/two-bands.wlt"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QTest::newRow("kept codestream") << kept.readAll();
}

void TestGetBmp::bitmapMatchesPhoto()
{
    QFETCH(QByteArray, photo);
    QCOMPARE(photo.size(), 1024);
    QTemporaryDir dir;
    const QString wlt = dir.filePath("123456789.wlt");
    QVERIFY(writeFile(wlt, photo));
    QCOMPARE(GetBmp(QFile::encodeName(wlt).constData(), 2), 1);

    QFile f(dir.filePath("123456789.bmp"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray raw = f.readAll();
    QVERIFY(raw.startsWith("BM"));
    // Reads n bytes at offset at as a little-endian unsigned value, building from the highest byte
    // down.
    auto le = [&](int at, int n) {
        quint32 v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | quint8(raw[at + i]);
        return v;
    };
    // The bitmap header holds the file size at offset 2, width at 18, height at 22, bits per pixel
    // at 28, and compression at 30, where 0 means uncompressed.
    QCOMPARE(le(2, 4), quint32(raw.size()));
    QCOMPARE(le(18, 4), 102u);
    QCOMPARE(le(22, 4), 126u); // positive height: bottom-up rows
    QCOMPARE(le(28, 2), 24u);
    QCOMPARE(le(30, 4), 0u);

    const QImage img(f.fileName());
    QCOMPARE(img.size(), QSize(102, 126));
    QVERIFY(near(meanColour(img, QRect(10, 15, 80, 30)), QColor(220, 30, 30)));
    QVERIFY(near(meanColour(img, QRect(10, 81, 80, 30)), QColor(30, 40, 200)));
    // Rows 55–69 fall in the white gap between the red and blue bands (rows 50–75).
    QVERIFY(near(meanColour(img, QRect(10, 55, 80, 15)), QColor(255, 255, 255)));
    // Pixel (2, 2) lies in the white margin above the red band.
    QVERIFY(near(img.pixelColor(2, 2), QColor(255, 255, 255)));
}

void TestGetBmp::replacesStaleBitmap()
{
    QTemporaryDir dir;
    const QString wlt = dir.filePath("x.wlt");
    // A stale text file at the bitmap's name must end up replaced by a readable bitmap.
    QVERIFY(writeFile(dir.filePath("x.bmp"), "stale"));
    QVERIFY(writeFile(wlt, goodPhoto()));
    QCOMPARE(GetBmp(QFile::encodeName(wlt).constData(), 1), 1);
    QCOMPARE(QImage(dir.filePath("x.bmp")).size(), QSize(102, 126));
}

void TestGetBmp::directoryIsNotAFile()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("d.wlt"));
    // A directory named like a photo is expected to be answered as a missing file, and a null name
    // as a bad suffix.
    QCOMPARE(GetBmp(QFile::encodeName(dir.filePath("d.wlt")).constData(), 1), -3);
    QCOMPARE(GetBmp(nullptr, 1), -2);
}

// The bitmap's name is taken by a folder: the write fails as a whole.
void TestGetBmp::unwritableBitmapLeavesNothing()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("y.bmp"));
    QVERIFY(writeFile(dir.filePath("y.wlt"), goodPhoto()));
    QCOMPARE(GetBmp(QFile::encodeName(dir.filePath("y.wlt")).constData(), 1), -1);
    // AllEntries lists folders too, so this proves no partial bitmap or temporary file was left
    // beside the two entries.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
             (QStringList{"y.bmp", "y.wlt"}));
    QVERIFY(QFileInfo(dir.filePath("y.bmp")).isDir());
}

// Random and mutated bytes: GetBmp answers 1 or -4 and never crashes.
void TestGetBmp::fuzzNeverCrashes()
{
    QTemporaryDir dir;
    const QString wlt = dir.filePath("f.wlt");
    const QByteArray wltName = QFile::encodeName(wlt);
    const QString bmp = dir.filePath("f.bmp");
    const QByteArray good = goodPhoto();
    const qsizetype len = codestreamLength(good);
    // A fixed seed makes every round reproducible.
    QRandomGenerator rng(20240601);

    int decoded = 0;
    for (int round = 0; round < 600; ++round) {
        QByteArray bytes = good;
        // Cycles through four kinds of mutation in turn, 150 rounds each.
        switch (round % 4) {
        case 0: // a few bytes anywhere in the codestream
            for (int k = 0, n = 1 + int(rng.bounded(4)); k < n; ++k)
                bytes[rng.bounded(int(len))] = char(rng.bounded(256));
            break;
        case 1: // one byte in the main header
            // Limited to the first 200 bytes, or fewer if the codestream is shorter.
            bytes[rng.bounded(qMin<int>(200, int(len)))] = char(rng.bounded(256));
            break;
        case 2: // cut anywhere
            // Keeps 0 to len - 1 bytes, so at least the last byte of the end marker is always
            // lost.
            bytes = good.left(rng.bounded(int(len)));
            break;
        default: // random bytes behind a valid main header
            // Randomises from a start between 120 and 319 to the end of all 1024 bytes, padding
            // included.
            for (qsizetype i = 120 + rng.bounded(200); i < bytes.size(); ++i)
                bytes[i] = char(rng.bounded(256));
            break;
        }
        // The bitmap is removed each round so the existence check reflects only this round's call.
        QFile::remove(bmp);
        QVERIFY(writeFile(wlt, bytes));
        const int rc = GetBmp(wltName.constData(), 1);
        if (rc != 1 && rc != -4)
            QFAIL(qPrintable(QString("round %1 gave %2").arg(round).arg(rc)));
        // A bitmap must exist exactly when the call reports success.
        QCOMPARE(QFile::exists(bmp), rc == 1);
        if (rc == 1) {
            ++decoded;
            QCOMPARE(QFileInfo(bmp).size(), 54 + 308 * 126);
        }
    }
    qInfo("%d of 600 mutated photos still decoded", decoded);
}

QTEST_GUILESS_MAIN(TestGetBmp)
#include "tst_getbmp.moc"
