// Printing through a real CUPS scheduler: the test starts its own cupsd (private configuration,
// spool and socket in a temporary folder) with one A4 queue whose device is a file, then prints
// the list report and the card pictures through the preview's print path with that queue chosen
// as the print dialog chooses it, and checks the job, its pages and its text.
#include "CardDatabase.h"
#include "RecordsWindow.h"
#include "ReportPreview.h"
#include "ReportPreviewController.h"

#include <QApplication>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Template = ReportPreviewController::Template;

// Queue name shared by lpadmin, by the printer the test chooses and by the job lines lpstat prints
// ("zvid-desk-N ..."), so all three must agree.
const QString kQueue = QStringLiteral("zvid-desk");

// A4 and Letter; the document goes to the device as the PDF Qt sends.
const char kPpd[] = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "ZVIDDESK.PPD"
*Manufacturer: "zvid"
*Product: "(front desk test printer)"
*ModelName: "front desk test printer"
*ShortNickName: "front desk test printer"
*NickName: "front desk test printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "application/pdf 0 zvid-copy"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageSize Letter/Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageRegion Letter/Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "0 0 595 842"
*ImageableArea Letter/Letter: "0 0 612 792"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
*PaperDimension Letter/Letter: "612 792"
)ppd";

// Writes all of `bytes`, truncating any existing file, and sets `perms` after closing only when
// they are non-empty. It returns false on an open failure, a short write or a refused permission
// change.
bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions perms = {})
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    return perms ? f.setPermissions(perms) : true;
}

// Runs a program to its end with error output merged into the returned text, killing it after two
// minutes. `exitCode` gets -1 when the program did not exit normally, as after that kill, so a
// hang never reads as success.
QString run(const QString &program, const QStringList &args, int *exitCode = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000))
        p.kill();
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

// Synthetic holders; the ID numbers are made up.
bool addHolders(QSqlDatabase db, int n)
{
    // One query object, prepared again for each statement. The i-th ID is "1101081990" followed by
    // i padded to eight digits, so i = 69 gives 110108199000000069, the last of the 70 holders the
    // list report row looks for. The first failed insert returns false at once.
    QSqlQuery q(db);
    for (int i = 0; i < n; ++i) {
        const QString id = QStringLiteral("1101081990%1").arg(i, 8, 10, QLatin1Char('0'));
        q.prepare(QStringLiteral("INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress,"
                                 " IssueOrgan, AvailabilityBegin, AvailabilityEnd) VALUES (?, ?, '男', '汉族', '1990-01-01',"
                                 " '北京市海淀区中关村大街一号', '', '北京市公安局海淀分局', '2010-01-01', '2030-01-01')"));
        q.addBindValue(id);
        q.addBindValue(QStringLiteral("测试%1").arg(i));
        if (!q.exec())
            return false;
        // A second insert per holder stores its verification time in CardTime under the same ID.
        q.prepare(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, '2026-12-01 10:00:00')"));
        q.addBindValue(id);
        if (!q.exec())
            return false;
    }
    return true;
}

} // namespace

// One scheduler serves every data row. initTestCase starts it and adds the queue, each row prints
// one template and reads what the queue's file device wrote, and cleanupTestCase stops the
// scheduler.
class TestReportCups : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void printsThroughTheQueue_data();
    void printsThroughTheQueue();

private:
    // Every call goes through the private socket given with -h, so no other scheduler on the
    // machine is asked.
    QString lpstat(const QStringList &args) const;
    // "[Job N] Job completed." in the scheduler's log.
    bool jobCompleted(int job) const;

    // Scheduler root: both configuration files, the PPD, spool, cache, state, logs, the filter
    // programs and the out folder the device writes into.
    QTemporaryDir m_cups;
    // Templates and card database for each data row, kept apart from the scheduler's tree.
    QTemporaryDir m_data;
    // Unix socket the scheduler listens on. It goes to every CUPS tool with -h and to libcups
    // through CUPS_SERVER.
    QString m_socket;
    QString m_output;
    QProcess m_cupsd;
    // Set only once cupsd has started, so a skipped or failed setup leaves cleanupTestCase nothing
    // to stop.
    bool m_started = false;
};

// The steps run in order: check the tools, write folders and files, point libcups at the socket,
// start cupsd and wait until it answers, add the queue, then wait until Qt lists it. QSKIP here
// skips every data row.
void TestReportCups::initTestCase()
{
    const QString cupsd = QStandardPaths::findExecutable(QStringLiteral("cupsd"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (cupsd.isEmpty())
        QSKIP("cupsd is not installed (Debian package cups-daemon; scripts/setup-deps brings it)");
    // A missing client or poppler tool skips the test instead of failing it.
    for (const char *tool : {"lpadmin", "lpstat", "pdfinfo", "pdftotext"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (cups-client, poppler-utils)").arg(QLatin1String(tool))));
    QVERIFY(m_cups.isValid() && m_data.isValid());
    const QDir dir(m_cups.path());
    // the scheduler runs its filters as another account, which must reach these folders
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    // mkpath also creates "bin", which the links and the filter below need; ServerBin/filter is
    // where the scheduler looks for filters.
    for (const char *sub : {"spool", "cache", "state", "tmp", "log", "out", "bin/filter"})
        QVERIFY(dir.mkpath(QLatin1String(sub)));
    // 0x7777 sets every read, write and execute flag for owner, user, group and others. Whatever
    // account the backend runs as can then create job.pdf here.
    QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("out")), QFile::Permissions(0x7777)));
    // The scheduler's own programs, and in place of its pass-through filter (not installed
    // with cups-daemon alone) a copy of the document.
    for (const char *sub : {"daemon", "backend", "notifier"})
        QVERIFY(QFile::link(QStringLiteral("/usr/lib/cups/") + QLatin1String(sub), dir.filePath(QStringLiteral("bin/") + QLatin1String(sub))));
    // CUPS passes a filter the job's file as its sixth argument, or gives none and sends the data
    // on standard input. Either way this script passes the PDF through unchanged. The PPD's
    // cupsFilter line names it for application/pdf.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("bin/filter/zvid-copy")),
                      "#!/bin/sh\nif [ -n \"$6\" ]; then exec cat \"$6\"; else exec cat; fi\n",
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                          | QFile::ReadOther | QFile::ExeOther));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("desk.ppd")), kPpd));
    m_socket = dir.filePath(QStringLiteral("cups.sock"));
    m_output = dir.filePath(QStringLiteral("out/job.pdf"));
    const QString p = dir.path();
    QVERIFY(writeFile(dir.filePath(QStringLiteral("cups-files.conf")),
                      QStringLiteral("ServerRoot %1\nServerBin %1/bin\nRequestRoot %1/spool\nCacheDir %1/cache\n"
                                     "StateDir %1/state\nTempDir %1/tmp\nErrorLog %1/log/error_log\n"
                                     "AccessLog %1/log/access_log\nPageLog %1/log/page_log\nPrintcap /dev/null\n"
                                     "FileDevice Yes\nSystemGroup root\n").arg(p).toUtf8()));
    // The scheduler listens only on the socket, with no browsing and no web interface. Every
    // location allows all, so the lpadmin call below needs no authentication. LogLevel info is the
    // level at which jobCompleted expects its line in the log.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("cupsd.conf")),
                      QStringLiteral("Listen %1\nBrowsing No\nBrowseLocalProtocols none\nWebInterface No\nLogLevel info\n"
                                     "DefaultAuthType None\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                     "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n").arg(m_socket).toUtf8()));

    // The station finds CUPS through libcups, which this variable points at the private one.
    qputenv("CUPS_SERVER", m_socket.toUtf8());
    // Merged channels let the startup check below show the scheduler's own messages if it never
    // comes up.
    m_cupsd.setProcessChannelMode(QProcess::MergedChannels);
    // -f keeps cupsd in the foreground as QProcess's child, so terminate and kill reach it; -c and
    // -s name the two files written above.
    m_cupsd.start(cupsd, {QStringLiteral("-f"), QStringLiteral("-c"), dir.filePath(QStringLiteral("cupsd.conf")),
                          QStringLiteral("-s"), dir.filePath(QStringLiteral("cups-files.conf"))});
    QVERIFY2(m_cupsd.waitForStarted(30000), qPrintable(m_cupsd.errorString()));
    m_started = true;
    // A started process is not yet a ready scheduler. lpstat -r is polled for up to a minute, and
    // a failure shows what cupsd printed.
    QTRY_VERIFY2_WITH_TIMEOUT(lpstat({QStringLiteral("-r")}).contains(QLatin1String("scheduler is running")),
                              qPrintable(QString::fromUtf8(m_cupsd.readAll())), 60000);
    int code = 0;
    // -E enables the queue and lets it accept jobs, -v sets the file device and -P the PPD written
    // above. lpadmin's output becomes the failure message.
    const QString added = run(QStringLiteral("lpadmin"), {QStringLiteral("-h"), m_socket, QStringLiteral("-p"), kQueue,
                                                          QStringLiteral("-E"), QStringLiteral("-v"),
                                                          QStringLiteral("file://") + m_output, QStringLiteral("-P"),
                                                          dir.filePath(QStringLiteral("desk.ppd"))},
                              &code);
    QVERIFY2(code == 0, qPrintable(added));
    // as the print dialog lists them
    QTRY_VERIFY_WITH_TIMEOUT(QPrinterInfo::availablePrinterNames().contains(kQueue), 30000);
}

// Asks the scheduler to stop, and kills it only if it has not exited within 30 s.
void TestReportCups::cleanupTestCase()
{
    if (!m_started)
        return;
    m_cupsd.terminate();
    if (!m_cupsd.waitForFinished(30000)) {
        m_cupsd.kill();
        m_cupsd.waitForFinished(30000);
    }
}

QString TestReportCups::lpstat(const QStringList &args) const
{
    return run(QStringLiteral("lpstat"), QStringList{QStringLiteral("-h"), m_socket} + args);
}

// Reads the whole error log on each call and gives false while the log cannot be opened. The
// closing bracket keeps job 1 from matching the line of job 12.
bool TestReportCups::jobCompleted(int job) const
{
    QFile log(QDir(m_cups.path()).filePath(QStringLiteral("log/error_log")));
    return log.open(QIODevice::ReadOnly)
        && log.readAll().contains(QStringLiteral("[Job %1] Job completed.").arg(job).toUtf8());
}

// Each row names a template and texts that pdftotext must find: the list's title with the first
// and last of the 70 IDs, or the card picture report's title and a caption.
void TestReportCups::printsThroughTheQueue_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("list report") << int(Template::List)
                                 << QStringList{QStringLiteral("居民身份证验证记录"), QStringLiteral("110108199000000000"),
                                                QStringLiteral("110108199000000069")};
    QTest::newRow("card pictures") << int(Template::CardPicture)
                                   << QStringList{QStringLiteral("居民身份证复印件"), QStringLiteral("初次编号户口所在地")};
}

void TestReportCups::printsThroughTheQueue()
{
    QFETCH(int, which);
    QFETCH(QStringList, texts);
    const QDir data(m_data.path());
    // QFile::copy does not overwrite, and the rows share m_data, so each template is removed
    // before it is copied.
    for (const QString &t : {QStringLiteral("UFRtest.frf"), QStringLiteral("UFRpic.frf"), QStringLiteral("UFRcardpic.frf")}) {
        QFile::remove(data.filePath(t));
        QVERIFY(QFile::copy(QStringLiteral(ZVID_SOURCE_DIR "/src/resources/") + t, data.filePath(t)));
    }
    // A new database for each row, so the second row does not add 70 more holders to those of the
    // first.
    QFile::remove(data.filePath(CardDatabase::fileName()));
    CardDatabase db(data, QStringLiteral("cupsTest"));
    QVERIFY2(db.open(), qPrintable(db.lastError()));
    QVERIFY(addHolders(db.database(), 70));
    {
        RecordsWindow window;
        window.resize(1000, 700);
        window.setCardDatabase(&db);
        auto *c = window.findChild<ReportPreviewController *>(QStringLiteral("reportController"));
        QVERIFY(c);
        c->setAppDir(data.path());
        window.show();
        QApplication::setActiveWindow(&window);
        QTRY_VERIFY(window.isActiveWindow());
        // Row 0 gives the card picture template a holder to show.
        window.setCurrentRow(0);
        c->templateAction(Template(which))->trigger();
        // The preview's page count is the number pdfinfo must later report for the printout.
        const int pages = c->preview()->report().pageCount();
        QVERIFY(pages >= 1);
        if (which == int(Template::List))
            QVERIFY(pages >= 2); // 70 holders: more than one page

        // Removed so that the size and page checks cannot pass on the previous row's printout.
        QFile::remove(m_output);
        // Snapshot of every job the queue has had, including completed ones, so the job this row
        // creates can be told apart.
        const QString before = lpstat({QStringLiteral("-W"), QStringLiteral("all"), QStringLiteral("-o"), kQueue});
        // what the print dialog sets when the operator picks the queue
        QPrinter printer(QPrinter::HighResolution);
        printer.setPrinterName(kQueue);
        // After the queue is chosen, NativeFormat shows that Qt took it as a real printer rather
        // than falling back to PDF output.
        QCOMPARE(printer.outputFormat(), QPrinter::NativeFormat);
        QVERIFY(printer.isValid());
        QString error;
        QCOMPARE(c->preview()->printTo(&printer, &error), ReportPreview::Outcome::Done);

        // the job, and its output through the queue's device
        static const QRegularExpression jobLine(QStringLiteral("^%1-(\\d+)\\s").arg(kQueue), QRegularExpression::MultilineOption);
        int job = -1;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QRegularExpressionMatch &m : jobLine.globalMatch(lpstat({QStringLiteral("-W"), QStringLiteral("all"),
                                                                                    QStringLiteral("-o"), kQueue})))
                    if (!before.contains(m.captured(0)))
                        job = m.captured(1).toInt();
                return job > 0;
            }(),
            60000);
        // Completion is read from the scheduler's log, waiting up to two minutes. A failure prints
        // the long listing of all jobs in all queues.
        QTRY_VERIFY2_WITH_TIMEOUT(jobCompleted(job), qPrintable(lpstat({QStringLiteral("-l"), QStringLiteral("-W"),
                                                                        QStringLiteral("all"), QStringLiteral("-o")})),
                                  120000);
        QVERIFY(QFileInfo(m_output).size() > 0);
        const QString info = run(QStringLiteral("pdfinfo"), {m_output});
        // The newline after the number keeps 2 pages from matching "Pages: 20".
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(pages))), qPrintable(info));
        QVERIFY2(info.contains(QLatin1String("(A4)")), qPrintable(info));
        // every page A4
        const QString sizes = run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                              QString::number(pages), m_output});
        // pdfinfo prints one size line per page in the -f/-l range. The pattern accepts 595 or 596
        // by 841 or 842 points with optional decimals, and its count must equal the page count.
        QVERIFY2(sizes.count(QRegularExpression(QStringLiteral("Page\\s+\\d+ size:\\s+59[56](\\.\\d+)? x 84[12](\\.\\d+)? pts \\(A4\\)")))
                     == pages,
                 qPrintable(sizes));
        // pdftotext writes to standard output; the failure message shows at most 2000 characters
        // of it.
        const QString text = run(QStringLiteral("pdftotext"), {m_output, QStringLiteral("-")});
        for (const QString &t : texts)
            QVERIFY2(text.contains(t), qPrintable(t + QStringLiteral(" not in the printout:\n") + text.left(2000)));
        window.close();
    }
    // The window's block has ended by here, so nothing in it still uses the database when it
    // closes.
    db.close();
}

QTEST_MAIN(TestReportCups)
#include "tst_report_cups.moc"
