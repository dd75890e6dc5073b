#include "ImageBox.h"

#include <QPainter>
#include <QtTest>

namespace {

// A card face colour no photo here uses: where it shows through, the photo is transparent.
const QColor kFace(0, 200, 0);

const QColor kKey(250, 250, 250);       // the background at the corner
const QColor kShade(232, 236, 240);     // a near shade of it a lossy codec leaves
const QColor kSkin(205, 160, 130);
const QColor kHair(40, 30, 25);
const QColor kCoat(30, 40, 90);
const QColor kWhite(255, 255, 255);

// A 40 x 48 portrait: hair from the top edge and a coat to the bottom edge split the
// near-white background into a left and a right part, each touching the border. Inside the
// figure: a white highlight on the cheek, white eyes and a white collar, all enclosed by skin,
// hair or coat.
QImage drawnPhoto()
{
    QImage photo(40, 48, QImage::Format_RGB32);
    photo.fill(kKey);
    QPainter p(&photo);
    p.setPen(Qt::NoPen);
    p.fillRect(0, 20, 40, 28, kShade);       // lower background, a shade off the key
    p.fillRect(14, 0, 12, 8, kHair);         // hair reaching the top edge
    p.fillRect(12, 6, 16, 20, kSkin);        // face
    p.fillRect(16, 12, 2, 2, kWhite);        // left eye
    p.fillRect(22, 12, 2, 2, kWhite);        // right eye
    p.fillRect(14, 18, 3, 3, kWhite);        // highlight on the cheek
    p.fillRect(4, 26, 32, 22, kCoat);        // coat reaching the bottom edge
    p.fillRect(16, 28, 8, 4, kWhite);        // collar inside the coat
    p.end();
    return photo;
}

// The box over a card face, drawn as the window would show it.
QImage shown(const QImage &photo, const QColor &key, int tolerance)
{
    QWidget face;
    face.setAutoFillBackground(true);
    QPalette palette = face.palette();
    palette.setColor(QPalette::Window, kFace);
    face.setPalette(palette);
    face.resize(photo.size());
    auto *box = new ImageBox(&face);
    box->setGeometry(QRect(QPoint(), photo.size()));
    box->setPicture(photo);
    box->setTransparentColor(key, tolerance);
    return face.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestImageBox : public QObject {
    Q_OBJECT

private slots:
    void onlyBackgroundAtTheBorderIsTransparent_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("corner") << QPoint(2, 2) << kFace;
        QTest::newRow("left of the head") << QPoint(5, 10) << kFace;
        QTest::newRow("right of the head") << QPoint(34, 10) << kFace;
        QTest::newRow("near shade below") << QPoint(1, 40) << kFace;
        QTest::newRow("near shade right") << QPoint(38, 40) << kFace;
        QTest::newRow("face") << QPoint(20, 22) << kSkin;
        QTest::newRow("left eye") << QPoint(16, 12) << kWhite;
        QTest::newRow("right eye") << QPoint(23, 13) << kWhite;
        QTest::newRow("highlight") << QPoint(15, 19) << kWhite;
        QTest::newRow("collar") << QPoint(20, 30) << kWhite;
        QTest::newRow("coat") << QPoint(8, 45) << kCoat;
    }
    void onlyBackgroundAtTheBorderIsTransparent()
    {
        QFETCH(QPoint, at);
        QFETCH(QColor, expected);
        const QImage photo = drawnPhoto();
        QCOMPARE(shown(photo, photo.pixelColor(2, 2), 40).pixelColor(at), expected);
    }

    void toleranceLimitsTheBackground_data()
    {
        QTest::addColumn<int>("tolerance");
        QTest::addColumn<QColor>("nearShade");
        // The shade is 18 below the key at most: it goes with the background only when the
        // tolerance reaches it.
        QTest::newRow("exact colour only") << 0 << kShade;
        QTest::newRow("just short") << 17 << kShade;
        QTest::newRow("just enough") << 18 << kFace;
    }
    void toleranceLimitsTheBackground()
    {
        QFETCH(int, tolerance);
        QFETCH(QColor, nearShade);
        const QImage result = shown(drawnPhoto(), kKey, tolerance);
        QCOMPARE(result.pixelColor(2, 2), kFace);
        QCOMPARE(result.pixelColor(1, 40), nearShade);
        QCOMPARE(result.pixelColor(15, 19), kWhite);
    }

    void invalidColourShowsThePhotoWhole()
    {
        const QImage photo = drawnPhoto();
        QCOMPARE(shown(photo, QColor(), 40), photo);
    }

    void keyColourAbsentFromTheBorderLeavesThePhotoWhole()
    {
        // A key taken from inside the figure reaches nothing from the edge.
        const QImage photo = drawnPhoto();
        QCOMPARE(shown(photo, kWhite, 0), photo);
    }
};

QTEST_MAIN(TestImageBox)
#include "tst_imagebox.moc"
