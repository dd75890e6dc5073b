// The report rebuild at 1,000,000 holders: from the rebuild timer's end to the first page
// drawn in the preview, for each template; and printing 100 pages of the standard report
// to a PDF file. Run offscreen: QT_QPA_PLATFORM=offscreen build/bench/zvid-bench-reports
// With "stall [PAGES [sliced]]" (PAGES 0: all): the window's longest stall while the list report (PAGES pages, or all)
// is written to PDF, laid out on the window's thread in one go and then in slices as the
// preview does it.
#include "CardDatabase.h"
#include "RecordsWindow.h"
#include "ReportPreview.h"
#include "ReportPreviewController.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

constexpr int kHolders = 1000000;

QTextStream out(stdout);

// A database of synthetic holders, made once and kept in the build folder.
bool makeDatabase(const QString &folder)
{
    const QString path = QDir(folder).filePath(CardDatabase::fileName());
    if (QFile::exists(path)) {
        CardDatabase db{QDir(folder), QStringLiteral("benchCheck")};
        if (db.open() && HolderCount(db.database()) == kHolders)
            return true;
    }
    // a file cut short by an interrupted run is made again
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    CardDatabase db{QDir(folder), QStringLiteral("benchMake")};
    if (!db.open())
        return false;
    out << "making " << kHolders << " holders in " << folder << " ...\n";
    out.flush();
    QSqlDatabase sql = db.database();
    QSqlQuery q(sql);
    // the indexes of every column stay in memory while the file is filled
    q.exec(QStringLiteral("PRAGMA cache_size = -1000000"));
    q.exec(QStringLiteral("PRAGMA synchronous = OFF"));
    sql.transaction();
    q.prepare(QStringLiteral("INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress,"
                             " IssueOrgan, AvailabilityBegin, AvailabilityEnd) VALUES (?,?,?,?,?,?,?,?,?,?)"));
    QSqlQuery t(sql);
    t.prepare(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"));
    const QStringList family{QStringLiteral("张"), QStringLiteral("王"), QStringLiteral("李"), QStringLiteral("赵"),
                             QStringLiteral("陈"), QStringLiteral("刘")};
    for (int i = 0; i < kHolders; ++i) {
        const int n = i;
        const QString id = QStringLiteral("1101081980%1").arg(n, 8, 10, QLatin1Char('0'));
        q.addBindValue(id);
        q.addBindValue(family.at(n % family.size()) + QStringLiteral("测试%1").arg(n % 1000));
        q.addBindValue(n % 2 ? QStringLiteral("男") : QStringLiteral("女"));
        q.addBindValue(QStringLiteral("汉族"));
        q.addBindValue(QStringLiteral("1980-%1-%2").arg(1 + n % 12, 2, 10, QLatin1Char('0')).arg(1 + n % 28, 2, 10, QLatin1Char('0')));
        q.addBindValue(QStringLiteral("北京市海淀区中关村大街%1号院%2号楼").arg(n % 500).arg(n % 30));
        q.addBindValue(QString());
        q.addBindValue(QStringLiteral("北京市公安局海淀分局"));
        q.addBindValue(QStringLiteral("2010-05-01"));
        q.addBindValue(QStringLiteral("2030-05-01"));
        q.exec();
        t.addBindValue(id);
        t.addBindValue(QStringLiteral("2026-12-01 %1:%2:00").arg(n % 24, 2, 10, QLatin1Char('0')).arg(n % 60, 2, 10, QLatin1Char('0')));
        t.exec();
    }
    // one holder with a photo: the card templates show the current holder's
    QImage photo(102, 126, QImage::Format_RGB32);
    photo.fill(Qt::white);
    {
        QPainter p(&photo);
        p.setBrush(QColor(120, 80, 60));
        p.drawEllipse(26, 14, 50, 62);
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "JPEG", 90);
    QSqlQuery ph(sql);
    ph.prepare(QStringLiteral("INSERT INTO citizenPhoto (IDCardNum, Photo) SELECT IDCardNum, ? FROM citizen LIMIT 1"));
    ph.addBindValue(jpeg);
    ph.exec();
    const bool ok = sql.commit();
    db.close();
    return ok;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString folder = QStringLiteral(ZVID_BENCH_DATA_DIR "/reports-1000000");
    if (!makeDatabase(folder)) {
        out << "could not make the database\n";
        return 1;
    }
    for (const QString &t : {QStringLiteral("UFRtest.frf"), QStringLiteral("UFRpic.frf"), QStringLiteral("UFRcardpic.frf")}) {
        QFile::remove(QDir(folder).filePath(t));
        QFile::copy(QStringLiteral(ZVID_SOURCE_DIR "/src/resources/") + t, QDir(folder).filePath(t));
    }
    CardDatabase db{QDir(folder), QStringLiteral("benchReports")};
    if (!db.open()) {
        out << db.lastError() << "\n";
        return 1;
    }
    RecordsWindow window;
    window.resize(1280, 900);
    window.setCardDatabase(&db);
    auto *controller = window.findChild<ReportPreviewController *>(QStringLiteral("reportController"));
    if (!controller) {
        out << "the records window has no report\n";
        return 1;
    }
    controller->setAppDir(folder);
    window.show();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    window.setCurrentRow(0);
    out << "holders in the list: " << window.model()->rowCount() << "\n";

    using Template = ReportPreviewController::Template;
    if (argc > 1 && QString::fromLocal8Bit(argv[1]) == QLatin1String("stall")) {
        const int wanted = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 0;
        controller->templateAction(Template::List)->trigger();
        // The window's thread: a 10 ms timer, and the longest time between two of its ticks.
        QElapsedTimer sinceTick;
        qint64 longest = 0;
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
        auto startWatch = [&] {
            QApplication::processEvents();
            longest = 0;
            sinceTick.start();
            tick.start();
        };
        auto stopWatch = [&] {
            QApplication::processEvents(); // the tick after the work ends the last gap
            tick.stop();
            return longest;
        };
        QTemporaryDir tmp(QStringLiteral(ZVID_BENCH_DATA_DIR "/stall-XXXXXX"));
        // "stall PAGES sliced": only the preview's own saving
        const bool onlySliced = argc > 3 && QString::fromLocal8Bit(argv[3]) == QLatin1String("sliced");
        for (const bool sliced : {false, true}) {
            if (onlySliced && !sliced)
                continue;
            controller->rebuildNow(); // nothing laid out yet
            const PreparedReport report = controller->preview()->report();
            const int pages = wanted > 0 ? std::min(wanted, report.pageCount()) : report.pageCount();
            const QString pdf = tmp.filePath(QStringLiteral("list-%1.pdf").arg(sliced ? "sliced" : "whole"));
            QElapsedTimer clock;
            const std::clock_t cpu0 = std::clock();
            startWatch();
            clock.start();
            bool good = false;
            if (!sliced) {
                // as the preview saved before: every page in one call
                if (wanted > 0) {
                    QPdfWriter writer(pdf);
                    writer.setResolution(300);
                    good = report.print(&writer, 0, pages - 1);
                } else {
                    good = report.writePdf(pdf);
                }
            } else if (wanted > 0) {
                QPrinter printer(QPrinter::HighResolution);
                printer.setOutputFormat(QPrinter::PdfFormat);
                printer.setOutputFileName(pdf);
                printer.setPrintRange(QPrinter::PageRange);
                printer.setFromTo(1, pages);
                good = controller->preview()->printTo(&printer) == ReportPreview::Outcome::Done;
            } else {
                good = controller->preview()->saveTo(pdf) == ReportPreview::Outcome::Done;
            }
            const double wall = clock.nsecsElapsed() / 1e9;
            const qint64 stall = stopWatch();
            const double cpu = double(std::clock() - cpu0) / CLOCKS_PER_SEC;
            out << (sliced ? "in slices (the preview's saving): " : "in one call (as before): ") << pages << " of "
                << report.pageCount() << " pages, " << (good ? "written" : "FAILED") << "; longest stall " << stall
                << " ms; " << QString::number(wall, 'f', 1) << " s wall, " << QString::number(cpu, 'f', 1)
                << " s processor; " << QFileInfo(pdf).size() / (1024 * 1024) << " MB\n";
            out.flush();
            QFile::remove(pdf);
        }
        window.close();
        db.close();
        return 0;
    }
    const QList<QPair<Template, QString>> templates{{Template::List, QStringLiteral("UFRtest.frf  (standard list)")},
                                                    {Template::Card, QStringLiteral("UFRpic.frf   (card format)")},
                                                    {Template::CardPicture, QStringLiteral("UFRcardpic.frf (card picture)")}};
    QWidget *viewport = controller->preview()->pageView()->viewport();
    for (const auto &[t, name] : templates) {
        controller->templateAction(t)->trigger(); // stored and built once
        std::vector<double> times;
        std::vector<double> cpu;
        for (int run = 0; run < 11; ++run) {
            QElapsedTimer clock;
            clock.start();
            const std::clock_t cpu0 = std::clock();
            // what the rebuild timer does when it fires, then the first page on the screen
            controller->clearReport();
            controller->rebuildNow();
            viewport->repaint();
            times.push_back(clock.nsecsElapsed() / 1e6);
            cpu.push_back((std::clock() - cpu0) * 1000.0 / CLOCKS_PER_SEC);
            // a different current holder each run
            window.setCurrentRow((run + 1) * 90001 % kHolders);
            QApplication::processEvents();
        }
        out << "rebuild to first page, " << name << ": median " << QString::number(median(times), 'f', 1)
            << " ms, max " << QString::number(*std::max_element(times.begin(), times.end()), 'f', 1)
            << " ms; processor time median " << QString::number(median(cpu), 'f', 1) << " ms ("
            << controller->preview()->report().pageCount() << " pages)\n";
        out.flush();
    }

    // 100 pages of the standard list to PDF
    controller->templateAction(Template::List)->trigger();
    window.setCurrentRow(0);
    const PreparedReport report = controller->preview()->report();
    QTemporaryDir tmp;
    std::vector<double> times;
    std::vector<double> cpu;
    for (int run = 0; run < 3; ++run) {
        // a fresh preparation each run, so that no page is laid out already
        controller->rebuildNow();
        const PreparedReport fresh = controller->preview()->report();
        QElapsedTimer clock;
        clock.start();
        const std::clock_t cpu0 = std::clock();
        QPdfWriter writer(tmp.filePath(QStringLiteral("list%1.pdf").arg(run)));
        writer.setResolution(300);
        fresh.print(&writer, 0, 99);
        times.push_back(clock.nsecsElapsed() / 1e6);
        cpu.push_back((std::clock() - cpu0) * 1000.0 / CLOCKS_PER_SEC);
    }
    // of which laying the pages out (reading their rows)
    std::vector<double> layouts;
    for (int run = 0; run < 3; ++run) {
        controller->rebuildNow();
        const PreparedReport fresh = controller->preview()->report();
        QElapsedTimer clock;
        clock.start();
        for (int n = 0; n < 100; ++n)
            fresh.page(n);
        layouts.push_back(clock.nsecsElapsed() / 1e6);
    }
    out << "laying out 100 pages of the standard list: median " << QString::number(median(layouts), 'f', 0) << " ms\n";
    out << "100 pages of the standard list to PDF: median " << QString::number(median(times), 'f', 0) << " ms, max "
        << QString::number(*std::max_element(times.begin(), times.end()), 'f', 0) << " ms; processor time median "
        << QString::number(median(cpu), 'f', 0) << " ms (" << QFileInfo(tmp.filePath(QStringLiteral("list0.pdf"))).size() / 1024 << " KB)\n";
    window.close();
    db.close();
    return 0;
}
