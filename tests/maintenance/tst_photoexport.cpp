// Photo export: the single photo's name, which ID numbers may name a file, the bytes as
// stored, the overwrite decisions of the all-photos export, a cancel, a full disk, and
// the record list after a search.
#include "FileSizeLimit.h"
#include "HolderFixture.h"
#include "HolderListModel.h"
#include "PhotoExport.h"
#include "WorkProgress.h"

#include <QDir>
#include <QFile>

using PhotoExport::Answer;

namespace {

// Lists only regular files, hidden and system ones included, sorted by name so the lists compare
// in a fixed order. Subfolders never appear, so a folder made for an export is not counted as a
// file.
QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A file that cannot be opened reads as the marker "<missing>". An absent file therefore never
// passes for an expected empty photo, which compares as an empty array.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// True only when the file opens and every byte is written. The tests use it to lay down files that
// exist before an export starts.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Builds distinct photo bytes: an 11-byte fixed prefix, then 500 + n bytes from (i * 13 + n) &
// 0xFF. For n = 1 that is 11 + 501 = 512 bytes and for n = 5 it is 516, so each holder's photo
// differs in both length and content.
QByteArray photoBytes(int n)
{
    QByteArray b("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
    for (int i = 0; i < 500 + n; ++i)
        b.append(char((i * 13 + n) & 0xFF));
    return b;
}

// Holders in memory: ID numbers and their photos (a missing entry: no photo).
struct MemoryHolders {
    // Row order of the export: row r of the Holders is ids.at(r).
    QStringList ids;
    // Keyed by ID number. An ID with no entry gets an empty array from value(), which the export
    // treats as a holder without a photo.
    QHash<QString, QByteArray> photos;

    // Both lambdas capture this. The MemoryHolders must therefore stay alive, in place, for as
    // long as the returned Holders is used; each test keeps it in a local for the whole export.
    PhotoExport::Holders holders() const
    {
        return {ids.size(), [this](qint64 row) { return ids.at(row); },
                [this](const QString &id) { return photos.value(id); }};
    }
};

// Holders for idNumber(1) to idNumber(5), each with photoBytes(i), so all five have a photo unless
// a test removes one.
MemoryHolders fiveHolders()
{
    MemoryHolders m;
    for (int i = 1; i <= 5; ++i) {
        m.ids << HolderFixture::idNumber(i);
        m.photos.insert(m.ids.last(), photoBytes(i));
    }
    return m;
}

} // namespace

class TestPhotoExport : public QObject {
    Q_OBJECT

private slots:
    // The overwrite question embeds the ID number followed by ".jpg" and names the three possible
    // answers.
    void texts()
    {
        QCOMPARE(PhotoExport::dialogTitle(), QStringLiteral("导出照片"));
        QCOMPARE(PhotoExport::dialogFilter(), QStringLiteral("图片文件(*.jpg)"));
        QCOMPARE(PhotoExport::overwriteAllQuestion(QStringLiteral("11010119900101000X")),
                 QStringLiteral("11010119900101000X.jpg文件已存在，\n要覆盖所有同名文件吗？\n"
                                "全部覆盖请按“是(Y)”\n不覆盖请按“否(N)”\n全部忽略，不覆盖请按“取消"));
    }

    // Per these rows, ".jpg" is appended unless the chosen path already holds ".jpg" in any case,
    // even before another suffix, as "a.Jpg.old" shows. The letters of the chosen path are never
    // case-changed.
    void singleTarget_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("target");
        QTest::newRow("proposed ID number") << "/p/11010119900101000X" << "/p/11010119900101000X.jpg";
        QTest::newRow(".JPG") << "/p/A.JPG" << "/p/A.JPG";
        QTest::newRow(".jpg") << "/p/a.jpg" << "/p/a.jpg";
        QTest::newRow("letters keep their case") << "/p/Photo" << "/p/Photo.jpg";
        QTest::newRow(".Jpg inside") << "/p/a.Jpg.old" << "/p/a.Jpg.old";
    }
    void singleTarget()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, target);
        QCOMPARE(PhotoExport::singleTarget(chosen), target);
    }

    // Per these rows, an ID number names a file only when it has 1 to 18 characters and each is an
    // ASCII digit or capital letter, with a small x allowed only as the last one. Empty text, path
    // signs, dots, blanks, full-width forms and a 19th character are all refused.
    void fileNameSafe_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("safe");
        QTest::newRow("18 digits") << "110101199001010011" << true;
        QTest::newRow("final X") << "11010119900101001X" << true;
        QTest::newRow("final x") << "11010119900101001x" << true;
        QTest::newRow("15 digits") << "110101900101001" << true;
        QTest::newRow("foreigner's card") << "USA110190051700" << true;
        QTest::newRow("foreigner's card, 18") << "ABC123456789012345" << true;
        QTest::newRow("capitals anywhere") << "1101X1199001010011" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("path") << "../../etc/passwd" << false;
        QTest::newRow("slash") << "1101/0119" << false;
        QTest::newRow("dot") << "USA.10190051700" << false;
        QTest::newRow("small letters") << "usa110190051700" << false;
        QTest::newRow("small x inside") << "1101x1199001010011" << false;
        QTest::newRow("blank") << "110101 99001010011" << false;
        QTest::newRow("wide digits") << "１１０１０１" << false;
        QTest::newRow("wide letters") << "ＵＳＡ110190051700" << false;
        QTest::newRow("19 digits") << "1101011990010100111" << false;
        QTest::newRow("19 characters") << "USA1101900517000000" << false;
    }
    void fileNameSafe()
    {
        QFETCH(QString, id);
        QFETCH(bool, safe);
        QCOMPARE(PhotoExport::isFileNameSafe(id), safe);
    }

    // Overwriting a longer file must leave exactly the new bytes, so the old tail cannot survive.
    // An empty photo gives a zero-byte file, and no second file is left beside it.
    void writePhoto()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.jpg"));
        QVERIFY(writeFile(path, "old, longer than the new one"));
        QString error;
        QVERIFY(PhotoExport::writePhoto(path, photoBytes(1), &error));
        QCOMPARE(readAll(path), photoBytes(1));
        QVERIFY(PhotoExport::writePhoto(path, QByteArray(), &error));
        QCOMPARE(QFileInfo(path).size(), qint64(0));
        QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("a.jpg")});
    }

    void allIntoEmptyFolder()
    {
        MemoryHolders m = fiveHolders();
        // Holder 3 now has no photo, yet a file is still written for it, empty, and counted in
        // written.
        m.photos.remove(m.ids[2]); // no stored photo
        QTemporaryDir dir;
        int asked = 0;
        auto r = PhotoExport::exportAll(m.holders(), dir.path(), [&](const QString &) {
            ++asked;
            return Answer::Yes;
        });
        // The folder starts empty, so no target exists and the question is never asked.
        QCOMPARE(asked, 0);
        QCOMPARE(r.written, qint64(5));
        QVERIFY(r.error.isEmpty());
        QCOMPARE(filesIn(dir.path()).size(), 5);
        // value() with an empty default gives the expected empty bytes for the holder without a
        // photo.
        for (const QString &id : std::as_const(m.ids))
            QCOMPARE(readAll(dir.filePath(id + QStringLiteral(".jpg"))), m.photos.value(id, QByteArray("")));
        QCOMPARE(QFileInfo(dir.filePath(m.ids[2] + QStringLiteral(".jpg"))).size(), qint64(0));
        // The empty file is told.
        QCOMPARE(r.withoutPhoto, qint64(1));
        // The summary reports the holders without a photo by their count.
        QCOMPARE(PhotoExport::summary(r), QStringLiteral("1 人没有存储照片，其照片文件是空的。"));
        // With nothing else to report, a zero count makes the summary empty.
        r.withoutPhoto = 0;
        QVERIFY(PhotoExport::summary(r).isEmpty());
    }

    // Two of the five files exist; the answers given in turn and what becomes of them.
    void overwriteDecisions_data()
    {
        // Yes or Cancel settles both existing files after one question. No keeps only the file
        // asked about, so the export asks again at ids[3]. "No, then Yes" keeps ids[1] and
        // overwrites ids[3].
        QTest::addColumn<QList<int>>("answers"); // Answer values, in the order asked
        QTest::addColumn<int>("questions");
        QTest::addColumn<QList<bool>>("overwritten"); // of the two existing files
        QTest::newRow("Yes overwrites both") << QList<int>{int(Answer::Yes)} << 1 << QList<bool>{true, true};
        QTest::newRow("Cancel keeps both") << QList<int>{int(Answer::Cancel)} << 1 << QList<bool>{false, false};
        QTest::newRow("No asks again") << QList<int>{int(Answer::No), int(Answer::No)} << 2
                                       << QList<bool>{false, false};
        QTest::newRow("No, then Yes") << QList<int>{int(Answer::No), int(Answer::Yes)} << 2
                                      << QList<bool>{false, true};
    }
    void overwriteDecisions()
    {
        QFETCH(QList<int>, answers);
        QFETCH(int, questions);
        QFETCH(QList<bool>, overwritten);
        const MemoryHolders m = fiveHolders();
        QTemporaryDir dir;
        // Rows 1 and 3 get a file before the export, so two of the five targets already exist.
        const QList<int> existing{1, 3};
        for (int i : existing)
            QVERIFY(writeFile(dir.filePath(m.ids[i] + QStringLiteral(".jpg")), "earlier file"));
        QStringList asked;
        const auto r = PhotoExport::exportAll(m.holders(), dir.path(), [&](const QString &id) {
            asked << id;
            // asked.size() - 1 picks this question's answer from the list; questions past the end
            // of the list are answered No.
            return Answer(answers.value(asked.size() - 1, int(Answer::No)));
        });
        QCOMPARE(asked.size(), questions);
        // The first question names ids[1], the earlier existing file in row order.
        QCOMPARE(asked.first(), m.ids[1]);
        for (int k = 0; k < existing.size(); ++k) {
            const QString path = dir.filePath(m.ids[existing[k]] + QStringLiteral(".jpg"));
            QCOMPARE(readAll(path), overwritten[k] ? m.photos[m.ids[existing[k]]] : QByteArray("earlier file"));
        }
        // A kept file is not counted as written. For "No, then Yes", kept is 1 and written is 5 -
        // 1 = 4.
        const int kept = int(overwritten.count(false));
        QCOMPARE(r.kept, qint64(kept));
        QCOMPARE(r.written, qint64(5 - kept));
        // Rows without an earlier file are written whatever the answers were.
        for (int i : {0, 2, 4})
            QCOMPARE(readAll(dir.filePath(m.ids[i] + QStringLiteral(".jpg"))), m.photos[m.ids[i]]);
    }

    void unusableNumbersAreCounted()
    {
        MemoryHolders m = fiveHolders();
        // "../escape" fails the name check by its dots and slash, and "usa110190051700" by its
        // small letters. Both are skipped and counted in unnamed, not written.
        m.ids[1] = QStringLiteral("../escape");
        m.ids[3] = QStringLiteral("usa110190051700");
        QTemporaryDir parent;
        // Exporting into a subfolder lets the check on the parent show that no file landed outside
        // the target folder.
        const QString folder = parent.filePath(QStringLiteral("photos"));
        QVERIFY(QDir().mkpath(folder));
        const auto r = PhotoExport::exportAll(m.holders(), folder, [](const QString &) { return Answer::Yes; });
        QCOMPARE(r.written, qint64(3));
        QCOMPARE(r.unnamed, qint64(2));
        QCOMPARE(filesIn(parent.path()), QStringList());
        QCOMPARE(filesIn(folder).size(), 3);
        // The summary gives the unnamed count together with the naming rule.
        QCOMPARE(PhotoExport::summary(r),
                 QStringLiteral("2 人的证件号码不能作文件名（只能是至多18位的数字和大写字母，末位可为x），其照片未导出。"));
    }

    void cancelKeepsWrittenFiles()
    {
        MemoryHolders m;
        for (int i = 0; i < 1000; ++i) {
            // 1000 holders give enough steps for a cancel partway through; photoBytes(i % 7)
            // varies the file sizes.
            m.ids << HolderFixture::idNumber(i);
            m.photos.insert(m.ids.last(), photoBytes(i % 7));
        }
        QTemporaryDir dir;
        WorkProgress progress;
        int steps = 0;
        // The handler cancels on the third step report, after some files have been written.
        progress.setStepHandler([&] {
            if (++steps == 3)
                progress.cancel();
        });
        const auto r = PhotoExport::exportAll(m.holders(), dir.path(), [](const QString &) { return Answer::Yes; },
                                              &progress);
        QVERIFY(r.cancelled);
        QVERIFY(r.written > 0 && r.written < 1000);
        // Every file on disk is one counted as written: the cancel removes none of them and leaves
        // no extra one.
        QCOMPARE(filesIn(dir.path()).size(), int(r.written));
        QVERIFY(PhotoExport::summary(r).contains(QString::number(r.written)));
    }

    void diskFull()
    {
        MemoryHolders m = fiveHolders();
        // The third photo, at 64 KiB, outgrows the file size limit below, while the first two
        // photos fit.
        m.photos[m.ids[2]] = QByteArray(64 * 1024, 'p');
        QTemporaryDir dir;
        PhotoExport::Result r;
        {
            // The limit lasts only for this block, so the checks below run without it.
            FileSizeLimit limit(16 * 1024);
            r = PhotoExport::exportAll(m.holders(), dir.path(), [](const QString &) { return Answer::Yes; });
        }
        QVERIFY(!r.error.isEmpty());
        // The export stops at the failing write. Only the first two files exist: the third is not
        // left behind, and rows 4 and 5 are never written.
        QCOMPARE(r.written, qint64(2));
        QCOMPARE(filesIn(dir.path()), (QStringList{m.ids[0] + QStringLiteral(".jpg"), m.ids[1] + QStringLiteral(".jpg")}));
    }

    // The keys the all-photos export walks come back as they went in, in order.
    void idNumberList()
    {
        // The empty entry and the non-ASCII entry come back at their positions. at() past the end
        // gives a null string instead of failing.
        PhotoExport::IdNumberList list;
        const QStringList ids{QStringLiteral("11010119900101001X"), QString(), QStringLiteral("USA110190051700"),
                              QStringLiteral("号码")};
        for (const QString &id : ids)
            list.append(id);
        QCOMPARE(list.size(), qint64(ids.size()));
        for (int i = 0; i < ids.size(); ++i)
            QCOMPARE(list.at(i), ids[i]);
        QVERIFY(list.at(4).isNull());
    }

    // A file of an earlier build keeps the photo in citizen: read there, the newest row's,
    // without changing the file.
    void readerOfAnEarlierLayout()
    {
        // The file holds three rows for ID "1": the first two carry photos and the third has none.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("OLD.MDB"));
        {
            FileConnection raw(path, false);
            QVERIFY(raw.ok());
            QSqlQuery q(raw.db());
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE citizen (IDCardNum VARCHAR(36) COLLATE NOCASE, Name TEXT,"
                                          " Photo BLOB)")));
            QVERIFY(q.exec(QStringLiteral("INSERT INTO citizen (IDCardNum, Name, Photo) VALUES ('1', 'old', x'0101'),"
                                          " ('2', 'none', NULL), ('1', 'new', x'0202'), ('1', 'newest', NULL)")));
        }
        const QByteArray before = readAll(path);
        {
            FileConnection view(path);
            QVERIFY(view.ok());
            PhotoExport::PhotoReader reader(view.db());
            // ID "1" yields x'0202', the later of its two stored photos; the NULL in its newest
            // row does not replace it.
            QCOMPARE(reader.photoOf(QStringLiteral("1")), QByteArray("\x02\x02", 2));
            // An ID whose only row has no photo and an ID with no row both give a null array.
            QVERIFY(reader.photoOf(QStringLiteral("2")).isNull());
            QVERIFY(reader.photoOf(QStringLiteral("3")).isNull());
            QCOMPARE(readHolderPhoto(view.db(), QStringLiteral("1")), QByteArray("\x02\x02", 2));
        }
        // Reading leaves the file byte for byte as it was.
        QCOMPARE(readAll(path), before);
    }

    // The record list narrowed by a search to three holders gives three photos, read
    // from the database as stored.
    void searchedListFromDatabase()
    {
        // Six holders, where odd numbers get folk 回. The search therefore keeps holders 1, 3 and
        // 5, and holder 3 has no photo.
        HolderFixture f;
        QVERIFY(f.ok());
        for (int i = 1; i <= 6; ++i) {
            FixtureHolder h;
            h.id = HolderFixture::idNumber(i);
            h.folk = i % 2 ? QStringLiteral("回") : QStringLiteral("汉");
            if (i != 3)
                h.photo = photoBytes(i);
            QVERIFY(f.addHolder(h, {QStringLiteral("2026-01-01 08:00:00")}));
        }
        HolderListModel model;
        RecordFilter filter;
        filter.folk = QStringLiteral("回");
        model.setDatabase(f.db(), filter);
        QCOMPARE(model.rowCount(), 3);
        // The Holders is built from the model's rows and reads photos from the database, so the
        // export sees only the searched list.
        const PhotoExport::Holders holders{model.rowCount(), [&](qint64 row) { return model.holder(int(row)).idNumber; },
                                           [&](const QString &id) { return readHolderPhoto(f.db(), id); }};
        QTemporaryDir dir;
        const auto r = PhotoExport::exportAll(holders, dir.path(), [](const QString &) { return Answer::Yes; });
        QCOMPARE(r.written, qint64(3));
        QCOMPARE(filesIn(dir.path()).size(), 3);
        for (int i : {1, 3, 5}) {
            const QString path = dir.filePath(HolderFixture::idNumber(i) + QStringLiteral(".jpg"));
            // Holder 3's file is empty, and the other two hold their photos exactly as stored.
            QCOMPARE(readAll(path), i == 3 ? QByteArray() : photoBytes(i));
        }
    }
};

// Runs the tests under a core application, without a GUI.
QTEST_GUILESS_MAIN(TestPhotoExport)
#include "tst_photoexport.moc"
