#pragma once

// Runs zvid-reader-sim on a pseudo terminal for a test and gives the test a private copy of
// libsdtapi.so whose sdtapi.ports points at it.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

class SimHarness {
public:
    SimHarness() = default;
    ~SimHarness() { stop(); }
    SimHarness(const SimHarness &) = delete;
    SimHarness &operator=(const SimHarness &) = delete;

    static QString simProgram() { return QStringLiteral(ZVID_TOOLS_DIR "/zvid-reader-sim"); }
    static QString builtLibrary() { return QStringLiteral(ZVID_APP_DIR "/libsdtapi.so"); }

    // Copies the library into a fresh folder and starts the simulator with `args`
    // (besides --link and --cards). Returns an error text, empty on success.
    QString start(const QStringList &args = {})
    {
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        QDir(m_dir.path()).mkpath(QStringLiteral("cards"));
        if (!QFile::exists(appDir() + QStringLiteral("/libsdtapi.so"))
            && !QFile::copy(builtLibrary(), appDir() + QStringLiteral("/libsdtapi.so")))
            return QStringLiteral("cannot copy %1").arg(builtLibrary());
        m_sim.setProgram(simProgram());
        m_sim.setArguments(QStringList{QStringLiteral("--link"), link(), QStringLiteral("--cards"), cardsDir()} + args);
        m_sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_sim.start();
        if (!m_sim.waitForStarted(30000))
            return QStringLiteral("simulator did not start: %1").arg(m_sim.errorString());
        const QString first = readLine(30000);
        if (first != QLatin1String("ready"))
            return QStringLiteral("simulator said '%1' instead of ready").arg(first);
        return {};
    }

    void stop()
    {
        if (m_sim.state() == QProcess::NotRunning)
            return;
        m_sim.write("quit\n");
        if (!m_sim.waitForFinished(10000)) {
            m_sim.kill();
            m_sim.waitForFinished(10000);
        }
    }

    QString appDir() const { return m_dir.path(); }
    QString link() const { return m_dir.filePath(QStringLiteral("reader")); }
    QString cardsDir() const { return m_dir.filePath(QStringLiteral("cards")); }
    QProcess &process() { return m_sim; }

    // sdtapi.ports for every valid port: the reader's port(s) to the link, all others to a
    // path where no device exists, so that the machine's own serial ports never answer.
    void mapReader(const QList<int> &readerPorts, const QString &comment = {})
    {
        QFile f(m_dir.filePath(QStringLiteral("sdtapi.ports")));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        if (!comment.isEmpty())
            f.write(comment.toUtf8() + '\n');
        QList<int> ports;
        for (int p = 1001; p <= 1016; ++p)
            ports << p;
        for (int p = 1; p <= 16; ++p)
            ports << p;
        for (int p = 21; p <= 24; ++p)
            ports << p;
        for (int p : ports) {
            const QString device = readerPorts.contains(p) ? link() : m_dir.filePath(QStringLiteral("absent%1").arg(p));
            f.write(QStringLiteral("%1=%2\n").arg(p).arg(device).toUtf8());
        }
    }
    void mapReader(int port) { mapReader(QList<int>{port}); }

    // Sends a command; returns its answer (the line starting with "ok" or "error"),
    // after any listing lines, which go to `lines`.
    QString command(const QString &line, QStringList *lines = nullptr)
    {
        m_sim.write(line.toUtf8() + '\n');
        for (;;) {
            const QString answer = readLine(30000);
            if (answer.isEmpty() || answer.startsWith(QLatin1String("ok")) || answer.startsWith(QLatin1String("error")))
                return answer;
            if (lines)
                *lines << answer;
        }
    }

    // One of the counts the status gives: "heard" (whole frames from the host) or "finds"
    // (find commands among them); -1 when the simulator does not answer.
    qint64 count(const QString &name)
    {
        const QString status = command(QStringLiteral("status"));
        for (const QString &part : status.split(u' '))
            if (part.startsWith(name + u'='))
                return part.mid(name.size() + 1).toLongLong();
        return -1;
    }

    // A synthetic card: fields in UCS-2 LE, space-padded, and 1024 photo bytes from `seed`.
    static QByteArray makeCard(int seed)
    {
        QByteArray text;
        auto field = [&text](const QString &s, int chars) {
            for (int i = 0; i < chars; ++i) {
                const char16_t u = i < s.size() ? s.at(i).unicode() : u' ';
                text.append(char(u & 0xFF)).append(char(u >> 8));
            }
        };
        field(QStringLiteral("测试%1").arg(seed), 15);
        field(QStringLiteral("1"), 1);
        field(QStringLiteral("01"), 2);
        field(QStringLiteral("19900101"), 8);
        field(QStringLiteral("演示省演示市演示路%1号").arg(seed), 35);
        field(QStringLiteral("11010519900101%1").arg(seed % 10000, 4, 10, QLatin1Char('0')), 18);
        field(QStringLiteral("演示市公安局"), 15);
        field(QStringLiteral("20200101"), 8);
        field(QStringLiteral("20400101"), 8);
        field(QString(), 18);
        QByteArray photo(1024, '\0');
        quint32 x = quint32(seed) * 2654435761u + 1;
        for (auto &b : photo) {
            x = x * 1664525u + 1013904223u;
            b = char(x >> 24);
        }
        return text + photo;
    }

    QString writeCard(const QString &name, const QByteArray &data)
    {
        QFile f(QDir(cardsDir()).filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(data);
        return f.fileName();
    }

private:
    QString readLine(int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (!m_sim.canReadLine()) {
            const int left = timeoutMs - int(t.elapsed());
            if (left <= 0 || !m_sim.waitForReadyRead(left))
                if (!m_sim.canReadLine())
                    return {};
        }
        return QString::fromUtf8(m_sim.readLine()).trimmed();
    }

    QTemporaryDir m_dir;
    QProcess m_sim;
};
