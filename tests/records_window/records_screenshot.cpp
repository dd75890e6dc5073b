// Draws the records window with a few synthetic holders into a PNG file (the screenshot
// in tests/screenshots). Usage: zvid-records-screenshot OUT.png
#include "CardDatabase.h"
#include "IdNumberCheck.h"
#include "RecordsWindow.h"
#include "SearchDialog.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QByteArray portrait(QColor hair, QColor shirt, QColor ground)
{
    QImage img(102, 126, QImage::Format_RGB32);
    img.fill(ground);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(hair);
    p.drawEllipse(QRectF(28, 14, 46, 54));
    p.setBrush(QColor(240, 205, 175));
    p.drawEllipse(QRectF(33, 26, 36, 44));
    p.setBrush(shirt);
    p.drawRoundedRect(QRectF(14, 82, 74, 60), 20, 20);
    p.end();
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPEG", 90);
    return bytes;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    CardDatabase cdb{QDir(dir.path())};
    if (!cdb.open()) {
        std::fprintf(stderr, "%s\n", qPrintable(cdb.lastError()));
        return 1;
    }
    struct Sample {
        const char16_t *id, *name, *sex, *folk, *birth, *address, *issuer;
        QColor hair, shirt;
        int times;
    };
    // Synthetic holders; no real person. Their check characters are computed below.
    const Sample samples[] = {
        {u"110101199003074514", u"张明远", u"男", u"汉族", u"1990-03-07", u"北京市东城区景山前街样例胡同12号", u"北京市公安局东城分局", QColor(40, 30, 25), QColor(40, 70, 130), 3},
        {u"320102198511230021", u"李秀兰", u"女", u"汉族", u"1985-11-23", u"江苏省南京市玄武区样例路88号", u"南京市公安局玄武分局", QColor(70, 40, 30), QColor(170, 60, 70), 1},
        {u"150102197706150036", u"巴特尔", u"男", u"蒙古族", u"1977-06-15", u"内蒙古自治区呼和浩特市新城区样例街5号", u"呼和浩特市公安局新城分局", QColor(30, 30, 30), QColor(50, 120, 80), 2},
        {u"640104200102280048", u"马晓燕", u"女", u"回族", u"2001-02-28", u"宁夏回族自治区银川市兴庆区样例巷7号", u"银川市公安局兴庆区分局", QColor(60, 35, 20), QColor(120, 90, 160), 1},
        {u"440106196809300013", u"陈国华", u"男", u"汉族", u"1968-09-30", u"广东省广州市天河区样例大道200号", u"广州市公安局天河区分局", QColor(90, 90, 90), QColor(90, 90, 100), 2},
    };
    QSqlDatabase db = cdb.database();
    int minute = 0;
    for (const Sample &s : samples) {
        const QString id = CheckIDNumber(QString::fromUtf16(s.id));
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress,"
                                 " IssueOrgan, AvailabilityBegin, AvailabilityEnd) VALUES (?, ?, ?, ?, ?, ?, '', ?,"
                                 " '2016-05-10', '2036-05-10')"));
        q.addBindValue(id);
        for (const char16_t *v : {s.name, s.sex, s.folk, s.birth, s.address, s.issuer})
            q.addBindValue(QString::fromUtf16(v));
        q.exec();
        QSqlQuery p(db);
        p.prepare(QStringLiteral("INSERT INTO citizenPhoto (IDCardNum, Photo) VALUES (?, ?)"));
        p.addBindValue(id);
        p.addBindValue(portrait(s.hair, s.shirt, QColor(236, 242, 250)));
        p.exec();
        for (int t = 0; t < s.times; ++t) {
            QSqlQuery tq(db);
            tq.prepare(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"));
            tq.addBindValue(id);
            tq.addBindValue(QStringLiteral("2025-06-%1 %2:%3:00").arg(10 + t * 7).arg(8 + minute % 9, 2, 10, QLatin1Char('0')).arg(minute * 7 % 60, 2, 10, QLatin1Char('0')));
            tq.exec();
            ++minute;
        }
    }
    RecordsWindow window;
    SearchDialog search(&window);
    window.setSearchDialog(&search);
    window.setCardDatabase(&cdb);
    window.resize(1000, 640);
    window.show();
    window.sortByColumn(0);
    window.setCurrentRow(2);
    QApplication::processEvents();
    if (!window.grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
