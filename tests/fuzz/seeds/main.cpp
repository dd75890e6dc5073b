// zvid-fuzz-seeds OUTDIR: writes each fuzz target's starting inputs into OUTDIR/<target>/,
// made from the synthetic sample cards, the shipped report templates, the bundled region
// table and a settings file written by the station's own settings code.

#include "PreparedReport.h"
#include "RegionName.h"
#include "ReportTemplate.h"
#include "SampleCards.h"
#include "SdtFrame.h"
#include "Settings.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QString g_out;
int g_written = 0;

void put(const QString &target, const QString &name, const QByteArray &bytes)
{
    const QString dir = g_out + QLatin1Char('/') + target;
    QDir().mkpath(dir);
    QFile f(dir + QLatin1Char('/') + name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
        std::exit(1);
    }
    ++g_written;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        std::exit(1);
    }
    return f.readAll();
}

QByteArray bytes(const sdtframe::Bytes &b) { return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())); }

// An input of the answer target: the call, the line's piece size, then the reader's bytes.
QByteArray answerInput(int call, int piece, const sdtframe::Bytes &answer)
{
    return QByteArray(1, char(call)) + QByteArray(1, char(piece - 1)) + bytes(answer);
}

void answerSeeds(const QList<QByteArray> &cards)
{
    using namespace sdtframe;
    const std::uint8_t iin[4] = {0, 0, 0, 0};
    const std::uint8_t sn[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::uint8_t dn[16];
    for (int i = 0; i < 16; ++i)
        dn[i] = std::uint8_t(0x30 + i);
    put("sdtapi_answer", "sam-ok", answerInput(0, 256, buildAnswer(Ok)));
    put("sdtapi_answer", "reset-ok", answerInput(1, 256, buildAnswer(Ok)));
    put("sdtapi_answer", "find-card", answerInput(2, 256, buildAnswer(CardFound, iin, 4)));
    put("sdtapi_answer", "find-none", answerInput(2, 256, buildAnswer(NoCard)));
    put("sdtapi_answer", "select-ok", answerInput(3, 256, buildAnswer(Ok, sn, 8)));
    put("sdtapi_answer", "select-failed", answerInput(3, 256, buildAnswer(SelectFailed)));
    put("sdtapi_answer", "mng-ok", answerInput(6, 256, buildAnswer(Ok, dn, 16)));
    put("sdtapi_answer", "own-port-sam", answerInput(0x08, 256, buildAnswer(Ok)));
    // Garbage, then a frame split into small pieces.
    QByteArray noisy = QByteArray("\xAA\xAA\x00\x96\x69garbage");
    noisy += bytes(buildAnswer(Ok, sn, 8));
    put("sdtapi_answer", "select-noise", QByteArray("\x03\x02", 2) + noisy);
    put("sdtapi_answer", "scan-two", QByteArray("\x07\x00", 2) + noisy + bytes(buildAnswer(ReadFailed)));

    int n = 0;
    for (const QByteArray &card : cards) {
        if (card.size() < 1280)
            continue;
        sdtframe::Bytes body{1, 0, 4, 0}; // 256 text bytes, 1024 photo bytes
        body.insert(body.end(), card.begin(), card.begin() + 1280);
        const QString name = QStringLiteral("base-%1").arg(++n);
        put("sdtapi_answer", name, answerInput(4, 256, buildAnswer(Ok, body.data(), body.size())));
        if (n == 1) {
            put("sdtapi_answer", "base-pieces", answerInput(4 | 0x08, 7, buildAnswer(Ok, body.data(), body.size())));
            put("sdtapi_answer", "newaddr", answerInput(5, 256, buildAnswer(Ok, body.data() + 4 + 52, 70)));
            put("sdtapi_answer", "newaddr-none", answerInput(5, 256, buildAnswer(NoContent)));
        }
        if (n >= 6)
            break;
    }
}

QByteArray preparedReport(const QString &templatePath)
{
    ReportTemplate t;
    QStringList messages;
    if (!loadReportTemplate(templatePath, &t, &messages))
        std::exit(1);
    const QStringList fields{QStringLiteral("IDCardNum"), QStringLiteral("Name"), QStringLiteral("sex"),
                             QStringLiteral("Folk"), QStringLiteral("BirthDay"), QStringLiteral("Address"),
                             QStringLiteral("CheckTime")};
    auto table = std::make_shared<ReportTable>(fields);
    for (int i = 0; i < 3; ++i)
        table->appendRow({QStringLiteral("11010119900101%1").arg(100 + i * 7), QStringLiteral("样本%1").arg(i),
                          QStringLiteral("男"), QStringLiteral("汉"), QStringLiteral("1990-01-01"),
                          QStringLiteral("样本市样本路%1号").arg(i + 1), QStringLiteral("2026-12-16 10:00:00")});
    const PreparedReport r(t, table);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("seed.zrp"));
    QString error;
    if (!r.save(path, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        std::exit(1);
    }
    return readAll(path);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zvid-fuzz-seeds OUTDIR\n");
        return 2;
    }
    int guiArgc = 3;
    char platform[] = "-platform", offscreen[] = "offscreen";
    char *guiArgv[] = {argv[0], platform, offscreen, nullptr};
    QGuiApplication app(guiArgc, guiArgv);
    g_out = QString::fromLocal8Bit(argv[1]);
    const QString source = QStringLiteral(ZVID_SOURCE_DIR);

    // The sample deck: resident cards (three of them faulty) and the other kinds.
    QTemporaryDir deck;
    QString error;
    const QDate today(2026, 12, 16);
    if (makeSampleCards(deck.path(), 12, &error, today) <= 0 || makeOtherKindCards(deck.path(), &error, today) <= 0) {
        std::fprintf(stderr, "sample cards: %s\n", qPrintable(error));
        return 1;
    }
    QList<QByteArray> cards;
    const QStringList files = QDir(deck.path()).entryList({QStringLiteral("*.id2")}, QDir::Files, QDir::Name);
    for (const QString &f : files) {
        const QByteArray card = readAll(deck.filePath(f));
        cards.append(card);
        const QString base = QFileInfo(f).completeBaseName();
        put("card_text", base, card.left(256));
        put("wltrs", base, card.mid(256, 1024));
        const QString addr = deck.filePath(base + QStringLiteral(".addr"));
        if (QFile::exists(addr))
            put("card_text", base + QStringLiteral("-addr"), readAll(addr));
    }
    put("wltrs", "two-bands", readAll(source + QStringLiteral("/tests/fixtures/two-bands.wlt")));
    answerSeeds(cards);

    // The settings file as the station writes it.
    {
        QTemporaryDir app;
        Settings s(app.path());
        s.setProgramName(QStringLiteral("记事本"));
        s.setAutoFill(true);
        s.setTargetProgramName(1, QStringLiteral("记事本"));
        s.setTargetClassName(1, QStringLiteral("Edit"));
        s.setTargetX(1, 120);
        s.setTargetY(1, -4);
        s.setTargetCanFill(6, true);
        put("inifile", "station", readAll(s.filePath()));
        put("inifile", "hand", QByteArray("; comment\n[program]\n ProgramName = \"quoted\" \nCurBaud=0x1C200\n"
                                          "[Name]\r\nX=-12\r\n[WebBridge]\nPort=+24417\n"));
    }

    // The region table: the bundled CSV in pieces, and stored names as the database holds them.
    const QByteArray csv = readAll(source + QStringLiteral("/src/resources/regions.csv"));
    const QList<QByteArray> lines = csv.split('\n');
    for (int i = 0; i < 4; ++i)
        put("region", QStringLiteral("csv-%1").arg(i), lines.mid(i * 40, 40).join('\n'));
    int stored = 0;
    for (const auto &row : RegionTable::parseCsv(csv)) {
        if (stored++ % 500 != 0)
            continue;
        put("region", QStringLiteral("stored-%1").arg(row.first),
            row.first.toUtf8() + '\n' + ScrambleRegionName(row.first, row.second).toUtf8());
    }

    // The report templates shipped in the application folder, and prepared reports made of them.
    for (const QString &name : {QStringLiteral("UFRtest"), QStringLiteral("UFRpic"), QStringLiteral("UFRcardpic")}) {
        const QString path = source + QStringLiteral("/src/resources/") + name + QStringLiteral(".frf");
        put("report_template", name, readAll(path));
        put("prepared_report", name, preparedReport(path));
    }

    std::printf("%d seeds written to %s\n", g_written, argv[1]);
    return 0;
}
