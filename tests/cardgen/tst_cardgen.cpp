// Sample cards: layout, valid ID numbers and regions, the faulty cards, photos.

#include "Cp936.h"
#include "SampleCards.h"
#include "WltRS.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QDate Today(2026, 6, 15);

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The fields as the station decodes them.
struct Parsed {
    QString name, sex, nation, birth, address, id, issuer, from, to;
};

Parsed parse(const QByteArray &card)
{
    auto field = [&](int offset, int chars) { return Cp936::fromCardUcs2(card.constData() + offset, chars); };
    return {field(0, 15), field(30, 1), field(32, 2), field(36, 8), field(52, 35),
            field(122, 18), field(158, 15), field(188, 8), field(204, 8)};
}

// Every field's unused characters and the unused tail are spaces (20 00).
bool paddedWithSpaces(const QByteArray &card)
{
    const int offsets[] = {0, 30, 32, 36, 52, 122, 158, 188, 204, 220, 256};
    for (int f = 0; f + 1 < int(std::size(offsets)); ++f) {
        bool inPadding = false;
        for (int i = offsets[f]; i < offsets[f + 1]; i += 2) {
            const bool space = card[i] == ' ' && card[i + 1] == '\0';
            if (inPadding && !space)
                return false;
            inPadding = inPadding || space;
        }
    }
    return true;
}

bool checkCharacterValid(const QString &id)
{
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    if (id.size() != 18)
        return false;
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        if (!id[i].isDigit())
            return false;
        sum += id[i].digitValue() * weights[i];
    }
    // The check character makes the weighted sum (with X as 10) 1 modulo 11.
    const int check = id[17] == QLatin1Char('X') ? 10 : id[17].isDigit() ? id[17].digitValue() : -1;
    return check >= 0 && (sum + check) % 11 == 1;
}

QHash<QString, QString> regionTable()
{
    QHash<QString, QString> names;
    QFile f(QStringLiteral(ZVID_SOURCE_DIR "/tools/cardgen/regions.csv"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return names;
    while (!f.atEnd()) {
        const QStringList parts = QString::fromUtf8(f.readLine()).trimmed().split(QLatin1Char(','));
        if (parts.size() == 2)
            names.insert(parts[0], parts[1]);
    }
    return names;
}

} // namespace

class TestCardGen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void checkCharacter_data();
    void checkCharacter();
    void writesWholeCards();
    void goodCardsAreValid();
    void deckIsVaried();
    void faultyCardsAreFaulty();
    void photosDecode();
    void newestAddresses();
    void deterministic();
    void smallDecksHaveNoFaultyCards();
    void otherKinds();
    void failures();

private:
    QTemporaryDir m_dir;
    QStringList m_files; // .id2 file names
    QHash<QString, QString> m_regions;
    static constexpr int Count = 40;
};

void TestCardGen::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_regions = regionTable();
    QVERIFY(m_regions.size() > 4000);
    QString error;
    QCOMPARE(makeSampleCards(m_dir.filePath("deck"), Count, &error, Today), Count);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_files = QDir(m_dir.filePath("deck")).entryList({"*.id2"}, QDir::Files, QDir::Name);
}

void TestCardGen::otherKinds()
{
    QTemporaryDir dir;
    QString error;
    const int written = makeOtherKindCards(dir.path(), &error, Today);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QStringList files = QDir(dir.path()).entryList({"*.id2"}, QDir::Files, QDir::Name);
    QCOMPARE(files.size(), written);
    QHash<QChar, int> kinds;
    for (const QString &name : files) {
        const QByteArray card = readAll(dir.filePath(name));
        QCOMPARE(card.size(), 1280);
        QVERIFY(card.mid(256).startsWith(QByteArray("\xFF\x4F\xFF\x51", 4)));
        const QChar type(char16_t(uchar(card[248]) | uchar(card[249]) << 8));
        ++kinds[type];
        // Named after the resident card they follow: three digits, the type, the number.
        QCOMPARE(name.mid(3, 2), QString(type) + "-");
        auto field = [&](int offset, int chars) { return Cp936::fromCardUcs2(card.constData() + offset, chars); };
        if (type == 'I') {
            const QString number = field(122, 15);
            QVERIFY2(QRegularExpression("^[A-Z]{3}[0-9]{12}$").match(number).hasMatch(), qPrintable(number));
            QCOMPARE(number.left(3), field(152, 3));
            QCOMPARE(name, name.left(5) + number + ".id2");
            QVERIFY(!field(0, 60).isEmpty());
            QVERIFY(QDate::fromString(field(220, 8), "yyyyMMdd").isValid());
            QVERIFY(QDate::fromString(field(188, 8), "yyyyMMdd") <= Today);
            QVERIFY(QDate::fromString(field(204, 8), "yyyyMMdd") > Today);
        } else if (type == 'J') {
            const Parsed c = parse(card);
            QVERIFY2(checkCharacterValid(c.id), qPrintable(c.id));
            QVERIFY2(QStringList({"810000", "820000", "830000"}).contains(c.id.left(6)), qPrintable(c.id));
            QCOMPARE(c.id.mid(6, 8), c.birth);
            QCOMPARE(c.id[16].digitValue() % 2, c.sex == "1" ? 1 : 0);
            QVERIFY(c.nation.isEmpty());
            QVERIFY(!c.name.isEmpty() && !c.address.isEmpty() && !c.issuer.isEmpty());
            QVERIFY(!field(220, 9).isEmpty());
            QCOMPARE(field(238, 2).size(), 2);
            QCOMPARE(name, name.left(5) + c.id + ".id2");
        }
    }
    QVERIFY(kinds.value('I') >= 2);
    QCOMPARE(kinds.value('J'), 3);
    QCOMPARE(kinds.value('Y'), 1);
    QCOMPARE(kinds.size(), 3);
}

void TestCardGen::checkCharacter_data()
{
    QTest::addColumn<QString>("first17");
    QTest::addColumn<QString>("check");
    // Weighted sums worked by hand: 0 -> '1', 1 -> '0', 2 -> 'X'.
    QTest::newRow("sum 0") << "00000000000000000" << "1";
    QTest::newRow("sum 1") << "00000001000000000" << "0";
    QTest::newRow("sum 2") << "00000000000000001" << "X";
    QTest::newRow("sum 7") << "10000000000000000" << "5";
    QTest::newRow("sum 20") << "00000000000000010" << "8";
    QTest::newRow("too short") << "0000000000000000" << "";
    QTest::newRow("not digits") << "1101011990010112X" << "";
}

void TestCardGen::checkCharacter()
{
    QFETCH(QString, first17);
    QFETCH(QString, check);
    const QChar c = idNumberCheckCharacter(first17);
    QCOMPARE(c.isNull() ? QString() : QString(c), check);
}

void TestCardGen::writesWholeCards()
{
    QCOMPARE(m_files.size(), Count);
    for (const QString &name : m_files) {
        const QByteArray card = readAll(m_dir.filePath("deck/" + name));
        QCOMPARE(card.size(), 1280);
        QVERIFY2(paddedWithSpaces(card), qPrintable(name));
        // Photo part: a codestream, zero-padded.
        QVERIFY(card.mid(256).startsWith(QByteArray("\xFF\x4F\xFF\x51", 4)));
        QVERIFY(card.endsWith('\0'));
    }
    // Nothing but cards and newest-address files, no temporary leftovers.
    const QStringList all = QDir(m_dir.filePath("deck")).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : all)
        QVERIFY2(name.endsWith(".id2") || name.endsWith(".addr"), qPrintable(name));
}

void TestCardGen::goodCardsAreValid()
{
    static const QSet<int> nations = [] {
        QSet<int> s;
        for (int i = 1; i <= 56; ++i)
            s << i;
        s << 59 << 60 << 97 << 98;
        return s;
    }();
    int good = 0;
    for (const QString &file : m_files) {
        if (file.startsWith("bad-"))
            continue;
        ++good;
        const Parsed c = parse(readAll(m_dir.filePath("deck/" + file)));
        const QString where = file + ' ' + c.name;
        QVERIFY2(file.endsWith("-" + c.id + ".id2"), qPrintable(where));
        QVERIFY2(!c.name.isEmpty() && c.name.size() <= 15, qPrintable(where));
        QVERIFY2(checkCharacterValid(c.id), qPrintable(c.id));
        // Region: a county-level code whose province and prefecture exist.
        const QString region = c.id.left(6);
        QVERIFY2(m_regions.contains(region) && !region.endsWith("00"), qPrintable(region));
        QVERIFY(m_regions.contains(region.left(2) + "0000"));
        QVERIFY(m_regions.contains(region.left(4) + "00"));
        QCOMPARE(c.issuer, m_regions.value(region) + "公安局");
        QVERIFY2(c.address.startsWith(m_regions.value(region.left(2) + "0000")), qPrintable(c.address));
        QVERIFY2(c.address.contains(m_regions.value(region)), qPrintable(c.address));
        // Birth date valid and the same as in the ID number; sex matches its parity.
        const QDate birth = QDate::fromString(c.birth, "yyyyMMdd");
        QVERIFY2(birth.isValid() && birth < Today, qPrintable(c.birth));
        QCOMPARE(c.id.mid(6, 8), c.birth);
        QVERIFY(c.sex == "1" || c.sex == "2");
        QCOMPARE(c.id[16].digitValue() % 2, c.sex == "1" ? 1 : 0);
        QCOMPARE(c.nation.size(), 2);
        QVERIFY2(nations.contains(c.nation.toInt()), qPrintable(c.nation));
        // Validity: a real start after birth, then 5, 10 or 20 years, or long-term.
        const QDate from = QDate::fromString(c.from, "yyyyMMdd");
        QVERIFY2(from.isValid() && from > birth && from <= Today, qPrintable(c.from));
        if (c.to != "长期") {
            const QDate to = QDate::fromString(c.to, "yyyyMMdd");
            QVERIFY2(to.isValid() && to > from, qPrintable(c.to));
            const int years = to.year() - from.year();
            QVERIFY2(years == 5 || years == 10 || years == 20, qPrintable(c.from + " " + c.to));
        }
    }
    QCOMPARE(good, Count - 3);
}

void TestCardGen::deckIsVaried()
{
    QSet<QString> sexes, nations, ids, regions;
    int expired = 0, longTerm = 0;
    for (const QString &file : m_files) {
        const QByteArray card = readAll(m_dir.filePath("deck/" + file));
        const Parsed c = parse(card);
        sexes << c.sex;
        nations << c.nation;
        ids << c.id;
        regions << c.id.left(6);
        if (c.to == "长期") {
            ++longTerm;
            // On the card it is the two characters followed by spaces.
            QCOMPARE(card.mid(204, 16), QByteArray("\x7F\x95\x1F\x67 \0 \0 \0 \0 \0 \0", 16));
        } else if (QDate::fromString(c.to, "yyyyMMdd") < Today) {
            ++expired;
        }
    }
    QCOMPARE(sexes, (QSet<QString>{"1", "2"}));
    QVERIFY(nations.contains("01"));
    QVERIFY(nations.contains("60"));
    QVERIFY2(nations.size() >= 8, qPrintable(QString::number(nations.size())));
    QCOMPARE(ids.size(), Count);
    QVERIFY(regions.size() >= Count / 2);
    QVERIFY(expired >= 4);
    QVERIFY(longTerm >= 1);
}

void TestCardGen::faultyCardsAreFaulty()
{
    const QStringList bad = m_files.filter(QRegularExpression("^bad-"));
    QCOMPARE(bad.size(), 3);
    for (const QString &file : bad) {
        const Parsed c = parse(readAll(m_dir.filePath("deck/" + file)));
        if (file.startsWith("bad-empty-name-")) {
            QVERIFY(c.name.isEmpty());
            QVERIFY(checkCharacterValid(c.id));
        } else if (file.startsWith("bad-nation-00-")) {
            QCOMPARE(c.nation, QString("00"));
            QVERIFY(!c.name.isEmpty());
            QVERIFY(checkCharacterValid(c.id));
        } else {
            QVERIFY(file.startsWith("bad-check-"));
            QVERIFY(!c.name.isEmpty());
            QCOMPARE(c.id.size(), 18);
            QVERIFY(!checkCharacterValid(c.id));
            // Only the check character is wrong.
            QVERIFY(m_regions.contains(c.id.left(6)));
            QVERIFY(QDate::fromString(c.id.mid(6, 8), "yyyyMMdd").isValid());
        }
    }
}

void TestCardGen::photosDecode()
{
    for (const QString &file : m_files) {
        const QByteArray card = readAll(m_dir.filePath("deck/" + file));
        const QString wlt = m_dir.filePath("photo.wlt");
        QFile f(wlt);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(card.mid(256)), 1024);
        f.close();
        QCOMPARE(GetBmp(QFile::encodeName(wlt).constData(), 1), 1);
        const QImage photo(m_dir.filePath("photo.bmp"));
        QCOMPARE(photo.size(), QSize(102, 126));
        // White around the head: the station takes pixel (2, 2) as the transparent colour.
        const QColor corner = photo.pixelColor(2, 2);
        QVERIFY2(corner.red() > 225 && corner.green() > 225 && corner.blue() > 225, qPrintable(file));
        // Something drawn in the middle.
        const QColor face = photo.pixelColor(51, 60);
        QVERIFY2(face != corner && face.lightness() < 245, qPrintable(file));
        QFile::remove(m_dir.filePath("photo.bmp"));
    }
}

void TestCardGen::newestAddresses()
{
    const QStringList addr = QDir(m_dir.filePath("deck")).entryList({"*.addr"}, QDir::Files);
    QVERIFY(addr.size() >= 3);
    for (const QString &name : addr) {
        QVERIFY(m_files.contains(name.chopped(5) + ".id2"));
        const QByteArray bytes = readAll(m_dir.filePath("deck/" + name));
        QVERIFY(bytes.endsWith('\n'));
        const QString text = QString::fromUtf8(bytes).trimmed();
        QVERIFY(!text.isEmpty() && !text.contains('\n') && text.size() <= 35);
    }
}

void TestCardGen::deterministic()
{
    QTemporaryDir again;
    QCOMPARE(makeSampleCards(again.path(), Count, nullptr, Today), Count);
    const QStringList files = QDir(again.path()).entryList(QDir::Files, QDir::Name);
    QCOMPARE(files, QDir(m_dir.filePath("deck")).entryList(QDir::Files, QDir::Name));
    for (const QString &name : files)
        QVERIFY2(readAll(again.filePath(name)) == readAll(m_dir.filePath("deck/" + name)), qPrintable(name));
}

void TestCardGen::smallDecksHaveNoFaultyCards()
{
    QTemporaryDir dir;
    QCOMPARE(makeSampleCards(dir.path(), 3, nullptr, Today), 3);
    const QStringList files = QDir(dir.path()).entryList({"*.id2"}, QDir::Files);
    QCOMPARE(files.size(), 3);
    QVERIFY(files.filter(QRegularExpression("^bad-")).isEmpty());
    QCOMPARE(makeSampleCards(dir.filePath("none"), 0, nullptr, Today), 0);
}

void TestCardGen::failures()
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    QCOMPARE(makeSampleCards(dir.filePath("file/deck"), 5, &error, Today), 0);
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestCardGen)
#include "tst_cardgen.moc"
