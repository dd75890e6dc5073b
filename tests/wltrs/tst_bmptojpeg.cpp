// BmpToJpeg: the decoded card photo as a baseline JFIF JPEG of quality 90.

#include "BmpToJpeg.h"
#include "CardPhoto.h"
#include "PhotoFixture.h"
#include "WltRS.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Returns an empty array when the file can't be opened, so a missing file and an empty file read
// the same.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Succeeds only if the open works and every byte is written; a short write counts as failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Start-of-frame markers found walking the JPEG's marker segments.
QList<int> frameMarkers(const QByteArray &jpg)
{
    QList<int> found;
    // Starts after the two-byte start-of-image marker. Each segment is 0xFF, a marker byte, then a
    // big-endian length that counts its own two bytes, so an APP0 segment of length 16 at offset 2
    // moves i to 20.
    qsizetype i = 2;
    // Stops at the first byte that isn't 0xFF or when fewer than four bytes remain, so a broken
    // file yields only the markers found so far.
    while (i + 4 <= jpg.size() && quint8(jpg[i]) == 0xFF) {
        const int marker = quint8(jpg[i + 1]);
        if (marker == 0xDA) // start of scan: entropy-coded data follows
            break;
        // In the JPEG standard, 0xC4, 0xC8 and 0xCC fall in the 0xC0–0xCF range but are not frame
        // headers, so only true start-of-frame markers are collected.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            found << marker;
        i += 2 + ((quint8(jpg[i + 2]) << 8) | quint8(jpg[i + 3]));
    }
    return found;
}

} // namespace

class TestBmpToJpeg : public QObject {
    Q_OBJECT

private slots:
    void init();
    void convertsDecodedPhoto();
    void replacesExistingFile();
    void failures_data();
    void failures();

private:
    QTemporaryDir m_dir;
    QString m_bmp;
};

// The bitmap as the photo decoder writes it.
void TestBmpToJpeg::init()
{
    QVERIFY(m_dir.isValid());
    // Runs before every test function, so each test starts from a freshly decoded bitmap. GetBmp
    // with type 1 must return 1 and writes its bitmap beside the .wlt under the same base name.
    const QString wlt = m_dir.filePath("093015123.wlt");
    QVERIFY(writeFile(wlt, encodeCardPhoto(twoBandPhoto())));
    QCOMPARE(GetBmp(QFile::encodeName(wlt).constData(), 1), 1);
    m_bmp = m_dir.filePath("093015123.bmp");
}

void TestBmpToJpeg::convertsDecodedPhoto()
{
    const QString jpg = m_dir.filePath("093015123.jpg");
    QCOMPARE(BmpToJpeg(m_bmp, jpg), 1);

    const QByteArray bytes = readAll(jpg);
    QVERIFY(bytes.startsWith(QByteArray("\xFF\xD8\xFF\xE0", 4)));
    QCOMPARE(bytes.mid(6, 4), QByteArray("JFIF"));
    QCOMPARE(frameMarkers(bytes), QList<int>{0xC0}); // baseline, not progressive
    QVERIFY(bytes.endsWith(QByteArray("\xFF\xD9", 2)));

    const QImage img(jpg, "jpg");
    QCOMPARE(img.size(), QSize(102, 126));
    QVERIFY(!img.isGrayscale());
    // The sample rectangles lie well inside the bands: rows 15–44 inside the red rows 10–49, and
    // rows 81–110 inside the blue rows 76–115. This keeps them away from the edges that lossy
    // coding blurs.
    QVERIFY(near(meanColour(img, QRect(10, 15, 80, 30)), QColor(220, 30, 30)));
    QVERIFY(near(meanColour(img, QRect(10, 81, 80, 30)), QColor(30, 40, 200)));
}

void TestBmpToJpeg::replacesExistingFile()
{
    const QString jpg = m_dir.filePath("old.jpg");
    // The 100000 filler bytes are far more than a JPEG of a 102 x 126 picture needs, so leftover
    // tail bytes would show.
    QVERIFY(writeFile(jpg, QByteArray(100000, 'x')));
    QCOMPARE(BmpToJpeg(m_bmp, jpg), 1);
    const QByteArray bytes = readAll(jpg);
    // A smaller size and no run of filler show that the old file was truncated, not overwritten in
    // place.
    QVERIFY(bytes.size() < 100000);
    QVERIFY(!bytes.contains(QByteArray(16, 'x')));
    QCOMPARE(QImage(jpg).size(), QSize(102, 126));
}

void TestBmpToJpeg::failures_data()
{
    QTest::addColumn<QString>("bmpName");
    QTest::addColumn<QByteArray>("bmpContent"); // written when not empty
    QTest::addColumn<QString>("jpgName");

    QTest::newRow("missing bitmap") << "none.bmp" << QByteArray() << "out.jpg";
    QTest::newRow("not a bitmap") << "junk.bmp" << QByteArray("BM this is no bitmap at all") << "out.jpg";
    // An empty name makes failures() substitute the first 300 bytes of the decoded bitmap, written
    // as short.bmp.
    QTest::newRow("truncated bitmap") << "" << QByteArray() << "out.jpg";
    // Empty content means the bitmap from init() is used as is; only the target folder is missing.
    QTest::newRow("target folder missing") << "093015123.bmp" << QByteArray() << "no/such/out.jpg";
}

// Every failure throws and leaves an existing JPEG untouched.
void TestBmpToJpeg::failures()
{
    QFETCH(QString, bmpName);
    QFETCH(QByteArray, bmpContent);
    QFETCH(QString, jpgName);

    if (bmpName.isEmpty()) {
        bmpName = "short.bmp";
        bmpContent = readAll(m_bmp).left(300);
    }
    const QString bmp = m_dir.filePath(bmpName);
    if (!bmpContent.isEmpty())
        QVERIFY(writeFile(bmp, bmpContent));
    const QString jpg = m_dir.filePath(jpgName);
    // Only the missing-folder row has a slash. Every other row gets a placeholder JPEG first,
    // which must survive the failure.
    const bool hadJpg = !jpgName.contains('/');
    if (hadJpg)
        QVERIFY(writeFile(jpg, "previous"));

    bool thrown = false;
    try {
        // The return value is ignored; only a std::runtime_error with a non-empty message counts.
        BmpToJpeg(bmp, jpg);
    } catch (const std::runtime_error &e) {
        thrown = true;
        QVERIFY(!QByteArray(e.what()).isEmpty());
    }
    QVERIFY(thrown);
    if (hadJpg)
        QCOMPARE(readAll(jpg), QByteArray("previous"));
    else
        QVERIFY(!QFile::exists(jpg));
}

QTEST_GUILESS_MAIN(TestBmpToJpeg)
#include "tst_bmptojpeg.moc"
