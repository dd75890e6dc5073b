// zvid-idcheck: one tab-separated line per number, from arguments or stdin.
#include "CardDatabase.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestIdCheckTool : public QObject {
    Q_OBJECT

private:
    // dir_ keeps the temporary folder alive for the whole test case, and db_ is the database file
    // that initTestCase builds inside it. The tool reads that file through --db.
    QTemporaryDir dir_;
    QString db_;

    static QString tool() { return QStringLiteral(ZVID_TOOLS_DIR "/zvid-idcheck"); }

    // Starts the tool and feeds it input. It returns no lines if the tool does not start within 60
    // s, and reports -1 as the exit code when the tool crashes. It returns stdout split into
    // lines, and fills err with stderr only when asked.
    QStringList run(const QStringList &args, const QByteArray &input, int *exitCode, QByteArray *err = nullptr)
    {
        QProcess p;
        p.start(tool(), args);
        if (!p.waitForStarted(60000))
            return {};
        p.write(input);
        // Closing stdin gives the tool end of input; without it a tool that reads stdin would wait
        // until the 120 s timeout.
        p.closeWriteChannel();
        p.waitForFinished(120000);
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        if (err)
            *err = p.readAllStandardError();
        QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
        // The output ends with a newline, so the split leaves an empty last piece that would
        // otherwise fail the comparisons.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

private slots:
    void initTestCase()
    {
        db_ = dir_.filePath(QStringLiteral("regions.mdb"));
        QString error;
        QVERIFY2(CardDatabase::createFile(db_, CardDatabase::bundledRegionsCsv(), &error), qPrintable(error));
    }

    void fromArguments()
    {
        int code = -1;
        // Each argument gives one line: input, result, message, region text, separated by tabs.
        // "1101" is too short, so its result is the code 0 with an empty region.
        const QStringList lines = run({QStringLiteral("--db"), db_, QStringLiteral("--today"),
                                       QStringLiteral("2024-05-20"), QStringLiteral("110101198506150019"),
                                       QStringLiteral("130181200002290011"), QStringLiteral("1101")},
                                      {}, &code);
        QCOMPARE(code, 0);
        QCOMPARE(lines, (QStringList{
            QStringLiteral("110101198506150019\t110101198506150019\t\t北京市东城区"),
            QStringLiteral("130181200002290011\t130181200002290013\t----身份证检验码错误\t河北省辛集市"),
            QStringLiteral("1101\t0\t----身份证号码格式错\t")}));
    }

    void fromStandardInput()
    {
        int code = -1;
        // The CRLF ending and the blank line give no extra rows: only two lines come back, and the
        // first carries no carriage return.
        const QStringList lines = run({QStringLiteral("--db"), db_, QStringLiteral("--today"), QStringLiteral("2024-05-20")},
                                      "110105202405210064\r\n\n130102199001010023\n", &code);
        QCOMPARE(code, 0);
        QCOMPARE(lines, (QStringList{
            QStringLiteral("110105202405210064\t3\t----身份证号码出生日期有错误\t北京市朝阳区"),
            QStringLiteral("130102199001010023\t130102199001010023\t\t河北省石家庄市长安区")}));
    }

    void missingDatabase()
    {
        int code = -1;
        QByteArray err;
        const QStringList lines = run({QStringLiteral("--db"), dir_.filePath(QStringLiteral("none.mdb")),
                                       QStringLiteral("110101198506150019")}, {}, &code, &err);
        // Exit code 2 with empty stdout, and stderr names the missing file.
        QCOMPARE(code, 2);
        QVERIFY(lines.isEmpty());
        QVERIFY(err.contains("none.mdb"));
    }
};

QTEST_GUILESS_MAIN(TestIdCheckTool)
#include "tst_idchecktool.moc"
