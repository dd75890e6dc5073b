// The records window's maintenance buttons end to end with the real window, its lists
// and the message boxes answered by the test: export, backup with clearing, viewing a
// backup and coming back, and the photo export.
#include "BackupListDialog.h"
#include "DatabaseBackup.h"
#include "DetailPanel.h"
#include "HolderFixture.h"
#include "HolderListModel.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "RecordsMaintenance.h"
#include "RecordsWindow.h"
#include "ReportPreview.h"
#include "ReportPreviewController.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QImage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTableWidget>
#include <QTimer>

namespace {

// Returns the file's bytes, or the marker text "<missing>" when it cannot be opened, so a
// comparison against expected content fails instead of quietly matching an empty file.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A small real JPEG, different for each holder, as the detail panel shows it.
QByteArray photoBytes(int n)
{
    // The red channel is 20 * n, so each n gives its own colour and so its own JPEG bytes: n = 3
    // fills with red 60, n = 10 with red 200. Values of n up to 12 stay within a channel's 255.
    QImage image(8, 10, QImage::Format_RGB32);
    image.fill(QColor(20 * n, 100, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The exported photos are later compared byte for byte against these same bytes, so the checks
    // expect the stored JPEG to be written out unchanged.
    image.save(&buffer, "JPG");
    return bytes;
}

} // namespace

// Each test gets a fresh fixture database, window, backup viewer and maintenance object from init.
// The message boxes and save dialogs are replaced by handlers that record what was asked and
// answer from the queues below.
class TestRecordsMaintenance : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<HolderFixture> m_f;
    std::unique_ptr<RecordsWindow> m_window;
    std::unique_ptr<BackupListDialog> m_viewer;
    std::unique_ptr<RecordsMaintenance> m_maintenance;
    std::unique_ptr<QTemporaryDir> m_out;
    // Handed to the maintenance object as its clock, so the proposed backup name and the date
    // logged in the settings file are the same on every run.
    const QDateTime m_now{QDate(2026, 3, 4), QTime(5, 6, 7)};

    // What the message boxes said, and the answers they give in turn (default: OK/Yes).
    QStringList m_messages;
    // Answers taken from the front, one per message box; once it is empty the handler set in init
    // falls back to Yes or OK.
    QList<int> m_answers;
    // What the save dialogs were asked, and the answers they give in turn.
    struct Asked {
        QString title;
        QStringList filters;
        int selected;
        QString proposed;
        // Whether the window reported a photo export in progress at the moment the dialog was
        // asked, captured inside the dialog handler.
        bool busy;
    };
    QList<Asked> m_asked;
    // Choices taken from the front, one per save dialog; an empty queue answers with a
    // default-constructed SaveChoice.
    QList<RecordsMaintenance::SaveChoice> m_choices;

    int rows() const { return m_window->model()->rowCount(); }
    ReportPreview *preview() const
    {
        // Found by object name; if the controller is renamed, findChild returns null and this
        // dereference crashes the test.
        return m_window->findChild<ReportPreviewController *>(QStringLiteral("reportController"))->preview();
    }
    // A report in the preview, as the last build leaves it.
    void showSomeReport()
    {
        // A template of one page line is enough for a non-null report, which later steps check is
        // dropped by clearing or by returning to the working database.
        preview()->setReport(PreparedReport(parseReportTemplate(QStringLiteral("page size=100x100 margins=10\n"),
                                                                QStringLiteral("t.frf"), QString(), nullptr),
                                            nullptr));
        QVERIFY(!preview()->report().isNull());
    }

    // Hidden files are listed too and the list is sorted by name, so a stray sidecar file shows up
    // in the comparison and the order is the same on each run.
    QStringList filesOut() const { return QDir(m_out->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    // Views the database file at `path` as a backup chosen by hand.
    void viewByHand(const QString &path)
    {
        // The chooser always returns `path`, so choosing by hand needs no real file dialog.
        m_viewer->setFileChooser([path](QWidget *) { return path; });
        // The single shot runs only once an event loop is running, which here is while the emitted
        // request has the viewer open; it picks the file and accepts, and only then does the emit
        // return.
        QTimer::singleShot(0, m_viewer.get(), [this] {
            m_viewer->chooseFileByHand();
            m_viewer->accept();
        });
        emit m_window->backupViewRequested();
    }

    // A backup of an earlier build: the photo in citizen (two rows of holder 1, the newer
    // photo last), no photo table, no holder counter. Holder 2 has no photo.
    static void writeEarlierBackup(const QString &path)
    {
        // Builds the older layout: citizen carries the Photo column itself, there is no separate
        // photo table, and the SeekOut view joins citizen to each number's latest time.
        FileConnection raw(path, false);
        QVERIFY(raw.ok());
        QSqlQuery q(raw.db());
        for (const char *sql : {
                 "CREATE TABLE citizen (IDCardNum VARCHAR(36) COLLATE NOCASE, Name TEXT, sex TEXT, Folk TEXT,"
                 " BirthDay TEXT, Address TEXT, NewAddress TEXT, IssueOrgan TEXT, AvailabilityBegin TEXT,"
                 " AvailabilityEnd TEXT, Photo BLOB)",
                 "CREATE TABLE CardTime (ID INTEGER PRIMARY KEY AUTOINCREMENT, IDCardNum VARCHAR(36) COLLATE NOCASE,"
                 " CardTime DATETIME)",
                 "CREATE VIEW CheckOne AS SELECT IDCardNum, MAX(CardTime) AS CheckTime FROM CardTime GROUP BY IDCardNum",
                 "CREATE VIEW SeekOut AS SELECT citizen.IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress,"
                 " IssueOrgan, AvailabilityBegin, AvailabilityEnd, CheckTime, Photo FROM citizen"
                 " LEFT JOIN CheckOne ON citizen.IDCardNum=CheckOne.IDCardNum",
                 "INSERT INTO CardTime (IDCardNum, CardTime) VALUES ('110101199001010001', '2020-01-01 08:00:00')"})
            QVERIFY2(q.exec(QLatin1String(sql)), qPrintable(q.lastError().text()));
        QVERIFY(q.prepare(QStringLiteral("INSERT INTO citizen (IDCardNum, Name, Photo) VALUES (?, ?, ?)")));
        // Three rows but only two numbers; holder 2 gets a null byte-array value, which is stored
        // as SQL NULL, so it has no photo.
        const QList<QVariantList> rows{
            {QStringLiteral("110101199001010001"), QStringLiteral("旧甲"), photoBytes(7)},
            {QStringLiteral("110101199001010002"), QStringLiteral("旧乙"), QVariant(QMetaType(QMetaType::QByteArray))},
            {QStringLiteral("110101199001010001"), QStringLiteral("旧甲"), photoBytes(8)},
        };
        for (const QVariantList &row : rows) {
            for (const QVariant &v : row)
                q.addBindValue(v);
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
    }

private slots:
    void init()
    {
        // A fresh fixture per test, so each test starts from the same five holders.
        m_f = std::make_unique<HolderFixture>();
        QVERIFY(m_f->ok());
        for (int i = 1; i <= 5; ++i) {
            FixtureHolder h;
            h.id = HolderFixture::idNumber(i);
            // Holders 1 to 3 share one nationality and 4 to 5 another, so a search by that
            // nationality narrows the list to three rows.
            h.folk = i <= 3 ? QStringLiteral("回") : QStringLiteral("汉");
            h.photo = photoBytes(i);
            // One read per holder, on day i of the month; the export counts below expect one line
            // per holder.
            QVERIFY(m_f->addHolder(h, {QStringLiteral("2026-01-0%1 08:00:00").arg(i)}));
        }
        m_out = std::make_unique<QTemporaryDir>();
        m_window = std::make_unique<RecordsWindow>();
        m_window->setCardDatabase(&m_f->cardDatabase());
        m_viewer = std::make_unique<BackupListDialog>(m_window.get());
        // The maintenance object drives the window's requests, using the viewer for backups, the
        // card database for the data and the application folder for the settings file and raw
        // copies.
        m_maintenance = std::make_unique<RecordsMaintenance>(m_window.get(), m_viewer.get(), &m_f->cardDatabase(),
                                                             m_f->appDir());
        m_maintenance->setClock([this] { return m_now; });
        m_maintenance->setSaveDialog([this](QWidget *, const QString &title, const QStringList &filters, int selected,
                                            const QString &proposed) {
            // The busy flag is read while the dialog is open, so the photo tests can check the
            // window was marked busy during the question and cleared afterwards.
            m_asked << Asked{title, filters, selected, proposed, m_window->photoExportBusy()};
            return m_choices.isEmpty() ? RecordsMaintenance::SaveChoice{} : m_choices.takeFirst();
        });
        m_messages.clear();
        m_answers.clear();
        m_asked.clear();
        m_choices.clear();
        // Every message text is recorded. Without a queued answer, the low four bits of `flags`
        // choose the button set: Yes for the Yes/No and Yes/No/Cancel sets, OK otherwise.
        MsgBox::setHandler([this](const QString &text, const QString &, int flags) {
            m_messages << text;
            if (!m_answers.isEmpty())
                return m_answers.takeFirst();
            return (flags & 0x0F) == MsgBox::YesNo || (flags & 0x0F) == MsgBox::YesNoCancel ? int(MsgBox::IdYes)
                                                                                           : int(MsgBox::IdOk);
        });
        // Confirms the window loaded all five fixture holders before any test changes them.
        QCOMPARE(rows(), 5);
    }
    void cleanup()
    {
        // The handler is removed first, so a box raised during teardown does not call into members
        // that are being destroyed.
        MsgBox::setHandler({});
        m_maintenance.reset();
        // The viewer was created with the window as its Qt parent, so it must go through its own
        // pointer before the window; the other way round, the window would delete it and this
        // reset would delete it again.
        m_viewer.reset();
        m_window.reset();
        m_f.reset();
        // Removed last, after the fixture and window no longer use files in it.
        m_out.reset();
    }

    void exportAsCsv()
    {
        // Type 1 picks the second filter, CSV; the name is typed in lower case.
        m_choices << RecordsMaintenance::SaveChoice{m_out->filePath(QStringLiteral("id260304")), 1};
        emit m_window->exportRequested();
        QCOMPARE(m_asked.size(), 1);
        QCOMPARE(m_asked[0].title, QStringLiteral("导出文件"));
        QCOMPARE(m_asked[0].filters,
                 (QStringList{QStringLiteral("XML记录格式(*.xml)"), QStringLiteral("Excel文本CSV(*.csv)"),
                              QStringLiteral("XML记录格式，含外国人和港澳台居民证件字段(*.xml)"),
                              QStringLiteral("Excel文本CSV，含外国人和港澳台居民证件字段(*.csv)")}));
        QCOMPARE(m_asked[0].selected, 1);
        // The proposed name comes from the fixed clock, not from anything typed.
        QCOMPARE(m_asked[0].proposed, QStringLiteral("ID260304"));
        // The written name is upper-cased and gets the extension of the chosen type.
        const QString path = m_out->filePath(QStringLiteral("ID260304.CSV"));
        QVERIFY(QFile::exists(path));
        // One header line plus one line per holder: 1 + 5 = 6 CRLF line ends.
        QCOMPARE(readAll(path).count("\r\n"), 6);
        QCOMPARE(m_messages, QStringList());
    }

    // Each type of the dialog writes its format with its columns: the usual eleven, or
    // sixteen with the other kinds' fields.
    void exportTypes_data()
    {
        // `type` is the index into the dialog's filter list, `written` the upper-cased file name
        // expected, `columns` the number of fields expected.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("written");
        QTest::addColumn<int>("columns");
        QTest::newRow("XML") << 0 << "T.XML" << 11;
        QTest::newRow("CSV") << 1 << "T.CSV" << 11;
        QTest::newRow("XML with the other kinds") << 2 << "T.XML" << 16;
        QTest::newRow("CSV with the other kinds") << 3 << "T.CSV" << 16;
    }
    void exportTypes()
    {
        QFETCH(int, type);
        QFETCH(QString, written);
        QFETCH(int, columns);
        m_choices << RecordsMaintenance::SaveChoice{m_out->filePath(QStringLiteral("t")), type};
        emit m_window->exportRequested();
        // Exactly one file is written, and its name is upper-cased whatever was typed.
        QCOMPARE(filesOut(), QStringList{written});
        const QByteArray bytes = readAll(m_out->filePath(written));
        if (written.endsWith(QLatin1String(".CSV"))) {
            // The header is everything before the first CRLF; ten commas give eleven columns.
            const QByteArray header = bytes.left(bytes.indexOf("\r\n"));
            QCOMPARE(header.count(',') + 1, columns);
        } else {
            // The XML declares one AttributeType per column, and only the wide layouts name the
            // CardType field.
            QCOMPARE(bytes.count("<s:AttributeType"), columns);
            QCOMPARE(bytes.contains("CardType"), columns == 16);
        }
    }

    void exportOverwriteQuestion_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("OK replaces") << int(MsgBox::IdOk);
        QTest::newRow("Cancel keeps") << int(MsgBox::IdCancel);
    }
    void exportOverwriteQuestion()
    {
        QFETCH(int, answer);
        // An upper-case file is created first while a lower-case name is chosen below; since the
        // export upper-cases the name, the two collide and the overwrite question must be asked.
        const QString path = m_out->filePath(QStringLiteral("LIST.XML"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        m_choices << RecordsMaintenance::SaveChoice{m_out->filePath(QStringLiteral("list.xml")), 0};
        m_answers << answer;
        emit m_window->exportRequested();
        QCOMPARE(m_messages, QStringList{QStringLiteral("文件已经存在，要覆盖吗？")});
        // With OK the old content is replaced; with Cancel the three bytes "old" stay.
        QCOMPARE(readAll(path) == "old", answer == MsgBox::IdCancel);
        // Either way only the one file exists, so a refused overwrite leaves no second file
        // behind.
        QCOMPARE(QDir(m_out->path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    void exportAfterSearch()
    {
        RecordFilter filter;
        filter.folk = QStringLiteral("回");
        // Three of the five holders share that nationality.
        m_window->applyFilter(filter);
        QCOMPARE(rows(), 3);
        m_choices << RecordsMaintenance::SaveChoice{m_out->filePath(QStringLiteral("a")), 1};
        emit m_window->exportRequested();
        // The export follows the filtered list: one header plus three holders gives 4 line ends.
        QCOMPARE(readAll(m_out->filePath(QStringLiteral("A.CSV"))).count("\r\n"), 4);
    }

    // Backup: an existing name asks again with the same proposal; the copy is logged;
    // clearing empties both tables and the list and takes away the cleared holders' raw
    // copies; the backup can then be viewed and exported.
    void backupClearViewExportAndBack()
    {
        const QDir data(QDir(m_f->appDir()).filePath(QStringLiteral("Data")));
        QVERIFY(data.mkpath(QStringLiteral(".")));
        // Raw copies for the five listed holders and for holder 99, who is not in the database;
        // only the first five are expected to be removed by the clearing.
        for (const int n : {1, 2, 3, 4, 5, 99}) {
            QFile raw(data.filePath(HolderFixture::idNumber(n) + QStringLiteral(".id2")));
            QVERIFY(raw.open(QIODevice::WriteOnly) && raw.write("raw card copy") > 0 && raw.flush());
            // Each copy is dated an hour back.
            QVERIFY(raw.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        // An empty file with the name the first choice will be upper-cased to, so the first
        // attempt collides.
        QFile existing(m_out->filePath(QStringLiteral("OLD.MDB")));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.close();
        // The first choice collides and is refused with a message; the second is taken. The queued
        // answers are OK for that message and Yes to clearing.
        m_choices << RecordsMaintenance::SaveChoice{m_out->filePath(QStringLiteral("old"))}
                  << RecordsMaintenance::SaveChoice{m_out->filePath(QStringLiteral("20260304050607"))};
        m_answers << MsgBox::IdOk << MsgBox::IdYes;
        // A report is shown first so that the clearing can be seen to drop it.
        showSomeReport();
        emit m_window->backupRequested();
        // the cleared holders' report is gone from the preview
        QVERIFY(preview()->report().isNull());
        QCOMPARE(m_asked.size(), 2);
        QCOMPARE(m_asked[0].title, QStringLiteral("数据库备份"));
        QCOMPARE(m_asked[0].proposed, QStringLiteral("20260304050607"));
        // After the collision the dialog proposes the same clock-based name again, not the refused
        // one.
        QCOMPARE(m_asked[1].proposed, QStringLiteral("20260304050607"));
        QCOMPARE(m_messages, (QStringList{QStringLiteral("文件已存在，请重新操作，存储为其他文件！"),
                                          QStringLiteral("数据备份完毕，是否清除原有数据？\n(清除后不能恢复，只能够查看)")}));
        const QString backup = m_out->filePath(QStringLiteral("20260304050607.MDB"));
        QVERIFY(QFile::exists(backup));
        // The copy is logged in the settings file: a count of 1, the clock's time and the backup's
        // full path.
        const IniFile ini = settingsFile(m_f->appDir());
        QCOMPARE(ini.readString(QStringLiteral("BackupMdb"), QStringLiteral("Num"), {}), QStringLiteral("1"));
        QCOMPARE(ini.readString(QStringLiteral("BackupMdb"), QStringLiteral("date1"), {}),
                 QStringLiteral("2026-03-04 05:06:07"));
        QCOMPARE(ini.readString(QStringLiteral("BackupMdb"), QStringLiteral("mdb1"), {}), backup);
        QCOMPARE(HolderFixture::count(m_f->db(), QStringLiteral("citizen")), qint64(0));
        QCOMPARE(HolderFixture::count(m_f->db(), QStringLiteral("CardTime")), qint64(0));
        QCOMPARE(rows(), 0);
        // Holder 99 is in no backup: its copy stays.
        QCOMPARE(data.entryList(QDir::Files), QStringList{HolderFixture::idNumber(99) + QStringLiteral(".id2")});
        // After the clearing the working database's write-ahead log is empty.
        QCOMPARE(QFileInfo(m_f->dbPath() + QStringLiteral("-wal")).size(), qint64(0));

        // A read stored after the clearing goes to the working database only.
        FixtureHolder later;
        later.id = HolderFixture::idNumber(77);
        QVERIFY(m_f->addHolder(later, {QStringLiteral("2026-04-04 04:04:04")}));

        const QByteArray backupBytes = readAll(backup);
        m_messages.clear();
        // The viewer lists the one logged backup; selecting its row and accepting opens it.
        QTimer::singleShot(0, m_viewer.get(), [this] {
            auto *list = m_viewer->findChild<QTableWidget *>(QStringLiteral("backupList"));
            QVERIFY(list);
            QCOMPARE(list->rowCount(), 1);
            list->selectRow(0);
            m_viewer->accept();
        });
        emit m_window->backupViewRequested();
        QCOMPARE(m_messages, QStringList());
        QVERIFY(!m_window->viewingMainDatabase());
        QCOMPARE(rows(), 5);
        // While a backup is shown, backup is disabled and the return to the working database
        // enabled; the states swap back below.
        QVERIFY(!m_window->button(RecordsWindow::Button::Backup)->isEnabled());
        QVERIFY(m_window->button(RecordsWindow::Button::MainDatabase)->isEnabled());

        m_choices << RecordsMaintenance::SaveChoice{m_out->filePath(QStringLiteral("b")), 1};
        emit m_window->exportRequested();
        // The export reads whatever database is shown: the backup's five holders plus a header
        // give 6 line ends.
        QCOMPARE(readAll(m_out->filePath(QStringLiteral("B.CSV"))).count("\r\n"), 6);

        showSomeReport();
        emit m_window->mainDatabaseRequested();
        QVERIFY(m_window->viewingMainDatabase());
        QVERIFY(preview()->report().isNull());
        // Only holder 77, stored after the clearing, is in the working database.
        QCOMPARE(rows(), 1);
        QVERIFY(m_window->button(RecordsWindow::Button::Backup)->isEnabled());
        QVERIFY(!m_window->button(RecordsWindow::Button::MainDatabase)->isEnabled());
        // Viewing never changed the backup, and left nothing beside it.
        QCOMPARE(readAll(backup), backupBytes);
        QVERIFY(!QFile::exists(backup + QStringLiteral("-wal")));
        QVERIFY(!QFile::exists(backup + QStringLiteral("-journal")));
    }

    void backupWithoutClearing()
    {
        m_choices << RecordsMaintenance::SaveChoice{m_out->filePath(QStringLiteral("keep"))};
        m_answers << MsgBox::IdNo;
        emit m_window->backupRequested();
        QVERIFY(QFile::exists(m_out->filePath(QStringLiteral("KEEP.MDB"))));
        QCOMPARE(HolderFixture::count(m_f->db(), QStringLiteral("citizen")), qint64(5));
        QCOMPARE(rows(), 5);
    }

    // A backup that is not whole and logged never leads to the clearing question: a copy
    // that fails, a whole copy that cannot be entered in the list of backups, a shared
    // server that cannot be reached. The records stay, and the operator is told why.
    void backupFailureAsksNoClearing_data()
    {
        QTest::addColumn<QString>("fault");
        // `said` is compared only against the start of the message, since the rest carries the
        // path or error.
        QTest::addColumn<QString>("said");   // the start of the one message
        QTest::addColumn<bool>("fileMade"); // whether a backup file is left
        QTest::newRow("copy fails") << "copy" << "数据备份失败，没有生成备份文件：" << false;
        QTest::newRow("copy not logged") << "log" << "备份文件已生成：" << true;
        QTest::newRow("shared server unreachable") << "server" << "数据备份失败，没有生成备份文件：" << false;
    }
    void backupFailureAsksNoClearing()
    {
        QFETCH(QString, fault);
        QFETCH(QString, said);
        QFETCH(bool, fileMade);
        QString folder = m_out->path();
        const QString settings = settingsFilePath(m_f->appDir());
        // The chosen folder is made a plain file, so any path under it cannot be written.
        if (fault == QLatin1String("copy")) {
            // The chosen folder turns out to be a file: the copy cannot be made there.
            folder = m_out->filePath(QStringLiteral("STICK"));
            QFile notAFolder(folder);
            QVERIFY(notAFolder.open(QIODevice::WriteOnly));
        } else if (fault == QLatin1String("log")) {
            // A settings file the station refuses to write (a link at its name).
            const QString real = m_out->filePath(QStringLiteral("real.ini"));
            QVERIFY(QFile::copy(settings, real) || !QFile::exists(settings));
            QFile::remove(settings);
            QVERIFY(QFile::link(real, settings));
        } else {
            // The settings switch the station to a networked database on the loopback address at
            // port 1, so the backup cannot reach its server.
            IniFile ini = settingsFile(m_f->appDir());
            ini.writeString(QStringLiteral("Database"), QStringLiteral("Kind"), QStringLiteral("PostgreSQL"));
            ini.writeString(QStringLiteral("Database"), QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
            // Nothing listens on the first port.
            ini.writeString(QStringLiteral("Database"), QStringLiteral("Port"), QStringLiteral("1"));
        }
        const QString chosen = QDir(folder).filePath(QStringLiteral("20260304050607"));
        m_choices << RecordsMaintenance::SaveChoice{chosen};
        emit m_window->backupRequested();
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages[0].startsWith(said), qPrintable(m_messages[0]));
        // `targetPath` gives the name the backup would have; the file exists only in the case
        // where the copy succeeded but could not be logged.
        QCOMPARE(QFileInfo::exists(DatabaseBackup::targetPath(chosen)), fileMade);
        // In every case the records stay: five rows, five holders and five read times.
        QCOMPARE(rows(), 5);
        QCOMPARE(HolderFixture::count(m_f->db(), QStringLiteral("citizen")), qint64(5));
        QCOMPARE(HolderFixture::count(m_f->db(), QStringLiteral("CardTime")), qint64(5));
        // Nothing but the backup itself (when made) was left beside it.
        const QStringList left = QDir(m_out->path()).entryList(QDir::Files | QDir::Hidden);
        // Leftover ".part" files would mean a partial copy was left beside the backup.
        for (const QString &name : left)
            QVERIFY2(!name.endsWith(QLatin1String(".part")), qPrintable(name));
    }

    // Files that are no card database, and no choice at all: the window stays as it was.
    void viewRefused_data()
    {
        // An empty `content` means no file is written at all.
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<QString>("message");
        QTest::newRow("text renamed") << QByteArray("notes, not a database\n") << "数据库连接失败，不能查看！";
        // A byte run padded with zero bytes to 4096 bytes in all; the explicit length keeps the
        // embedded zero bytes.
        QTest::newRow("Access file") << QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) + QByteArray(4076, '\0')
                                     << "数据库连接失败，不能查看！";
        QTest::newRow("copy cut short") << QByteArray("cut") << "数据库连接失败，不能查看！";
        QTest::newRow("missing file") << QByteArray() << "文件不存在，不能查看！";
    }
    void viewRefused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString path = m_out->filePath(QStringLiteral("BAD.MDB"));
        // A real backup is made with No to clearing, so the working database keeps its five
        // holders, and its first half is written to the bad path.
        if (content == "cut") {
            // A real backup, cut to its first half.
            const QString whole = m_out->filePath(QStringLiteral("WHOLE.MDB"));
            m_choices << RecordsMaintenance::SaveChoice{whole};
            m_answers << MsgBox::IdNo;
            emit m_window->backupRequested();
            const QByteArray bytes = readAll(whole);
            QFile cut(path);
            QVERIFY(cut.open(QIODevice::WriteOnly));
            cut.write(bytes.left(bytes.size() / 2));
        } else if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        // The same choose-and-accept sequence as viewByHand, set up here directly before the
        // messages are cleared, so that only the refusal message is counted.
        m_viewer->setFileChooser([path](QWidget *) { return path; });
        QTimer::singleShot(0, m_viewer.get(), [this] {
            m_viewer->chooseFileByHand();
            m_viewer->accept();
        });
        m_messages.clear();
        emit m_window->backupViewRequested();
        QCOMPARE(m_messages, QStringList{message});
        // After a refusal the window stays on the working database with its five rows.
        QVERIFY(m_window->viewingMainDatabase());
        QCOMPARE(rows(), 5);
    }

    void viewWithoutChoice()
    {
        // Accepting with nothing selected and nothing chosen by hand gives the "no file chosen"
        // refusal.
        QTimer::singleShot(0, m_viewer.get(), [this] { m_viewer->accept(); });
        emit m_window->backupViewRequested();
        QCOMPARE(m_messages, QStringList{QStringLiteral("没有选择数据库文件，不能查看！")});
    }

    void singlePhoto()
    {
        // Row 1 is a holder with a photo; the proposed file name is that holder's number.
        m_window->setCurrentRow(1);
        const Holder current = m_window->currentHolder();
        QVERIFY(!current.idNumber.isEmpty());
        m_choices << RecordsMaintenance::SaveChoice{m_out->filePath(current.idNumber)};
        // Yes to the mode question chooses the single photo; No chooses all photos.
        m_answers << MsgBox::IdYes;
        emit m_window->photoExportRequested();
        QCOMPARE(m_asked.size(), 1);
        QCOMPARE(m_asked[0].title, QStringLiteral("导出照片"));
        QCOMPARE(m_asked[0].proposed, current.idNumber);
        // The window was busy while the save dialog was asked and is no longer busy once the
        // export ends.
        QVERIFY(m_asked[0].busy);
        QVERIFY(!m_window->photoExportBusy());
        // The written photo has the stored bytes of the current holder.
        QCOMPARE(readAll(m_out->filePath(current.idNumber + QStringLiteral(".jpg"))),
                 readHolderPhoto(m_f->db(), current.idNumber));
    }

    void allPhotosAfterSearch()
    {
        RecordFilter filter;
        filter.folk = QStringLiteral("回");
        // Narrowed to holders 1 to 3, so only their three photos are expected.
        m_window->applyFilter(filter);
        m_choices << RecordsMaintenance::SaveChoice{m_out->filePath(QStringLiteral("x"))};
        m_answers << MsgBox::IdNo;
        emit m_window->photoExportRequested();
        const QStringList files = QDir(m_out->path()).entryList(QDir::Files);
        QCOMPARE(files.size(), 3);
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(readAll(m_out->filePath(HolderFixture::idNumber(i) + QStringLiteral(".jpg"))), photoBytes(i));
        QVERIFY(!m_window->photoExportBusy());
        QCOMPARE(m_messages.size(), 1); // the mode question only
    }

    // A foreigner's card (three letters and twelve digits) gets its photo like anyone else.
    void allPhotosOfForeignersCards()
    {
        FixtureHolder foreigner;
        // A number of letters and digits, so a name check that accepts only resident numbers would
        // skip it.
        foreigner.id = QStringLiteral("USA110190051700");
        foreigner.photo = photoBytes(9);
        QVERIFY(m_f->addHolder(foreigner));
        // The holder was added behind the window's back, so the list is read again before
        // counting.
        m_window->refresh();
        QCOMPARE(rows(), 6);
        m_choices << RecordsMaintenance::SaveChoice{m_out->filePath(QStringLiteral("x"))};
        m_answers << MsgBox::IdNo;
        emit m_window->photoExportRequested();
        QCOMPARE(filesOut().size(), 6);
        QCOMPARE(readAll(m_out->filePath(QStringLiteral("USA110190051700.jpg"))), photoBytes(9));
        QCOMPARE(m_messages.size(), 1); // the mode question only: nobody left out
    }

    // A read stored while the export asks about a file moves the list's rows; the export
    // goes on over the holders the list had when it started.
    void allPhotosWalkTheListAsItWas()
    {
        // Sorted by number, holder 1 is on row 0 and holder 2 on row 1.
        m_window->sortByColumn(HolderListModel::IdNumberColumn);
        QCOMPARE(m_window->model()->holder(0).idNumber, HolderFixture::idNumber(1));
        // A file already there for holder 2 makes the export ask about it part way through the
        // list.
        QFile existing(m_out->filePath(HolderFixture::idNumber(2) + QStringLiteral(".jpg")));
        QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("earlier") > 0);
        existing.close();
        m_choices << RecordsMaintenance::SaveChoice{m_out->filePath(QStringLiteral("x"))};
        // No chooses all photos, then Yes replaces holder 2's existing file.
        m_answers << MsgBox::IdNo << MsgBox::IdYes;
        // This handler replaces the one from init: when the existing-file question comes, it
        // stores holder 0, whose number sorts first, and refreshes, so every row of the list moves
        // down by one while the export is running.
        MsgBox::setHandler([this](const QString &text, const QString &, int) {
            m_messages << text;
            if (text.contains(QStringLiteral("文件已存在"))) {
                // Sorts before every holder of the list.
                FixtureHolder first;
                first.id = HolderFixture::idNumber(0);
                first.photo = photoBytes(10);
                if (m_f->addHolder(first))
                    m_window->refresh();
            }
            // Unlike init's handler, the fallback here is always OK.
            return m_answers.isEmpty() ? int(MsgBox::IdOk) : m_answers.takeFirst();
        });
        emit m_window->photoExportRequested();
        QCOMPARE(rows(), 6);
        QStringList want;
        for (int i = 1; i <= 5; ++i)
            want << HolderFixture::idNumber(i) + QStringLiteral(".jpg");
        // Holder 0, added during the export, gets no file, and holders 1 to 5 each get theirs, so
        // the export kept the holders it started with.
        QCOMPARE(filesOut(), want);
        for (int i = 1; i <= 5; ++i)
            QCOMPARE(readAll(m_out->filePath(want[i - 1])), photoBytes(i));
        QCOMPARE(m_messages.size(), 2); // the mode question and the one file's
    }

    // With nobody in the list there is nothing to export, in either mode: said, and no file
    // is written.
    void photoExportOfAnEmptyList_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("single photo") << int(MsgBox::IdYes);
        QTest::newRow("all photos") << int(MsgBox::IdNo);
    }
    void photoExportOfAnEmptyList()
    {
        QFETCH(int, mode);
        RecordFilter filter;
        // No holder of the fixture has this nationality, so the list is empty.
        filter.folk = QStringLiteral("满");
        m_window->applyFilter(filter);
        QCOMPARE(rows(), 0);
        m_choices << RecordsMaintenance::SaveChoice{m_out->filePath(QStringLiteral("x"))};
        m_answers << mode;
        emit m_window->photoExportRequested();
        // The first message is the mode question, the second says there is nothing to export.
        QCOMPARE(m_messages.size(), 2);
        QCOMPARE(m_messages[1], QStringLiteral("记录列表中没有人员，没有可导出的照片。"));
        QCOMPARE(filesOut(), QStringList());
        QVERIFY(!m_window->photoExportBusy());
    }

    // A holder without a photo: the single photo's empty file is told.
    void singlePhotoOfAHolderWithout()
    {
        FixtureHolder without;
        // Added without a photo.
        without.id = HolderFixture::idNumber(6);
        QVERIFY(m_f->addHolder(without));
        m_window->refresh();
        // rowOfIdNumber finds the new holder's row after the refresh, wherever the list put it.
        m_window->setCurrentRow(m_window->model()->rowOfIdNumber(without.id));
        QCOMPARE(m_window->currentHolder().idNumber, without.id);
        m_choices << RecordsMaintenance::SaveChoice{m_out->filePath(QStringLiteral("one"))};
        m_answers << MsgBox::IdYes;
        emit m_window->photoExportRequested();
        QCOMPARE(m_messages.size(), 2);
        QCOMPARE(m_messages[1], QStringLiteral("该人员没有存储照片，导出的照片文件是空的。"));
        // The photo file is still written, with zero bytes.
        QCOMPARE(QFileInfo(m_out->filePath(QStringLiteral("one.jpg"))).size(), qint64(0));
    }

    // A backup of an earlier build, photos still in citizen: viewed, the holders show their
    // photos and count; the photo export writes them, and tells the one written empty. The
    // backup stays as it was.
    void earlierBackupShowsAndExportsPhotos()
    {
        QTemporaryDir backups;
        const QString path = backups.filePath(QStringLiteral("OLD.MDB"));
        writeEarlierBackup(path);
        // A failed QVERIFY inside a helper returns only from the helper, so the test checks for
        // the failure itself and stops here.
        if (QTest::currentTestFailed())
            return;
        const QByteArray before = readAll(path);
        viewByHand(path);
        QCOMPARE(m_messages, QStringList());
        QVERIFY(!m_window->viewingMainDatabase());
        // Three rows for two numbers: each citizen row is listed, holder 1 twice.
        QCOMPARE(rows(), 3);
        auto *detail = m_window->findChild<DetailPanel *>();
        QVERIFY(detail);
        QCOMPARE(m_window->currentHolder().idNumber, QStringLiteral("110101199001010001"));
        QVERIFY(detail->photoShown());
        m_window->setCurrentRow(1);
        // Row 1 is holder 2, whose Photo is NULL.
        QVERIFY(!detail->photoShown());
        // The count shows the three rows, not the two distinct numbers.
        QCOMPARE(m_window->statusText(1), QStringLiteral("身份证数：3"));

        m_choices << RecordsMaintenance::SaveChoice{m_out->filePath(QStringLiteral("x"))};
        m_answers << MsgBox::IdNo;
        emit m_window->photoExportRequested();
        QCOMPARE(filesOut(), (QStringList{QStringLiteral("110101199001010001.jpg"), QStringLiteral("110101199001010002.jpg")}));
        // The newer photo of holder 1; the second row of the same number finds its file there.
        QCOMPARE(readAll(m_out->filePath(QStringLiteral("110101199001010001.jpg"))), photoBytes(8));
        // Holder 2's file is written empty.
        QCOMPARE(QFileInfo(m_out->filePath(QStringLiteral("110101199001010002.jpg"))).size(), qint64(0));
        // The last message tells how many holders had no photo: one.
        QVERIFY(m_messages.last().contains(QStringLiteral("1 人没有存储照片，其照片文件是空的。")));

        emit m_window->mainDatabaseRequested();
        // Viewing and exporting left the backup's bytes unchanged and no sidecar files beside it.
        QCOMPARE(readAll(path), before);
        QCOMPARE(QDir(backups.path()).entryList(QDir::Files), QStringList{QStringLiteral("OLD.MDB")});
    }

    void photoExportCancelled()
    {
        m_choices << RecordsMaintenance::SaveChoice{m_out->filePath(QStringLiteral("x"))};
        // Cancel on the mode question ends the export before any file is written, and the busy
        // flag is cleared all the same.
        m_answers << MsgBox::IdCancel;
        emit m_window->photoExportRequested();
        QCOMPARE(QDir(m_out->path()).entryList(QDir::Files).size(), 0);
        QVERIFY(!m_window->photoExportBusy());
    }
};

QTEST_MAIN(TestRecordsMaintenance)
#include "tst_recordsmaintenance.moc"
