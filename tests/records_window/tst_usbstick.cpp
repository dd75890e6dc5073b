// Backup, export and photo export onto the USB sticks a front desk uses: FAT32 and exFAT,
// which have no hard links and cannot rename without replacing. Through the records
// window's own buttons, with the message boxes answered by the test.
#include "BackupListDialog.h"
#include "DatabaseBackup.h"
#include "FileSizeLimit.h"
#include "HolderFixture.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "PhotoExport.h"
#include "RecordExport.h"
#include "RecordsMaintenance.h"
#include "RecordsWindow.h"
#include "Settings.h"
#include "UsbStick.h"
#include "WorkFile.h"

#include <QRandomGenerator>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

QByteArray photoBytes(int n)
{
    return QByteArray("\xff\xd8 photo of holder ") + QByteArray::number(n) + QByteArray(2000, char('a' + n));
}

} // namespace

class TestUsbStick : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<UsbStick> m_sticks[2];
    UsbStick *m_stick = nullptr;
    std::unique_ptr<HolderFixture> m_f;
    std::unique_ptr<RecordsWindow> m_window;
    std::unique_ptr<BackupListDialog> m_viewer;
    std::unique_ptr<RecordsMaintenance> m_maintenance;
    const QDateTime m_now{QDate(2026, 3, 4), QTime(5, 6, 7)};
    QStringList m_messages;
    QList<int> m_answers;
    QList<RecordsMaintenance::SaveChoice> m_choices;

    int rows() const { return m_window->model()->rowCount(); }
    QString backupLog() const
    {
        return settingsFile(m_f->appDir()).readString(QStringLiteral("BackupMdb"), QStringLiteral("Num"), {});
    }

private slots:
    void initTestCase_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("FAT32") << int(UsbStick::Fat32);
        QTest::newRow("exFAT") << int(UsbStick::ExFat);
    }
    void initTestCase()
    {
        m_sticks[UsbStick::Fat32] = std::make_unique<UsbStick>(UsbStick::Fat32);
        m_sticks[UsbStick::ExFat] = std::make_unique<UsbStick>(UsbStick::ExFat);
    }
    void cleanupTestCase()
    {
        for (auto &stick : m_sticks)
            stick.reset();
    }

    void init()
    {
        QFETCH_GLOBAL(int, kind);
        m_stick = m_sticks[kind].get();
        if (!m_stick->skipReason().isEmpty())
            QSKIP(qPrintable(m_stick->name() + QStringLiteral(" stick: ") + m_stick->skipReason()));
        QVERIFY2(m_stick->error().isEmpty(), qPrintable(m_stick->error()));
        QVERIFY(m_stick->clear());

        m_f = std::make_unique<HolderFixture>();
        QVERIFY(m_f->ok());
        for (int i = 1; i <= 5; ++i) {
            FixtureHolder h;
            h.id = HolderFixture::idNumber(i);
            h.folk = i <= 3 ? QStringLiteral("回") : QStringLiteral("汉");
            h.photo = photoBytes(i);
            QVERIFY(m_f->addHolder(h, {QStringLiteral("2026-01-0%1 08:00:00").arg(i)}));
        }
        m_window = std::make_unique<RecordsWindow>();
        m_window->setCardDatabase(&m_f->cardDatabase());
        m_viewer = std::make_unique<BackupListDialog>(m_window.get());
        m_maintenance = std::make_unique<RecordsMaintenance>(m_window.get(), m_viewer.get(), &m_f->cardDatabase(),
                                                             m_f->appDir());
        m_maintenance->setClock([this] { return m_now; });
        m_maintenance->setSaveDialog([this](QWidget *, const QString &, const QStringList &, int, const QString &) {
            return m_choices.isEmpty() ? RecordsMaintenance::SaveChoice{} : m_choices.takeFirst();
        });
        m_messages.clear();
        m_answers.clear();
        m_choices.clear();
        MsgBox::setHandler([this](const QString &text, const QString &, int flags) {
            m_messages << text;
            if (!m_answers.isEmpty())
                return m_answers.takeFirst();
            return (flags & 0x0F) == MsgBox::YesNo || (flags & 0x0F) == MsgBox::YesNoCancel ? int(MsgBox::IdYes)
                                                                                           : int(MsgBox::IdOk);
        });
        QCOMPARE(rows(), 5);
    }
    void cleanup()
    {
        MsgBox::setHandler({});
        m_maintenance.reset();
        m_viewer.reset();
        m_window.reset();
        m_f.reset();
        if (m_stick && m_stick->error().isEmpty() && m_stick->skipReason().isEmpty())
            m_stick->clear();
    }

    // The stick cannot rename without replacing: the finished file is copied into a new
    // file of the name, in pieces, and the work file goes.
    void newNameByCopy()
    {
        const QString from = m_stick->filePath(QStringLiteral(".WORK.part"));
        const QString to = m_stick->filePath(QStringLiteral("TARGET.MDB"));
        const QByteArray bytes = randomBytes((5 << 20) / 2);
        QVERIFY(writeFile(from, bytes));
        int pieces = 0;
        qint64 last = 0;
        QVERIFY(renameNoReplace(from, to, [&](qint64 done, qint64 total) {
            ++pieces;
            last = done;
            return total == bytes.size();
        }));
        QVERIFY(pieces >= 3);
        QCOMPARE(last, qint64(bytes.size()));
        QCOMPARE(readAll(to), bytes);
        QCOMPARE(m_stick->files(), QStringList{QStringLiteral("TARGET.MDB")});
    }

    // A file that has the name stays as it was, and so does the work file.
    void existingNameKept()
    {
        const QString from = m_stick->filePath(QStringLiteral(".WORK.part"));
        const QString to = m_stick->filePath(QStringLiteral("TARGET.MDB"));
        QVERIFY(writeFile(from, "new copy"));
        QVERIFY(writeFile(to, "earlier backup"));
        errno = 0;
        QVERIFY(!renameNoReplace(from, to));
        QCOMPARE(errno, EEXIST);
        QCOMPARE(readAll(to), QByteArray("earlier backup"));
        QCOMPARE(readAll(from), QByteArray("new copy"));
    }

    // A copy stopped midway or refused by the file system leaves nothing at the name.
    void failedCopyLeavesNothing_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<int>("reason");
        QTest::newRow("stopped") << true << ECANCELED;
        QTest::newRow("file too large") << false << EFBIG;
    }
    void failedCopyLeavesNothing()
    {
        QFETCH(bool, stop);
        QFETCH(int, reason);
        const QString from = m_stick->filePath(QStringLiteral(".WORK.part"));
        const QString to = m_stick->filePath(QStringLiteral("TARGET.MDB"));
        const QByteArray bytes = randomBytes(3 << 20);
        QVERIFY(writeFile(from, bytes));
        bool placed = true;
        int why = 0;
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (!stop)
                limit = std::make_unique<FileSizeLimit>(rlim_t(1) << 20);
            placed = renameNoReplace(from, to, [stop](qint64 done, qint64) { return !stop || done < (2 << 20); });
            why = errno;
        }
        QVERIFY(!placed);
        QCOMPARE(why, reason);
        QVERIFY(!QFileInfo::exists(to));
        QCOMPARE(readAll(from), bytes);
        QCOMPARE(m_stick->files(), QStringList{QStringLiteral(".WORK.part")});
    }

    // 备份 onto the stick: the copy is whole, logged, and the clearing is offered and done.
    void backupAndClear()
    {
        m_choices << RecordsMaintenance::SaveChoice{m_stick->filePath(QStringLiteral("20260304050607"))};
        m_answers << MsgBox::IdYes;
        emit m_window->backupRequested();
        QCOMPARE(m_messages,
                 QStringList{QStringLiteral("数据备份完毕，是否清除原有数据？\n(清除后不能恢复，只能够查看)")});
        const QString backup = m_stick->filePath(QStringLiteral("20260304050607.MDB"));
        QCOMPARE(m_stick->files(), QStringList{QStringLiteral("20260304050607.MDB")});
        QCOMPARE(backupLog(), QStringLiteral("1"));
        QCOMPARE(rows(), 0);
        QCOMPARE(HolderFixture::count(m_f->db(), QStringLiteral("citizen")), qint64(0));
        {
            QString error;
            QVERIFY2(DatabaseBackup::openForViewing(backup, QStringLiteral("stick-view"), &error), qPrintable(error));
            QSqlDatabase viewed = QSqlDatabase::database(QStringLiteral("stick-view"), false);
            QCOMPARE(HolderFixture::count(viewed, QStringLiteral("citizen")), qint64(5));
            QCOMPARE(HolderFixture::count(viewed, QStringLiteral("CardTime")), qint64(5));
            QCOMPARE(readHolderPhoto(viewed, HolderFixture::idNumber(3)), photoBytes(3));
            viewed.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("stick-view"));

        // The same name again is refused before any copy.
        m_messages.clear();
        m_choices << RecordsMaintenance::SaveChoice{m_stick->filePath(QStringLiteral("20260304050607"))};
        emit m_window->backupRequested();
        QCOMPARE(m_messages, QStringList{QStringLiteral("文件已存在，请重新操作，存储为其他文件！")});
    }

    // A copy larger than the stick's file system takes (FAT32: 4 GB; here the process's own
    // limit on a file's size gives the same refusal): said so, nothing left on the stick,
    // nothing logged, and no clearing asked.
    void backupTooLarge()
    {
        m_choices << RecordsMaintenance::SaveChoice{m_stick->filePath(QStringLiteral("BIG"))};
        {
            FileSizeLimit limit(16 << 10);
            emit m_window->backupRequested();
        }
        QCOMPARE(m_messages, QStringList{DatabaseBackup::tooLargeText()});
        QCOMPARE(m_stick->files(), QStringList());
        QCOMPARE(backupLog(), QString());
        QCOMPARE(rows(), 5);
        QCOMPARE(HolderFixture::count(m_f->db(), QStringLiteral("citizen")), qint64(5));
    }

    // 导出 onto the stick, then again over the first file when the operator says so.
    void exportAndReplace_data()
    {
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("rowMark"); // one per holder written
        QTest::newRow("CSV") << 1 << "ID260304.CSV" << QByteArray("\r\n");
        QTest::newRow("XML") << 0 << "ID260304.XML" << QByteArray(" IDCardNum=\"");
    }
    void exportAndReplace()
    {
        QFETCH(int, filter);
        QFETCH(QString, file);
        QFETCH(QByteArray, rowMark);
        const QString chosen = m_stick->filePath(QStringLiteral("id260304"));
        m_choices << RecordsMaintenance::SaveChoice{chosen, filter};
        emit m_window->exportRequested();
        QCOMPARE(m_messages, QStringList());
        const QByteArray all = readAll(m_stick->filePath(file));
        QCOMPARE(all.count(rowMark), filter == 1 ? 6 : 5);

        RecordFilter hui;
        hui.folk = QStringLiteral("回");
        m_window->applyFilter(hui);
        m_choices << RecordsMaintenance::SaveChoice{chosen, filter};
        m_answers << MsgBox::IdOk;
        emit m_window->exportRequested();
        QCOMPARE(m_messages, QStringList{RecordExport::overwriteQuestion()});
        QCOMPARE(readAll(m_stick->filePath(file)).count(rowMark), filter == 1 ? 4 : 3);
        QCOMPARE(m_stick->files(), QStringList{file});
    }

    // 照片 onto the stick: all photos, then one of them again over its file.
    void photosAndReplace()
    {
        m_choices << RecordsMaintenance::SaveChoice{m_stick->filePath(QStringLiteral("x"))};
        m_answers << MsgBox::IdNo;
        emit m_window->photoExportRequested();
        QStringList names;
        for (int i = 1; i <= 5; ++i) {
            names << HolderFixture::idNumber(i) + QStringLiteral(".jpg");
            QCOMPARE(readAll(m_stick->filePath(names.last())), photoBytes(i));
        }
        QCOMPARE(m_stick->files(), names);

        // Again: the first file asks, Yes replaces it and every later one.
        m_choices << RecordsMaintenance::SaveChoice{m_stick->filePath(QStringLiteral("x"))};
        m_answers << MsgBox::IdNo << MsgBox::IdYes;
        m_messages.clear();
        emit m_window->photoExportRequested();
        QCOMPARE(m_messages, (QStringList{PhotoExport::modeQuestion(),
                                          PhotoExport::overwriteAllQuestion(HolderFixture::idNumber(1))}));
        QCOMPARE(m_stick->files(), names);

        m_window->setCurrentRow(1);
        const QString id = m_window->currentHolder().idNumber;
        QVERIFY(writeFile(m_stick->filePath(id + QStringLiteral(".jpg")), "changed by hand"));
        m_choices << RecordsMaintenance::SaveChoice{m_stick->filePath(id)};
        m_answers << MsgBox::IdYes << MsgBox::IdYes;
        m_messages.clear();
        emit m_window->photoExportRequested();
        QCOMPARE(m_messages, (QStringList{PhotoExport::modeQuestion(), PhotoExport::overwriteOneQuestion()}));
        QCOMPARE(readAll(m_stick->filePath(id + QStringLiteral(".jpg"))), readHolderPhoto(m_f->db(), id));
        QCOMPARE(m_stick->files(), names);
    }
};

QTEST_MAIN(TestUsbStick)
#include "tst_usbstick.moc"
