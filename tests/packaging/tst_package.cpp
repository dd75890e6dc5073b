// The Debian package made from the build: its files and their modes, its dependencies, the
// reader rule, the desktop entries and metadata as their validators see them, lintian, the
// maintainer scripts, the serial ports' helper, and an upgrade of a machine the previous version
// ran on, after which the installed station stores a card into the shared data folder as an
// unprivileged member of its group and no other account reads it. Nothing is installed on this
// machine: the package is unpacked into a temporary folder, the scripts run in a folder standing
// for the machine's root with their commands recorded, and the upgrade in this process's own
// mount namespace, over the machine's /etc, /var/lib and /opt (changes stay in memory).
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Unprivileged account the simulator and the station run as; kNobody - 1 stands for the operator
// who left the older files and the second station's account, kNobody - 2 for an account outside
// the group.
constexpr uid_t kNobody = 65534;
// Primary group of every process started through setpriv, so membership in the station group comes
// only from --groups and never from the primary group.
constexpr gid_t kNoGroup = 65534;
// Written into /etc/group of the private mounts by the upgrade test and expected later as the
// group of every file the station makes.
constexpr gid_t kStationGroup = 64123; // stands in for the group "zvid" of an installed machine

// Outcome of one child process; exitCode stays -1 when the child did not start, ran past its time
// or did not end normally, and out then stays empty.
struct Run {
    int exitCode = -1;
    QByteArray out;
};

// Runs a program and waits for it: 30 s to start, then timeoutMs to finish. Output of stdout and
// stderr together is returned only for a child that finished; the environment defaults to this
// process's own.
Run run(const QString &program, const QStringList &args, int timeoutMs = 120000,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    // Merged channels put error text into out, which the QVERIFY2 messages print when a check
    // fails.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(30000))
        return r;
    // A child that runs too long is killed and given a short wait, so the test goes on instead of
    // hanging; its output is dropped.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.out = p.readAll();
    // A crash counts as -1, so it can never satisfy a check for exit code 0.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// Returns an empty array when the file cannot be opened, so a missing file and an empty one read
// the same.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates an existing file; true only when the file opened and every byte was written. Folders
// on the way are not created.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// chown follows a symbolic link, so this changes the link's target; the data folder's entries are
// given owners with lchown instead.
bool chownTo(const QString &path, uid_t uid, gid_t gid)
{
    return ::chown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

bool chmodTo(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// lstat describes a link itself, not its target; when the call fails the struct stays zero-filled,
// so mode and owner then read as 0.
struct stat statOf(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// lstat succeeds for a dangling link too, so a link counts as present even when its target is
// gone.
bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Makes a symbolic link at path; the target need not exist, which the dangling links of the older
// layout rely on.
bool linkTo(const QString &target, const QString &path)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
}

// Reads errno at once, so it must be called right after the failing system call and before
// anything else that may set errno.
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Why this process has no mounts of its own; empty when it has.
QString g_noMounts;

// Run before any thread exists: the kernel refuses a new mount namespace to a threaded process.
void enterPrivateMounts()
{
    // A new mount namespace alone still shares propagation with the machine; making every mount
    // under / private afterwards keeps the overlays of InstalledLayout from appearing outside this
    // process.
    if (::unshare(CLONE_NEWNS) != 0)
        g_noMounts = QStringLiteral("unshare(CLONE_NEWNS): ") + errnoText();
    else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        g_noMounts = QStringLiteral("mount --make-rprivate /: ") + errnoText();
}

// The machine as the package sees it, for this process and its children only: /etc and
// /var/lib are the machine's with this test's changes on top, kept in a tmpfs, and /opt holds
// the unpacked package's /opt/zvid (read-only, as installed). Unmounted when it goes.
class InstalledLayout {
public:
    // Mounts a tmpfs at scratch first, because the overlays' upper and work folders must live on
    // it; then /etc and /var/lib as overlays, then /opt. Any failure stops at that step with
    // m_error set and m_ok false; mounts already made are still undone by the destructor.
    InstalledLayout(const QString &scratch, const QString &packageRoot)
    {
        // Without a private namespace these mounts would replace the machine's own /etc and
        // /var/lib, so nothing is mounted.
        if (!g_noMounts.isEmpty()) {
            m_error = g_noMounts;
            return;
        }
        // For tmpfs and overlay the source argument carries no path, so the type name serves as
        // source. Each mount point is prepended, so the destructor unmounts the overlays before
        // the tmpfs that holds their upper folders.
        const auto mount = [this](const QString &where, const char *type, const QByteArray &options) {
            if (::mount(type, QFile::encodeName(where).constData(), type, 0, options.constData()) != 0) {
                m_error = QStringLiteral("mount %1 on %2: %3").arg(QLatin1String(type), where, errnoText());
                return false;
            }
            m_mounted.prepend(where);
            return true;
        };
        // The mount point is made on the real file system before the tmpfs covers it; mode=0755
        // lets unprivileged processes walk into it.
        if (!QDir().mkpath(scratch) || !mount(scratch, "tmpfs", "mode=0755"))
            return;
        // Each overlay keeps the machine's folder as the lower layer and writes into the tmpfs;
        // for "/etc" the options read
        // lowerdir=/etc,upperdir=<scratch>/etc/upper,workdir=<scratch>/etc/work, and overlay needs
        // upper and work on one file system.
        for (const char *over : {"/etc", "/var/lib"}) {
            const QString base = scratch + QLatin1String(over);
            if (!QDir().mkpath(base + QStringLiteral("/upper")) || !QDir().mkpath(base + QStringLiteral("/work"))
                || !mount(QLatin1String(over), "overlay",
                          "lowerdir=" + QByteArray(over) + ",upperdir=" + QFile::encodeName(base) + "/upper,workdir="
                              + QFile::encodeName(base) + "/work"))
                return;
        }
        // Two lower layers and no upper: the leftmost, the unpacked package's /opt, lies on top,
        // so /opt/zvid is the package's while the machine's other /opt entries stay visible, and
        // nothing under /opt can be written.
        if (!mount(QStringLiteral("/opt"), "overlay", "ro,lowerdir=" + QFile::encodeName(packageRoot) + "/opt:/opt"))
            return;
        m_ok = true;
    }
    // MNT_DETACH takes each mount out of the namespace even while a file on it is still open.
    ~InstalledLayout()
    {
        for (const QString &where : std::as_const(m_mounted))
            ::umount2(QFile::encodeName(where).constData(), MNT_DETACH);
    }
    InstalledLayout(const InstalledLayout &) = delete;
    InstalledLayout &operator=(const InstalledLayout &) = delete;

    // True only after all four mounts were made.
    bool ok() const { return m_ok; }
    QString error() const { return m_error; }

private:
    // Mount points in the reverse of the order they were mounted, most recent first.
    QStringList m_mounted;
    QString m_error;
    bool m_ok = false;
};

// A data folder as the previous version's station left it in `root` + /var/lib/zvid: links to
// the installed libraries and pictures, the reader library's port map and rates beside its link,
// every file readable by all, the raw copies 0644.
bool layOutOlderDataFolder(const QString &root, const QByteArray &ports, const QByteArray &rates)
{
    // An empty root lays the folder out at /var/lib/zvid itself, which the upgrade test does
    // inside its overlay. 02775 gives the folders the setgid bit and group write, and lets every
    // account read them.
    const QString data = root + QStringLiteral("/var/lib/zvid");
    if (!QDir().mkpath(data + QStringLiteral("/Data")) || !chmodTo(data, 02775) || !chmodTo(data + QStringLiteral("/Data"), 02775))
        return false;
    // Targets are absolute machine paths, not under root; in the maintainer script test they
    // dangle, which linkTo allows.
    for (const char *name : {"libsdtapi.so", "libWltRS.so", "bkPic.jpg", "logoPic.bmp", "zvid"})
        if (!linkTo(QStringLiteral("/opt/zvid/") + QLatin1String(name), data + QLatin1Char('/') + QLatin1String(name)))
            return false;
    // Work files and the raw copy are given fixed contents of fixed sizes only so that they exist
    // with something to read.
    const QList<std::pair<QString, QByteArray>> files{{QStringLiteral("sdtapi.ports"), ports},
                                                      {QStringLiteral("sdtapi.rates"), rates},
                                                      {QStringLiteral("FillInfo.ini"), "[COMM]\nCurBAUD=115200\n"},
                                                      {QStringLiteral("a.wlt"), QByteArray(1024, 'w')},
                                                      {QStringLiteral("Data/110101199001011234.id2"), QByteArray(2304, 'c')}};
    // Files under Data/ get 0644 and the rest 0664; the first write or chmod that fails ends the
    // layout with false.
    for (const auto &[name, content] : files)
        if (!writeFile(data + QLatin1Char('/') + name, content)
            || !chmodTo(data + QLatin1Char('/') + name, name.startsWith(QLatin1String("Data/")) ? 0644 : 0664))
            return false;
    return true;
}

} // namespace

// Builds the package once in initTestCase and checks it from each side; m_deb, m_root and
// m_listing are filled there and read by every later slot, so the whole class depends on that slot
// succeeding first.
class TestPackage : public QObject {
    Q_OBJECT

    QTemporaryDir m_work;
    // Path of the one .deb cpack made under m_work/out.
    QString m_deb;
    QString m_root;                  // the package unpacked
    // Paths start with "/", have no trailing "/", and the root entry is "/"; the owner part reads
    // as "root/root".
    QMap<QString, QString> m_listing; // path in the package -> "mode owner"

    // dpkg-deb -f prints the value of one control field; a missing field yields an empty string,
    // which no pattern of control_data matches.
    QString control(const QString &field) const
    {
        return QString::fromUtf8(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, field}).out).trimmed();
    }
    // Plain concatenation, so path must begin with "/".
    QString inRoot(const QString &path) const { return m_root + path; }

private slots:
    // Builds and unpacks the package into m_work: cpack with the build's configuration, exactly
    // one .deb of the project's version, dpkg-deb -x for the files and dpkg-deb -c for their modes
    // and owners.
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        QVERIFY(chmodTo(m_work.path(), 0755)); // the unprivileged station walks through it
        // What `cmake --build build --target package` does once everything is built.
        const Run pack = run(QStringLiteral("cpack"),
                             {QStringLiteral("--config"), QStringLiteral(ZVID_BINARY_DIR "/CPackConfig.cmake"),
                              QStringLiteral("-B"), m_work.filePath(QStringLiteral("out"))},
                             300000);
        QVERIFY2(pack.exitCode == 0, pack.out.constData());
        // The trailing "_*" stands for the architecture part of the file name; the version part
        // comes from the build.
        const QStringList debs = QDir(m_work.filePath(QStringLiteral("out")))
                                     .entryList({QStringLiteral("zvid_" ZVID_VERSION "_*.deb")});
        // The output folder is new, so one match proves cpack made exactly one package of this
        // version.
        QCOMPARE(debs.size(), 1);
        m_deb = m_work.filePath(QStringLiteral("out/") + debs.first());

        m_root = m_work.filePath(QStringLiteral("root"));
        QVERIFY(QDir().mkpath(m_root));
        const Run unpack = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_root});
        QVERIFY2(unpack.exitCode == 0, unpack.out.constData());
        // Unprivileged processes of later slots run programs and read files from the unpacked
        // tree, so its top folder must be open to them whatever mode dpkg-deb left.
        QVERIFY(chmodTo(m_root, 0755));

        const Run contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_deb});
        QCOMPARE(contents.exitCode, 0);
        // Each listing line is split into mode, owner/group, size, date, time and name;
        // simplified() collapses the runs of spaces between columns first, and a line with fewer
        // than six columns, such as the empty last one, is skipped.
        for (const QByteArray &line : contents.out.split('\n')) {
            const QList<QByteArray> cols = line.simplified().split(' ');
            if (cols.size() < 6)
                continue;
            // For the root entry "./" this leaves "/", which the size check keeps from being
            // chopped to an empty key.
            QString path = QString::fromUtf8(cols.at(5)).mid(1); // "./opt/..." -> "/opt/..."
            if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
                path.chop(1);
            m_listing.insert(path, QString::fromUtf8(cols.at(0) + ' ' + cols.at(1)));
        }
    }

    // Patterns run over the whole comma-separated field: "(^|, )name \\(" demands a version
    // constraint after the name, "(^|, )name(,|$)" demands the bare name with none.
    void control_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("name") << "Package" << "^zvid$";
        QTest::newRow("version from the project") << "Version" << "^" ZVID_VERSION "$";
        QTest::newRow("Qt, found in the binaries") << "Depends" << "(^|, )libqt6widgets6 \\(";
        QTest::newRow("photo decoder's library") << "Depends" << "(^|, )libopenjp2-7 \\(";
        QTest::newRow("JPEG library") << "Depends" << "(^|, )libturbojpeg0 \\(";
        // The driver and the plugin are wanted without a version; the library entries before them
        // must carry one.
        QTest::newRow("database driver, loaded at run time") << "Depends" << "(^|, )libqt6sql6-sqlite(,|$)";
        QTest::newRow("display plugin, loaded at run time") << "Depends" << "(^|, )qt6-qpa-plugins(,|$)";
        QTest::newRow("the post-install's addgroup") << "Depends" << "(^|, )adduser(,|$)";
        QTest::newRow("the reader rule's setfacl") << "Depends" << "(^|, )acl(,|$)";
        QTest::newRow("a font for the card's text") << "Recommends" << "fonts-wqy-zenhei";
        QTest::newRow("Qt's own texts in Chinese") << "Recommends" << "(^|, )qt6-translations-l10n(,|$)";
        QTest::newRow("PostgreSQL driver for a shared store") << "Suggests" << "(^|, )libqt6sql6-psql(,|$)";
    }
    // Calls the helper overload with the row's field; the failure message shows the value actually
    // found.
    void control()
    {
        QFETCH(QString, field);
        QFETCH(QString, pattern);
        const QString value = this->control(field);
        QVERIFY2(QRegularExpression(pattern).match(value).hasMatch(), qPrintable(field + QStringLiteral(": ") + value));
    }

    // Modes in the form dpkg-deb -c prints them; files() adds the owner, so every listed path must
    // also belong to root.
    void files_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("mode");
        QTest::newRow("station") << "/opt/zvid/zvid" << "-rwxr-xr-x";
        QTest::newRow("reader library") << "/opt/zvid/libsdtapi.so" << "-rw-r--r--";
        QTest::newRow("photo decoder") << "/opt/zvid/libWltRS.so" << "-rw-r--r--";
        QTest::newRow("database") << "/opt/zvid/zvid.mdb" << "-rw-r--r--";
        QTest::newRow("data folder marker") << "/opt/zvid/zvid.datafolder" << "-rw-r--r--";
        QTest::newRow("default background") << "/opt/zvid/bkPic.jpg" << "-rw-r--r--";
        QTest::newRow("default logo") << "/opt/zvid/logoPic.bmp" << "-rw-r--r--";
        QTest::newRow("reader simulator") << "/opt/zvid/tools/zvid-reader-sim" << "-rwxr-xr-x";
        QTest::newRow("ID number checker") << "/opt/zvid/tools/zvid-idcheck" << "-rwxr-xr-x";
        QTest::newRow("fill target") << "/opt/zvid/tools/zvid-fill-target" << "-rwxr-xr-x";
        QTest::newRow("menu entry") << "/usr/share/applications/cn.zelvan.zvid.desktop" << "-rw-r--r--";
        QTest::newRow("autostart entry, not active") << "/usr/share/zvid/autostart/cn.zelvan.zvid.desktop" << "-rw-r--r--";
        QTest::newRow("AppStream metadata") << "/usr/share/metainfo/cn.zelvan.zvid.metainfo.xml" << "-rw-r--r--";
        QTest::newRow("reader rule") << "/lib/udev/rules.d/60-zvid.rules" << "-rw-r--r--";
        // One row per file of the unpacked browser extension, named after the file.
        for (const char *file : {"manifest.json", "targets.js", "background.js", "content.js", "popup.html", "popup.css", "popup.js"})
            QTest::addRow("browser extension %s", file) << QStringLiteral("/usr/share/zvid/browser/") + QLatin1String(file)
                                                       << "-rw-r--r--";
        QTest::newRow("browser extension for Firefox") << "/usr/share/zvid/zvid-webfill.xpi" << "-rw-r--r--";
        QTest::newRow("serial ports' helper") << "/usr/lib/zvid/serial-port-access" << "-rwxr-xr-x";
        QTest::newRow("copyright") << "/usr/share/doc/zvid/copyright" << "-rw-r--r--";
        QTest::newRow("change log") << "/usr/share/doc/zvid/changelog.gz" << "-rw-r--r--";
        // One row per icon size; 48 gives /usr/share/icons/hicolor/48x48/apps/ and the icon's file
        // name.
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
            QTest::addRow("icon %d", size) << QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/cn.zelvan.zvid.png").arg(size)
                                           << "-rw-r--r--";
    }
    void files()
    {
        QFETCH(QString, path);
        QFETCH(QString, mode);
        // Checked first so a missing path fails with its name instead of comparing against an
        // empty value.
        QVERIFY2(m_listing.contains(path), qPrintable(path));
        QCOMPARE(m_listing.value(path), mode + QStringLiteral(" root/root"));
    }

    // The application folder is packaged whole, whatever the build put there; what a station
    // run from the build writes there is not.
    void followsTheApplicationFolder()
    {
        // Only files of the build's application folder, not folders; the station binary must be
        // among them or the folder is not the one packaged.
        const QStringList built = QDir(QStringLiteral(ZVID_APP_DIR)).entryList(QDir::Files);
        QVERIFY(built.contains(QStringLiteral("zvid")));
        // Names a station writes at run time: FillInfo.ini, sdtapi.ports, "zvid.mdb-wal" through
        // ".mdb-", any other ".mdb" such as "old.mdb" (the lookahead spares "zvid.mdb" itself),
        // numbered photo work files such as "12.wlt", and ".part" or ".tmp" files. Case is
        // ignored, so "ZVID.MDB" is spared as well.
        static const QRegularExpression writtenAtRunTime(
            QStringLiteral("^(FillInfo\\.ini|sdtapi\\.(ports|rates)|.*\\.mdb-.*|(?!zvid\\.mdb$).*\\.mdb|[0-9]+\\.(wlt|bmp|jpg)"
                           "|.*\\.(part|tmp))$"),
            QRegularExpression::CaseInsensitiveOption);
        // Every built file that is not run-time output must appear in the package under /opt/zvid.
        for (const QString &name : built) {
            if (writtenAtRunTime.match(name).hasMatch())
                continue;
            QVERIFY2(m_listing.contains(QStringLiteral("/opt/zvid/") + name), qPrintable(name));
        }
        // The other way round: no packaged file under /opt/zvid, subfolders included, has a
        // run-time name, and nothing under /opt/zvid/Data or /var/ is packaged.
        for (auto it = m_listing.cbegin(); it != m_listing.cend(); ++it) {
            if (it.key().startsWith(QLatin1String("/opt/zvid/")))
                QVERIFY2(!writtenAtRunTime.match(QFileInfo(it.key()).fileName()).hasMatch(), qPrintable(it.key()));
            QVERIFY2(!it.key().startsWith(QLatin1String("/opt/zvid/Data")), qPrintable(it.key()));
            QVERIFY2(!it.key().startsWith(QLatin1String("/var/")), qPrintable(it.key())); // made by the post-install
        }
    }

    // One row per packaged ELF file, named by its path.
    void binariesWithoutDebuggingSections_data()
    {
        QTest::addColumn<QString>("path");
        for (const char *path : {"/opt/zvid/zvid", "/opt/zvid/libsdtapi.so", "/opt/zvid/libWltRS.so",
                                 "/opt/zvid/tools/zvid-reader-sim"})
            QTest::newRow(path) << QString::fromLatin1(path);
    }
    void binariesWithoutDebuggingSections()
    {
        QFETCH(QString, path);
        const Run sections = run(QStringLiteral("readelf"), {QStringLiteral("-S"), inRoot(path)});
        QCOMPARE(sections.exitCode, 0);
        // A section list with .text proves readelf read an ELF file, so the missing .debug_
        // sections are not the result of an error.
        QVERIFY(sections.out.contains(".text"));
        QVERIFY2(!sections.out.contains(".debug_"), qPrintable(path));
    }

    // The package's own database: the region table, no records.
    void freshDatabase()
    {
        // A named connection keeps this test away from the default one; the read-only option
        // leaves the unpacked file unchanged.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("packaged"));
        db.setDatabaseName(inRoot(QStringLiteral("/opt/zvid/zvid.mdb")));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QVERIFY(db.open());
        // Yields -1 when the query fails, for example on a missing table, so a table that must be
        // empty cannot pass by being absent.
        const auto count = [&db](const QString &table) {
            QSqlQuery q(db);
            return q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table) && q.next() ? q.value(0).toInt() : -1;
        };
        QVERIFY(count(QStringLiteral("AllID")) > 4000);
        QCOMPARE(count(QStringLiteral("citizen")), 0);
        QCOMPARE(count(QStringLiteral("CardTime")), 0);
        // Closing, then dropping the last handle before removeDatabase, lets Qt remove the
        // connection without a handle still using it.
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("packaged"));
    }

    void dataFolderMarker()
    {
        // trimmed() lets the marker end with a newline; its contents must name the shared data
        // folder.
        QCOMPARE(readAll(inRoot(QStringLiteral("/opt/zvid/zvid.datafolder"))).trimmed(), QByteArray("/var/lib/zvid"));
    }

    // The station's group gets the readers through an access list entry; no device's mode is
    // changed, none is made writable for everyone. Every USB serial adapter gets it; a serial
    // port only through the helper that reads the administrator's list.
    void readerRule()
    {
        // Comment lines and blank lines are dropped, so exactly two rule lines must remain, the
        // USB rule first and the serial port rule second.
        const QByteArray rules = readAll(inRoot(QStringLiteral("/lib/udev/rules.d/60-zvid.rules")));
        QList<QByteArray> rule;
        for (const QByteArray &line : rules.split('\n'))
            if (!line.trimmed().isEmpty() && !line.trimmed().startsWith('#'))
                rule << line;
        QCOMPARE(rule.size(), 2);
        for (const QByteArray &r : std::as_const(rule)) {
            QVERIFY2(r.contains("SUBSYSTEM==\"tty\""), r.constData());
            QVERIFY2(r.contains("ACTION==\"add|change\""), r.constData());
            // The checks are case-sensitive substrings, so "g:zvid" in the access list commands
            // does not trip the GROUP check.
            for (const char *key : {"MODE", "OWNER", "GROUP"})
                QVERIFY2(!r.contains(key), r.constData());
        }
        QVERIFY(rule[0].contains("KERNEL==\"ttyUSB[0-9]*|ttyACM[0-9]*\""));
        QVERIFY(rule[0].contains("RUN+=\"/bin/setfacl -m g:zvid:rw $devnode\""));
        QVERIFY(rule[1].contains("KERNEL==\"ttyS[0-9]*\""));
        QVERIFY(rule[1].contains("RUN+=\"/usr/lib/zvid/serial-port-access $devnode\""));
        QVERIFY(!rule[1].contains("setfacl"));
        // The helper the second rule runs must be executable in the unpacked tree.
        QVERIFY(QFileInfo(inRoot(QStringLiteral("/usr/lib/zvid/serial-port-access"))).isExecutable());
    }

    // The helper the rule runs for a serial port, with setfacl recorded: the group gets the port
    // when the list names it exactly, and loses it otherwise; a name that is not a serial port's
    // is refused. The list is /etc/zvid/serial-ports of this test's own mounts.
    void serialPortAccess_data()
    {
        // A null list leaves /etc/zvid/serial-ports unwritten; an empty one would write an empty
        // file.
        QTest::addColumn<QByteArray>("list"); // absent when null
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("setfacl"); // its arguments, empty when not run
        // Lines: a plain "/dev/ttyS1", "/dev/ttyS3" with leading spaces and a trailing comment, a
        // commented-out "/dev/ttyS0", the text "/dev/ttyS[5]" and "/dev/ttyS*", and a last
        // "/dev/ttyS7" with no newline after it.
        const QByteArray list = "# Serial ports with a card reader\n/dev/ttyS1\n  /dev/ttyS3\t# the second reader\n"
                                "# /dev/ttyS0\n/dev/ttyS[5]\n/dev/ttyS*\n/dev/ttyS7";
        // "--" ends setfacl's options, so the device path follows as an operand.
        const QString grant = QStringLiteral("-m g:zvid:rw -- ");
        const QString revoke = QStringLiteral("-x g:zvid -- ");
        QTest::newRow("listed") << list << "/dev/ttyS1" << grant + "/dev/ttyS1";
        QTest::newRow("listed, indented, a comment after it") << list << "/dev/ttyS3" << grant + "/dev/ttyS3";
        QTest::newRow("listed on the last line, without its end") << list << "/dev/ttyS7" << grant + "/dev/ttyS7";
        QTest::newRow("commented out") << list << "/dev/ttyS0" << revoke + "/dev/ttyS0";
        // "/dev/ttyS10" begins with the listed "/dev/ttyS1", so only a comparison of the whole
        // line revokes it.
        QTest::newRow("a listed port's name is only its start") << list << "/dev/ttyS10" << revoke + "/dev/ttyS10";
        QTest::newRow("patterns are text") << list << "/dev/ttyS5" << revoke + "/dev/ttyS5";
        QTest::newRow("no list") << QByteArray() << "/dev/ttyS1" << revoke + "/dev/ttyS1";
        // Refused names: setfacl is not run at all and the helper must exit with a non-zero code.
        QTest::newRow("not a serial port") << list << "/dev/sda" << "";
        QTest::newRow("more than a number") << list << "/dev/ttyS1;touch /x" << "";
        QTest::newRow("a path out of /dev") << list << "/dev/ttyS1/../../etc/shadow" << "";
        QTest::newRow("empty") << list << "" << "";
    }
    // Runs the packaged helper with setfacl replaced by a recorder; the private mounts make the
    // written list exist only in memory.
    void serialPortAccess()
    {
        QFETCH(QByteArray, list);
        QFETCH(QString, device);
        QFETCH(QString, setfacl);
        if (geteuid() != 0)
            QSKIP("needs root for a mount namespace of its own");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const InstalledLayout layout(dir.filePath(QStringLiteral("mounts")), m_root);
        QVERIFY2(layout.ok(), qPrintable(layout.error()));
        if (!list.isNull()) {
            QVERIFY(QDir().mkpath(QStringLiteral("/etc/zvid")));
            QVERIFY(writeFile(QStringLiteral("/etc/zvid/serial-ports"), list));
        }
        const QString bin = dir.filePath(QStringLiteral("bin"));
        const QString log = dir.filePath(QStringLiteral("log"));
        QVERIFY(QDir().mkpath(bin));
        // The recorder appends its arguments to the log; a missing log reads as empty and so
        // matches the rows where setfacl must not run.
        QVERIFY(writeFile(bin + QStringLiteral("/setfacl"), "#!/bin/sh\necho \"$*\" >> '" + log.toUtf8() + "'\n"));
        QVERIFY(chmodTo(bin + QStringLiteral("/setfacl"), 0755));
        QProcessEnvironment env;
        // PATH alone is set, with the recorder's folder first, so the helper finds the recorder
        // under the name setfacl.
        env.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
        const Run helper = run(inRoot(QStringLiteral("/usr/lib/zvid/serial-port-access")), {device}, 30000, env);
        QCOMPARE(QString::fromUtf8(readAll(log)).trimmed(), setfacl);
        QVERIFY2(setfacl.isEmpty() ? helper.exitCode != 0 : helper.exitCode == 0, helper.out.constData());
        // /x would exist only if the shell text in the device argument had run as a command.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/x")));
    }

    void desktopEntries_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("menu") << "/usr/share/applications/cn.zelvan.zvid.desktop";
        QTest::newRow("autostart") << "/usr/share/zvid/autostart/cn.zelvan.zvid.desktop";
    }
    // The validator must exit 0 and print nothing, so warnings fail too. Each expected key is
    // searched between two newlines, making it a whole line that cannot be the first one; only the
    // menu entry must carry Categories.
    void desktopEntries()
    {
        QFETCH(QString, path);
        const Run check = run(QStringLiteral("desktop-file-validate"), {inRoot(path)});
        QVERIFY2(check.exitCode == 0 && check.out.trimmed().isEmpty(), check.out.constData());
        const QByteArray entry = readAll(inRoot(path));
        QVERIFY(entry.contains("\nExec=/opt/zvid/zvid\n"));
        QVERIFY(QFileInfo(inRoot(QStringLiteral("/opt/zvid/zvid"))).isExecutable());
        QVERIFY(entry.contains("\nIcon=cn.zelvan.zvid\n"));
        QVERIFY(entry.contains("\nName[zh_CN]=Zelvan第二代居民身份证验证软件\n"));
        QVERIFY(entry.contains("\nName=Zelvan ID Card Verification\n"));
        if (path.contains(QLatin1String("/applications/")))
            QVERIFY(entry.contains("\nCategories=Office;\n"));
    }

    // --no-net keeps the validator off the network and --pedantic reports minor issues;
    // validate-tree then checks the unpacked tree, whose metainfo must also list a release of the
    // project's version.
    void appStream()
    {
        const Run file = run(QStringLiteral("appstreamcli"),
                             {QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--pedantic"),
                              inRoot(QStringLiteral("/usr/share/metainfo/cn.zelvan.zvid.metainfo.xml"))});
        QVERIFY2(file.exitCode == 0, file.out.constData());
        // The metadata with the desktop entry and icons it names.
        const Run tree = run(QStringLiteral("appstreamcli"), {QStringLiteral("validate-tree"), QStringLiteral("--no-net"), m_root});
        QVERIFY2(tree.exitCode == 0, tree.out.constData());
        QVERIFY(readAll(inRoot(QStringLiteral("/usr/share/metainfo/cn.zelvan.zvid.metainfo.xml")))
                    .contains("<release version=\"" ZVID_VERSION "\""));
    }

    void lintian()
    {
        // --no-cfg ignores any lintian configuration on this machine; exit code 0 and no error or
        // warning tag lines are required, while informational tags may appear.
        const Run lint = run(QStringLiteral("lintian"), {QStringLiteral("--no-cfg"), m_deb}, 300000);
        QVERIFY2(lint.exitCode == 0, lint.out.constData());
        for (const QByteArray &line : lint.out.split('\n'))
            QVERIFY2(!line.startsWith("E:") && !line.startsWith("W:"), line.constData());
    }

    // The maintainer scripts in a folder standing for the machine's root ($DPKG_ROOT), with the
    // commands that change the system replaced by ones that write down how they were called;
    // mkdir, chmod, rm and mv then do their work, inside that folder only; the other commands
    // run as they are. The machine before: "new" has no trace of the station, "older" the data
    // folder a previous version left, "moved" that folder on another disk with a link to it,
    // "administered" the older folder and /etc/zvid with the administrator's files, "planted"
    // the older folder where the port map and the rates are links to files of root's, a work
    // file's name a pipe, and a name in Data/ a hard link to a file outside.
    void maintainerScripts_data()
    {
        // One row per script call: the script and its first argument, whether the group already
        // exists, the machine's state before, and what must be seen after.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("groupExists");
        QTest::addColumn<QString>("machine");
        // Compared as a whole and in order after the query commands are dropped, so one extra or
        // missing recorded call fails the row.
        QTest::addColumn<QStringList>("expected");   // commands called, in order, among those recorded
        QTest::addColumn<QStringList>("unexpected"); // commands that must not appear
        QTest::addColumn<QStringList>("says");       // lines of the script's output
        QTest::addColumn<QStringList>("after");      // "PATH" is there, "!PATH" is not, "PATH:LINE" has the line,
                                                     // "PATH:!LINE" has not, "PATH@MODE" has that mode (octal)
        const QStringList makeFolder{QStringLiteral("mkdir -p /var/lib/zvid"), QStringLiteral("chown root:zvid /var/lib/zvid"),
                                     QStringLiteral("chmod 2770 /var/lib/zvid")};
        // The serial port list is written as ".new", given its mode, then renamed over the real
        // name.
        const QStringList newList{QStringLiteral("chmod 0640 /etc/zvid/serial-ports.new"),
                                  QStringLiteral("mv -fT /etc/zvid/serial-ports.new /etc/zvid/serial-ports")};
        // Library links the older layout left, removed one by one.
        const QStringList removeLinks{QStringLiteral("rm -f /var/lib/zvid/libsdtapi.so"), QStringLiteral("rm -f /var/lib/zvid/libWltRS.so")};
        const QString listNeeded = QStringLiteral("zvid: a reader on a serial port needs its device, such as /dev/ttyS0, in /etc/zvid/serial-ports.");

        // No group yet, so addgroup must come first; nothing is removed or searched. The output
        // advises adding the two accounts outside the group and asks for the serial port list.
        QTest::newRow("first install")
            << "postinst" << "configure" << false << "new"
            << (QStringList{QStringLiteral("addgroup --system --quiet zvid"), QStringLiteral("mkdir -p /etc/zvid")} + newList + makeFolder)
            << QStringList{QStringLiteral("rm"), QStringLiteral("find")}
            << QStringList{QStringLiteral("    adduser alice zvid"), QStringLiteral("    adduser bob zvid"), listNeeded}
            << QStringList{QStringLiteral("/etc/zvid/serial-ports@640"), QStringLiteral("/var/lib/zvid@2770"),
                           QStringLiteral("!/etc/zvid/sdtapi.ports")};
        // Port 3 had a rate and no line in the map: /dev/ttyS2; port 5 a rate and a map line for
        // a USB adapter, the last of its lines; the map names two serial ports besides.
        const QStringList upgrade = QStringList{QStringLiteral("mkdir -p /etc/zvid")} + removeLinks
            + QStringList{QStringLiteral("mv -fT /var/lib/zvid/sdtapi.ports /etc/zvid/sdtapi.ports.new"),
                          QStringLiteral("chown root:zvid /etc/zvid/sdtapi.ports.new"),
                          QStringLiteral("chmod 0640 /etc/zvid/sdtapi.ports.new"),
                          QStringLiteral("mv -fT /etc/zvid/sdtapi.ports.new /etc/zvid/sdtapi.ports")}
            + newList + makeFolder;
        // The group exists, so addgroup must not appear. The map moves to /etc/zvid through
        // ".new", the rates stay, the pictures' link stays, files lose their other bits (the raw
        // copy 0644 becomes 640), and the list holds /dev/ttyS6, /dev/ttyS7 and /dev/ttyS2 but
        // neither USB device nor /dev/ttyS4.
        QTest::newRow("upgrade")
            << "postinst" << "configure" << true << "older" << upgrade
            << QStringList{QStringLiteral("addgroup")}
            << QStringList{QStringLiteral("    adduser bob zvid"), QStringLiteral("zvid: the reader's port map is now /etc/zvid/sdtapi.ports."),
                           QStringLiteral("zvid: the serial ports of the reader, kept in /etc/zvid/serial-ports: /dev/ttyS6 /dev/ttyS7 /dev/ttyS2")}
            << QStringList{QStringLiteral("!/var/lib/zvid/libsdtapi.so"), QStringLiteral("!/var/lib/zvid/libWltRS.so"),
                           QStringLiteral("/var/lib/zvid/bkPic.jpg"), QStringLiteral("!/var/lib/zvid/sdtapi.ports"),
                           QStringLiteral("!/etc/zvid/sdtapi.ports.new"), QStringLiteral("/etc/zvid/sdtapi.ports@640"),
                           QStringLiteral("/etc/zvid/sdtapi.ports:1001=/dev/ttyUSB3"), QStringLiteral("/var/lib/zvid/sdtapi.rates:3=9600"),
                           QStringLiteral("/etc/zvid/serial-ports@640"), QStringLiteral("/etc/zvid/serial-ports:/dev/ttyS2"),
                           QStringLiteral("/etc/zvid/serial-ports:/dev/ttyS6"), QStringLiteral("/etc/zvid/serial-ports:/dev/ttyS7"),
                           QStringLiteral("/etc/zvid/serial-ports:!/dev/ttyS4"), QStringLiteral("/etc/zvid/serial-ports:!/dev/ttyUSB0"),
                           QStringLiteral("/etc/zvid/serial-ports:!/dev/ttyUSB3"), QStringLiteral("/var/lib/zvid@2770"),
                           QStringLiteral("/var/lib/zvid/Data@2770"), QStringLiteral("/var/lib/zvid/sdtapi.rates@660"),
                           QStringLiteral("/var/lib/zvid/Data/110101199001011234.id2@640")};
        // /var/lib/zvid is a link to /srv/zvid; the same commands run, and the changes land in
        // /srv/zvid while the link stays.
        QTest::newRow("upgrade of a data folder moved to another disk")
            << "postinst" << "configure" << true << "moved" << upgrade << QStringList{} << QStringList{}
            << QStringList{QStringLiteral("/var/lib/zvid"), QStringLiteral("!/srv/zvid/libsdtapi.so"),
                           QStringLiteral("/srv/zvid/sdtapi.rates@660"), QStringLiteral("/srv/zvid/Data@2770"),
                           QStringLiteral("/etc/zvid/sdtapi.ports:1001=/dev/ttyUSB3")};
        // The administrator's map and list exist already, so nothing is moved and neither file
        // changes; the map left in the data folder stays there with mode 660.
        QTest::newRow("upgrade keeps the administrator's files")
            << "postinst" << "configure" << true << "administered"
            << (QStringList{QStringLiteral("mkdir -p /etc/zvid")} + removeLinks + makeFolder)
            << QStringList{QStringLiteral("addgroup"), QStringLiteral("mv")} << QStringList{}
            << QStringList{QStringLiteral("/etc/zvid/sdtapi.ports:1001=/dev/ttyUSB9"), QStringLiteral("/var/lib/zvid/sdtapi.ports"),
                           QStringLiteral("/etc/zvid/serial-ports:/dev/ttyS1"), QStringLiteral("/etc/zvid/serial-ports:!/dev/ttyS2"),
                           QStringLiteral("/var/lib/zvid/sdtapi.ports@660"), QStringLiteral("/var/lib/zvid/a.wlt@660")};
        // The map is a link to root's /secret: moved aside and removed, /secret keeps its mode and
        // line, and /dev/ttyS9 is not listed. With the rates a link, /dev/ttyS2 is not listed
        // either; the pipe ends with mode 660 and the hard-linked /shared keeps 644.
        QTest::newRow("upgrade leaves a planted link out")
            << "postinst" << "configure" << true << "planted"
            << (QStringList{QStringLiteral("mkdir -p /etc/zvid")} + removeLinks
                + QStringList{QStringLiteral("mv -fT /var/lib/zvid/sdtapi.ports /etc/zvid/sdtapi.ports.new"),
                              QStringLiteral("rm -rf /etc/zvid/sdtapi.ports.new")}
                + newList + makeFolder)
            << QStringList{QStringLiteral("chown root:root")}
            << QStringList{QStringLiteral("zvid: /var/lib/zvid/sdtapi.ports was not a plain file and is left out."), listNeeded}
            << QStringList{QStringLiteral("!/etc/zvid/sdtapi.ports"), QStringLiteral("!/etc/zvid/sdtapi.ports.new"),
                           QStringLiteral("!/var/lib/zvid/sdtapi.ports"), QStringLiteral("/secret@600"),
                           QStringLiteral("/secret:5=/dev/ttyS9"), QStringLiteral("/etc/zvid/serial-ports:!/dev/ttyS9"),
                           QStringLiteral("/shared@644"), QStringLiteral("/var/lib/zvid/Data/110101199001011234.id2@640"),
                           QStringLiteral("/etc/zvid/serial-ports:!/dev/ttyS2"), QStringLiteral("/var/lib/zvid/a.wlt@660")};
        // Removal keeps the data folder and the list; no rm may run.
        QTest::newRow("remove keeps the data") << "postrm" << "remove" << true << "administered" << QStringList{}
                                               << QStringList{QStringLiteral("rm")} << QStringList{}
                                               << QStringList{QStringLiteral("/var/lib/zvid"), QStringLiteral("/etc/zvid/serial-ports")};
        QTest::newRow("upgrade's removal of the old version keeps the data")
            << "postrm" << "upgrade" << true << "administered" << QStringList{} << QStringList{QStringLiteral("rm")} << QStringList{}
            << QStringList{QStringLiteral("/var/lib/zvid"), QStringLiteral("/etc/zvid/sdtapi.ports")};
        // Purge removes the folder and both reader files but keeps the group; /etc/zvid itself
        // must be gone too, though no recorded command names it.
        QTest::newRow("purge removes the data and the reader files")
            << "postrm" << "purge" << true << "administered"
            << QStringList{QStringLiteral("rm -rf /var/lib/zvid"), QStringLiteral("rm -f /etc/zvid/serial-ports /etc/zvid/sdtapi.ports")}
            << QStringList{QStringLiteral("delgroup")} << QStringList{}
            << QStringList{QStringLiteral("!/var/lib/zvid"), QStringLiteral("!/etc/zvid")};
    }
    // Extracts the control scripts, lays out the machine under a temporary root, runs one script
    // with recorders first in PATH, then compares the recorded calls, the output lines and the
    // state of the files.
    void maintainerScripts()
    {
        QFETCH(QString, script);
        QFETCH(QString, argument);
        QFETCH(bool, groupExists);
        QFETCH(QString, machine);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, unexpected);
        QFETCH(QStringList, says);
        QFETCH(QStringList, after);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const Run extract = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), m_deb, dir.filePath(QStringLiteral("control"))});
        QCOMPARE(extract.exitCode, 0);
        // The script must be executable as extracted, since it is run directly.
        QVERIFY((QFileInfo(dir.filePath(QStringLiteral("control/")) + script).permissions() & QFile::ExeOwner) != 0);

        const QString root = dir.filePath(QStringLiteral("root"));
        QVERIFY(QDir().mkpath(root));
        // Every machine but "new" starts from the older folder, with a map naming two USB devices,
        // a port 2 line with spaces and a trailing comment, and two lines for port 5.
        if (machine != QLatin1String("new")) {
            QVERIFY(layOutOlderDataFolder(root,
                                          "# readers\n1001=/dev/ttyUSB3\n 2 = /dev/ttyS6  # the second one\n5=/dev/ttyS7\n"
                                          "5=/dev/ttyUSB0\n",
                                          "3=9600\n5=57600\n1002=38400\n"));
        }
        if (machine == QLatin1String("moved")) {
            QVERIFY(QDir().mkpath(root + QStringLiteral("/srv")));
            // The folder moves to /srv/zvid and a link takes its place; the link's target is an
            // absolute path under the temporary root.
            QVERIFY(QFile::rename(root + QStringLiteral("/var/lib/zvid"), root + QStringLiteral("/srv/zvid")));
            QVERIFY(linkTo(root + QStringLiteral("/srv/zvid"), root + QStringLiteral("/var/lib/zvid")));
        } else if (machine == QLatin1String("administered")) {
            QVERIFY(QDir().mkpath(root + QStringLiteral("/etc/zvid")));
            QVERIFY(writeFile(root + QStringLiteral("/etc/zvid/sdtapi.ports"), "1001=/dev/ttyUSB9\n"));
            QVERIFY(writeFile(root + QStringLiteral("/etc/zvid/serial-ports"), "/dev/ttyS1\n"));
        } else if (machine == QLatin1String("planted")) {
            QVERIFY(writeFile(root + QStringLiteral("/secret"), "5=/dev/ttyS9\n"));
            QVERIFY(chmodTo(root + QStringLiteral("/secret"), 0600));
            QVERIFY(QFile::remove(root + QStringLiteral("/var/lib/zvid/sdtapi.ports")));
            QVERIFY(linkTo(root + QStringLiteral("/secret"), root + QStringLiteral("/var/lib/zvid/sdtapi.ports")));
            // The rates a link to root's file, a work file's name a pipe no one writes.
            QVERIFY(writeFile(root + QStringLiteral("/rates"), "3=9600\n"));
            QVERIFY(QFile::remove(root + QStringLiteral("/var/lib/zvid/sdtapi.rates")));
            QVERIFY(linkTo(root + QStringLiteral("/rates"), root + QStringLiteral("/var/lib/zvid/sdtapi.rates")));
            QVERIFY(QFile::remove(root + QStringLiteral("/var/lib/zvid/a.wlt")));
            // The pipe is made with mode 0666 and set to it once more, since mkfifo's mode is
            // reduced by the umask.
            QVERIFY(::mkfifo(QFile::encodeName(root + QStringLiteral("/var/lib/zvid/a.wlt")).constData(), 0666) == 0);
            QVERIFY(chmodTo(root + QStringLiteral("/var/lib/zvid/a.wlt"), 0666));
            // A file of another name outside the folder, also a name inside it.
            QVERIFY(writeFile(root + QStringLiteral("/shared"), "not the station's\n"));
            QVERIFY(chmodTo(root + QStringLiteral("/shared"), 0644));
            // A hard link: the same file under two names, so a chmod through the Data/ name would
            // also change /shared.
            QVERIFY(::link(QFile::encodeName(root + QStringLiteral("/shared")).constData(),
                           QFile::encodeName(root + QStringLiteral("/var/lib/zvid/Data/shared")).constData())
                    == 0);
        }

        // Recorders for what changes the system; the accounts alice (not in the group), bob
        // (not in it) and carol (in it), and root. A recorder that does its command's work
        // refuses a path outside the folder standing for the root.
        const QString bin = dir.filePath(QStringLiteral("bin"));
        const QString log = dir.filePath(QStringLiteral("log"));
        QVERIFY(QDir().mkpath(bin));
        // Each recorder is a shell script that logs its name and arguments, then runs body; the
        // log path is put in single quotes, so it must hold none itself.
        const auto stub = [&](const QString &name, const QByteArray &body) {
            const QString path = bin + QLatin1Char('/') + name;
            QVERIFY(writeFile(path, "#!/bin/sh\necho \"" + name.toUtf8() + " $*\" >> '" + log.toUtf8() + "'\n" + body));
            QVERIFY(chmodTo(path, 0755));
        };
        // Commands that change accounts, owners or udev are only logged and succeed.
        for (const char *name : {"addgroup", "delgroup", "chown", "find", "udevadm"})
            stub(QString::fromLatin1(name), "exit 0\n");
        // These run the real command after every absolute argument proved to lie under the root.
        // For example, /etc/passwd makes the recorder log "outside the root: /etc/passwd" and exit
        // 1, and that line then breaks the comparison with the expected calls.
        for (const char *name : {"mkdir", "chmod", "rm", "mv"})
            stub(QString::fromLatin1(name),
                 "for a; do case \"$a\" in /*) case \"$a\" in '" + QFile::encodeName(root) + "'/*) ;; *) echo \"outside the root: $a\" >> '"
                     + log.toUtf8() + "'; exit 1;; esac;; esac; done\nexec /bin/" + name + " \"$@\"\n");
        // Fails every call.
        stub(QStringLiteral("dpkg-statoverride"), "exit 1\n");
        // The group query either prints the group with one member or exits 2, as getent does for a
        // key it does not find; the passwd query lists five accounts, root and nobody among them.
        stub(QStringLiteral("getent"),
             QByteArray("case \"$1\" in\n"
                        "group) ") + (groupExists ? "echo zvid:x:999:carol; exit 0" : "exit 2") + ";;\n"
                        "passwd) printf 'root:x:0:0::/root:/bin/sh\\nalice:x:1000:1000::/home/alice:/bin/sh\\n"
                        "bob:x:1001:1001::/home/bob:/bin/sh\\ncarol:x:1002:1002::/home/carol:/bin/sh\\n"
                        "nobody:x:65534:65534::/:/bin/false\\n';;\n"
                        "esac\n");
        // "$2" is the account name; when the group exists one more account counts as a member,
        // otherwise only the one getent names.
        stub(QStringLiteral("id"),
             QByteArray("case \"$2\" in carol) echo carol zvid;; alice) ") + (groupExists ? "echo alice zvid" : "echo alice")
                 + ";; *) echo \"$2\";; esac\n");
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
        env.insert(QStringLiteral("DPKG_ROOT"), root);
        // Called as dpkg calls the script, with its action and an older version; DPKG_ROOT and
        // PATH are the whole environment.
        const Run result = run(dir.filePath(QStringLiteral("control/")) + script, {argument, QStringLiteral("0.9.0")}, 30000, env);
        QVERIFY2(result.exitCode == 0, result.out.constData());

        // Paths as on the machine.
        QStringList calls = QString::fromUtf8(readAll(log)).replace(root, QString()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Queries are dropped because how often and in what order a script asks is not part of the
        // expected calls.
        calls.removeIf([](const QString &c) { return c.startsWith(QLatin1String("getent")) || c.startsWith(QLatin1String("id "))
                                                     || c.startsWith(QLatin1String("udevadm"))
                                                     || c.startsWith(QLatin1String("dpkg-statoverride")); });
        QCOMPARE(calls, expected);
        // Prefix match: "rm" in unexpected forbids every call that starts with rm.
        for (const QString &command : unexpected)
            for (const QString &call : calls)
                QVERIFY2(!call.startsWith(command), qPrintable(call));
        // Output with the root prefix removed, split into lines, so each expected line must match
        // a whole line.
        const QString out = QString::fromUtf8(result.out).replace(root, QString());
        const QStringList lines = out.split(QLatin1Char('\n'));
        for (const QString &line : says)
            QVERIFY2(lines.contains(line), qPrintable(out));
        // The advice to add an account to the group must never name a member, root or nobody.
        QVERIFY2(!out.contains(QLatin1String("adduser carol")) && !out.contains(QLatin1String("adduser root"))
                     && !out.contains(QLatin1String("adduser nobody")),
                 qPrintable(out));

        // Group 1 the leading "!", group 2 the path, groups 3 and 4 an optional "!" and a line
        // after ":", group 5 an octal mode after "@". "/etc/zvid/serial-ports:!/dev/ttyS4" gives
        // path, "!" and the line; "/var/lib/zvid@2770" gives the mode "2770". Paths may hold
        // neither ":" nor "@".
        static const QRegularExpression check(QStringLiteral("^(!?)([^:@]+)(?::(!?)(.*)|@([0-7]+))?$"));
        for (const QString &item : after) {
            const QRegularExpressionMatch m = check.match(item);
            QVERIFY2(m.hasMatch(), qPrintable(item));
            const QString path = root + m.captured(2);
            if (!m.captured(1).isEmpty()) {
                QVERIFY2(!exists(path), qPrintable(item));
                continue;
            }
            QVERIFY2(exists(path), qPrintable(item));
            // Permission and special bits printed in octal, so mode 02770 reads as "2770" and
            // matches without a leading zero.
            if (m.hasCaptured(5))
                QCOMPARE(QString::number(statOf(path).st_mode & 07777, 8), m.captured(5));
            else if (m.hasCaptured(4))
                QVERIFY2(QString::fromUtf8(readAll(path)).split(QLatin1Char('\n')).contains(m.captured(4)) == m.captured(3).isEmpty(),
                         qPrintable(item + QStringLiteral("\n") + QString::fromUtf8(readAll(path))));
        }
    }

    // An upgrade of a machine the previous version ran on, the post-install run as dpkg runs it
    // but in this process's own mounts: the port map moves to /etc/zvid, the rates stay, the
    // library links go, nothing the earlier version left keeps a bit for other accounts, and the
    // serial port its port map named is listed. Then the installed station, started by an
    // ordinary account of the group, finds the packaged simulator through the moved port map and
    // stores a card beside the records the earlier version left. Libraries a member planted in
    // the data folder are not loaded, an account outside the group reads nothing the read left,
    // and a second start by another account of the group ends at once.
    void upgradedStationStoresIntoTheSharedFolder()
    {
        // Needs root: the overlays and setpriv changing to other accounts both require it.
        if (geteuid() != 0)
            QSKIP("needs root for mounts of its own and to start the station as other accounts");
        const InstalledLayout layout(m_work.filePath(QStringLiteral("mounts")), m_root);
        QVERIFY2(layout.ok(), qPrintable(layout.error()));
        const QString data = QStringLiteral("/var/lib/zvid");
        // Starts from no data folder and no /etc/zvid; both removals happen in the overlay's
        // memory only.
        QVERIFY(QDir(data).removeRecursively() && QDir(QStringLiteral("/etc/zvid")).removeRecursively());
        const QString sim = m_work.filePath(QStringLiteral("sim"));
        const QString home = m_work.filePath(QStringLiteral("home"));
        // The simulator and the station write here as the unprivileged account, so it owns these
        // folders.
        for (const QString &d : {sim, home, sim + QStringLiteral("/cards")}) {
            QVERIFY(QDir().mkpath(d));
            QVERIFY(chownTo(d, kNobody, kNoGroup));
        }
        QVERIFY(chmodTo(home, 0700)); // also the station's runtime folder

        // The group as the first install made it.
        QByteArray groups;
        for (const QByteArray &line : readAll(QStringLiteral("/etc/group")).split('\n'))
            if (!line.isEmpty() && !line.startsWith("zvid:"))
                groups += line + '\n';
        QVERIFY(writeFile(QStringLiteral("/etc/group"), groups + "zvid:x:" + QByteArray::number(kStationGroup) + ":\n"));

        // The data folder as the previous version left it, written by another operator. The
        // reader library kept its port map there: the first USB port is the simulator, the
        // second reader was on the sixth serial port, every other port is a device not there.
        QByteArray ports = "1001=" + QFile::encodeName(sim) + "/reader\n6=/dev/ttyS5\n";
        for (int p : {1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 1015, 1016,
                      1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 21, 22, 23, 24})
            ports += QByteArray::number(p) + '=' + QFile::encodeName(sim) + "/absent\n";
        const QByteArray rates = "1001=115200\n6=9600\n";
        // An empty root puts the older layout at /var/lib/zvid inside the overlay.
        QVERIFY(layOutOlderDataFolder(QString(), ports, rates));
        {
            // An older database with a citizen table that has a Photo column and one row, which
            // the station must keep.
            QSqlDatabase older = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older"));
            older.setDatabaseName(data + QStringLiteral("/zvid.mdb"));
            QVERIFY(older.open());
            QSqlQuery q(older);
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE citizen (IDCardNum VARCHAR(36) COLLATE NOCASE, Name TEXT,"
                                          " sex TEXT, Folk TEXT, BirthDay TEXT, Address TEXT, NewAddress TEXT, IssueOrgan TEXT,"
                                          " AvailabilityBegin TEXT, AvailabilityEnd TEXT, Photo BLOB)")));
            QVERIFY(q.exec(QStringLiteral("INSERT INTO citizen (IDCardNum, Name, Photo) VALUES ('1', 'earlier', x'0101')")));
            // The query is released before close so no statement still holds the connection.
            q = QSqlQuery();
            older.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("older"));
        // Readable by every account, which the upgrade must take away.
        QVERIFY(chmodTo(data + QStringLiteral("/zvid.mdb"), 0664));
        // A member's link to a file elsewhere: the upgrade changes no file through it.
        const QString elsewhere = m_work.filePath(QStringLiteral("elsewhere"));
        QVERIFY(writeFile(elsewhere, "not the station's\n"));
        QVERIFY(chmodTo(elsewhere, 0644));
        QVERIFY(linkTo(elsewhere, data + QStringLiteral("/Data/elsewhere")));
        // lchown gives every entry, links included, to the other operator and the group without
        // touching any link's target.
        for (QDirIterator it(data, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString path = it.next();
            QVERIFY(::lchown(QFile::encodeName(path).constData(), kNobody - 1, kStationGroup) == 0);
        }

        // The post-install of the upgrade; the group is there and udev is not told.
        const QString control = m_work.filePath(QStringLiteral("upgrade-control"));
        QCOMPARE(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), m_deb, control}).exitCode, 0);
        const QString bin = m_work.filePath(QStringLiteral("upgrade-bin"));
        QVERIFY(QDir().mkpath(bin));
        // udevadm does nothing; addgroup prints a line and fails, so a call to it would show in
        // the output.
        QVERIFY(writeFile(bin + QStringLiteral("/udevadm"), "#!/bin/sh\nexit 0\n"));
        QVERIFY(writeFile(bin + QStringLiteral("/addgroup"), "#!/bin/sh\necho \"addgroup was called\"\nexit 1\n"));
        QVERIFY(chmodTo(bin + QStringLiteral("/udevadm"), 0755) && chmodTo(bin + QStringLiteral("/addgroup"), 0755));
        QProcessEnvironment postinstEnv;
        // Unlike the recorded test, the real commands run here; sbin folders are in PATH for them.
        postinstEnv.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/sbin:/usr/bin:/sbin:/bin"));
        const Run postinst = run(control + QStringLiteral("/postinst"), {QStringLiteral("configure"), QStringLiteral("0.9.0")},
                                 120000, postinstEnv);
        QVERIFY2(postinst.exitCode == 0, postinst.out.constData());

        // Compares owner, group and the permission bits with the special bits, of the entry
        // itself.
        const auto ownedAs = [](const QString &path, uid_t uid, gid_t gid, mode_t mode) {
            const struct stat st = statOf(path);
            return st.st_uid == uid && st.st_gid == gid && (st.st_mode & 07777) == mode;
        };
        // The map must arrive byte for byte, as a plain file of root and the group with mode 0640,
        // and leave the data folder.
        QCOMPARE(readAll(QStringLiteral("/etc/zvid/sdtapi.ports")), ports);
        QVERIFY(S_ISREG(statOf(QStringLiteral("/etc/zvid/sdtapi.ports")).st_mode));
        QVERIFY(ownedAs(QStringLiteral("/etc/zvid/sdtapi.ports"), 0, kStationGroup, 0640));
        QVERIFY(!exists(data + QStringLiteral("/sdtapi.ports")));
        QCOMPARE(readAll(data + QStringLiteral("/sdtapi.rates")), rates);
        QVERIFY(!exists(data + QStringLiteral("/libsdtapi.so")));
        QVERIFY(!exists(data + QStringLiteral("/libWltRS.so")));
        QVERIFY(QFileInfo(data + QStringLiteral("/bkPic.jpg")).isSymLink());
        QVERIFY(ownedAs(data, 0, kStationGroup, 02770));
        // Walks the whole data folder and reports the first entry that is not a link and has any
        // bit for other accounts; links are skipped because their own mode is not used for access.
        const auto noOtherBits = [&data](QString *found) {
            for (QDirIterator it(data, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                 QDirIterator::Subdirectories);
                 it.hasNext();) {
                const QString path = it.next();
                const struct stat st = statOf(path);
                if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IRWXO)) {
                    *found = path;
                    return false;
                }
            }
            return true;
        };
        QString open;
        QVERIFY2(noOtherBits(&open), qPrintable(open));
        QCOMPARE(statOf(elsewhere).st_mode & 07777, mode_t(0644));
        // Owned by root with root's group, unlike the map, and it must name the device of port 6.
        QVERIFY(ownedAs(QStringLiteral("/etc/zvid/serial-ports"), 0, 0, 0640));
        const QList<QByteArray> listed = readAll(QStringLiteral("/etc/zvid/serial-ports")).split('\n');
        QVERIFY2(listed.contains("/dev/ttyS5"), listed.join('\n').constData());

        // A member of the group plants libraries of its own where the previous version linked them.
        const QString plantedSource = m_work.filePath(QStringLiteral("planted.c"));
        // A constructor function runs when the library is loaded and creates the marker file, so a
        // marker after the run proves the station loaded that library.
        QVERIFY(writeFile(plantedSource, "#include <fcntl.h>\n#include <unistd.h>\n"
                                         "__attribute__((constructor)) static void planted(void)\n"
                                         "{ int fd = open(MARKER, O_CREAT | O_WRONLY, 0666); if (fd >= 0) close(fd); }\n"));
        for (const char *name : {"libsdtapi.so", "libWltRS.so"}) {
            const QString library = data + QLatin1Char('/') + QLatin1String(name);
            // Each library gets its own marker path under sim and replaces the name the older
            // version linked, owned by the other member and readable by the group.
            const Run cc = run(QStringLiteral(ZVID_C_COMPILER), {QStringLiteral("-shared"), QStringLiteral("-fPIC"),
                                                      QStringLiteral("-DMARKER=\"%1/loaded-%2\"").arg(sim, QLatin1String(name)),
                                                      QStringLiteral("-o"), library, plantedSource});
            QVERIFY2(cc.exitCode == 0, cc.out.constData());
            QVERIFY(chownTo(library, kNobody - 1, kStationGroup));
            QVERIFY(chmodTo(library, 0660));
        }

        const QString program = QStringLiteral("/opt/zvid/zvid");
        const QString simulator = QStringLiteral("/opt/zvid/tools/zvid-reader-sim");
        // setpriv arguments: the given real and effective user, the no-group group, and either the
        // station group as the one extra group or no extra groups at all.
        const auto as = [](uid_t uid, bool inGroup) {
            return QStringList{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(kNoGroup),
                               inGroup ? QStringLiteral("--groups=%1").arg(kStationGroup) : QStringLiteral("--clear-groups"),
                               QStringLiteral("--")};
        };
        // The offscreen platform needs no display; HOME and the runtime folder both point at the
        // unprivileged account's own folder.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);

        // The simulator makes one card into the cards folder as an account outside the group.
        const Run cards = run(QStringLiteral("setpriv"), as(kNobody, false) + QStringList{simulator, QStringLiteral("--make-cards"),
                                                                                           sim + QStringLiteral("/cards"), QStringLiteral("1")},
                              60000, env);
        QVERIFY2(cards.exitCode == 0, cards.out.constData());
        const QString card = QDir(sim + QStringLiteral("/cards")).entryList({QStringLiteral("*.id2")}).value(0);
        QVERIFY(!card.isEmpty());
        // The card number is taken from the file name: 17 digits, then a digit or X.
        const QString id = QRegularExpression(QStringLiteral("[0-9]{17}[0-9X]")).match(card).captured(0);
        QVERIFY(!id.isEmpty());

        QProcess reader;
        reader.setProcessEnvironment(env);
        // The simulator's stdout is read line by line below; its stderr goes to the test's output.
        reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        reader.start(QStringLiteral("setpriv"), as(kNobody, false) + QStringList{simulator, QStringLiteral("--link"),
                                                                                  sim + QStringLiteral("/reader"), QStringLiteral("--cards"),
                                                                                  sim + QStringLiteral("/cards")});
        QVERIFY(reader.waitForStarted(30000));
        QVERIFY(QTest::qWaitFor([&] { return reader.canReadLine(); }, 30000));
        // The simulator answers "ready" once its link at sim/reader exists, and "ok" to the placed
        // card.
        QCOMPARE(reader.readLine().trimmed(), QByteArray("ready"));
        reader.write("place " + card.toUtf8() + '\n');
        QVERIFY(QTest::qWaitFor([&] { return reader.canReadLine(); }, 30000));
        QVERIFY(reader.readLine().startsWith("ok"));

        QProcess station;
        station.setProcessEnvironment(env);
        station.setProcessChannelMode(QProcess::ForwardedChannels);
        station.start(QStringLiteral("setpriv"), as(kNobody, true) + QStringList{program});
        QVERIFY(station.waitForStarted(30000));
        // Runs on every way out of the test, failed checks included: the station is stopped first,
        // then the simulator is told to quit, each killed if it does not end in time.
        const auto stop = qScopeGuard([&] {
            station.terminate();
            if (!station.waitForFinished(10000)) {
                station.kill();
                station.waitForFinished(5000);
            }
            reader.write("quit\n");
            if (!reader.waitForFinished(10000)) {
                reader.kill();
                reader.waitForFinished(5000);
            }
        });

        // The station's raw copy lands in Data/ named after the card number.
        const QString rawFile = data + QStringLiteral("/Data/") + id + QStringLiteral(".id2");
        QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(rawFile); }, 60000), qPrintable(rawFile));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("shared"));
        db.setDatabaseName(data + QStringLiteral("/zvid.mdb"));
        QVERIFY(db.open());
        // Counts the card's rows in CardTime; -1 when the query fails, so a missing table never
        // passes.
        const auto stored = [&db, &id] {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT COUNT(*) FROM CardTime WHERE IDCardNum = ?"));
            q.addBindValue(id);
            return q.exec() && q.next() ? q.value(0).toInt() : -1;
        };
        QVERIFY(QTest::qWaitFor([&] { return stored() == 1; }, 30000));
        {
            QSqlQuery q(db);
            // The earlier row survives, while the citizen table no longer has a Photo column.
            QVERIFY(q.exec(QStringLiteral("SELECT Name FROM citizen WHERE IDCardNum = '1'")) && q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("earlier"));
            QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('citizen') WHERE name = 'Photo'")) && q.next());
            QCOMPARE(q.value(0).toInt(), 0);
        }
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("shared"));

        // What the station made belongs to the group, the group may write it, other accounts
        // have no bit of it.
        for (const QString &path : {data + QStringLiteral("/zvid.mdb"), data + QStringLiteral("/Data"), rawFile}) {
            const struct stat st = statOf(path);
            QCOMPARE(st.st_uid, path == rawFile ? kNobody : kNobody - 1);
            QCOMPARE(st.st_gid, kStationGroup);
            QVERIFY2(st.st_mode & S_IWGRP, qPrintable(path));
        }
        QVERIFY2(noOtherBits(&open), qPrintable(open));
        // Nothing is written into the program folder.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/opt/zvid/Data")));

        // The libraries came from the program folder: the planted ones never ran, and the data
        // folder has no link to a library.
        for (const char *name : {"libsdtapi.so", "libWltRS.so"})
            QVERIFY2(!exists(sim + QStringLiteral("/loaded-") + QLatin1String(name)), name);
        // No link in the data folder has a library name or points at one.
        for (QDirIterator it(data, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
             it.hasNext();) {
            const QFileInfo entry(it.next());
            if (entry.isSymLink())
                QVERIFY2(!entry.fileName().contains(QLatin1String(".so")) && !entry.symLinkTarget().contains(QLatin1String(".so")),
                         qPrintable(entry.filePath()));
        }

        // An account outside the group reads none of the read: the database and its log, the raw
        // copy, the photo work files.
        QStringList privateFiles{data + QStringLiteral("/zvid.mdb"), data + QStringLiteral("/zvid.mdb-wal"), rawFile};
        static const QRegularExpression workFile(QStringLiteral("^([0-9]+\\.(wlt|bmp|jpg)|a\\.wlt|b\\.bmp)$"));
        for (const QString &name : QDir(data).entryList(QDir::Files))
            if (workFile.match(name).hasMatch())
                privateFiles << data + QLatin1Char('/') + name;
        // Exactly one numbered .wlt work file must be among them.
        QVERIFY2(privateFiles.filter(QRegularExpression(QStringLiteral("/[0-9]+\\.wlt$"))).size() == 1, qPrintable(privateFiles.join(u' ')));
        for (const QString &path : std::as_const(privateFiles)) {
            QVERIFY2(exists(path), qPrintable(path));
            // An account with no extra groups reads one byte; it must fail with "Permission
            // denied", and the file must have no bit for other accounts.
            const Run outsider = run(QStringLiteral("setpriv"),
                                     {QStringLiteral("--reuid=%1").arg(kNobody - 2), QStringLiteral("--regid=%1").arg(kNoGroup),
                                      QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("head"),
                                      QStringLiteral("-c"), QStringLiteral("1"), path});
            QVERIFY2(outsider.exitCode != 0 && outsider.out.contains("Permission denied"), qPrintable(path + QLatin1Char(' ') + QString::fromUtf8(outsider.out)));
            QVERIFY2(!(statOf(path).st_mode & S_IRWXO), qPrintable(path));
        }

        // One station for the machine: another account of the group is turned away silently.
        // It has a runtime folder of its own, where a lock per account would be.
        const QString otherHome = m_work.filePath(QStringLiteral("home2"));
        QVERIFY(QDir().mkpath(otherHome));
        QVERIFY(chownTo(otherHome, kNobody - 1, kNoGroup));
        QVERIFY(chmodTo(otherHome, 0700));
        QProcessEnvironment otherEnv = env;
        otherEnv.insert(QStringLiteral("HOME"), otherHome);
        otherEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherHome);
        // Started by another member of the group, it must exit 0 within 30 s while the first
        // station keeps running.
        const Run second = run(QStringLiteral("setpriv"), as(kNobody - 1, true) + QStringList{program}, 30000, otherEnv);
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(station.state(), QProcess::Running);
    }
};

int main(int argc, char **argv)
{
    // The namespace is entered before QCoreApplication exists, since the kernel refuses unshare of
    // the mount namespace to a process with more than one thread; without root the reason is
    // recorded so InstalledLayout refuses.
    if (geteuid() == 0)
        enterPrivateMounts();
    else
        g_noMounts = QStringLiteral("not root");
    QCoreApplication app(argc, argv);
    TestPackage test;
    // Sets the source path that QFINDTESTDATA uses, then runs the test slots with the command
    // line's options.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_package.moc"
