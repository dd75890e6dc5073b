/*
 * Writes stored photos out as files and supplies the texts the window shows around that. The
 * all-photos export walks Holders row by row and checks each ID number with isFileNameSafe before
 * it becomes a file name. It then tries to create the file exclusively, and only when the name
 * already exists does it ask askOverwrite; a Yes or Cancel is remembered for the rest of the walk,
 * and a replacement goes through writePhoto. PhotoReader keeps one prepared forward-only query and
 * binds a new number on each call. summary turns the counts of a Result into the closing text.
 */
#include "PhotoExport.h"

#include "CardDatabase.h"
#include "SqlDialect.h"
#include "WorkFile.h"
#include "WorkProgress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace PhotoExport {
namespace {

// Holders between two looks at the progress.
constexpr qint64 kHoldersPerStep = 200;

enum class Created { Written, Exists, Failed };

// Writes a new file at `path`, refusing one that exists; a failed write leaves nothing.
Created createPhotoFile(const QString &path, const QByteArray &photo, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes creation fail with EEXIST when the name exists, so an existing file is never
    // touched here and the caller can ask before replacing it.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Only an existing name counts as Exists; any other failure carries the system's reason
        // for the path.
        if (errno == EEXIST)
            return Created::Exists;
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return Created::Failed;
    }
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; EINTR
    // retries, and any other error or a zero count ends the loop with done short of the size.
    qsizetype done = 0;
    while (done < photo.size()) {
        const ssize_t n = ::write(fd, photo.constData() + done, size_t(photo.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // errno is kept before close, which may change it: the reason reported is the write's when
    // bytes are missing and close's when all were written.
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    // Written needs every byte and a successful close; otherwise the partial file is unlinked, so
    // no half photo stays under the name.
    if (done == photo.size() && closed)
        return Created::Written;
    *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(done == photo.size() ? errno : writeErrno)));
    ::unlink(name.constData());
    return Created::Failed;
}

} // namespace

// The query is prepared once here and reused by each photoOf; while m_prepared is false, every
// call returns a null array.
PhotoReader::PhotoReader(QSqlDatabase db) : m_query(db), m_upperCase(SqlDialect::isPostgreSql(db))
{
    m_query.setForwardOnly(true);
    m_prepared = prepareHolderPhoto(m_query);
}

QByteArray PhotoReader::photoOf(const QString &idNumber)
{
    if (!m_prepared)
        return {};
    // The shared store keeps numbers upper-cased; the file compares them without case.
    m_query.bindValue(0, m_upperCase ? idNumber.toUpper() : idNumber);
    if (!m_query.exec() || !m_query.next())
        return {};
    const QVariant photo = m_query.value(0);
    // Releases the result so that the same prepared statement can run again at the next call.
    m_query.finish();
    if (photo.isNull())
        return {};
    QByteArray bytes = photo.toByteArray();
    // A stored but empty photo may come back as a null array; it is made a non-null empty one, so
    // callers can tell an empty photo (empty) from none at all (null).
    return bytes.isNull() ? QByteArray("") : bytes;
}

QString dialogTitle()
{
    return QStringLiteral("导出照片");
}

QString dialogFilter()
{
    return QStringLiteral("图片文件(*.jpg)");
}

QString modeCaption()
{
    return QStringLiteral("请确定");
}

QString modeQuestion()
{
    return QStringLiteral("导出当前单张照片还是所有人的照片？\n单张照片按“是(Y)”\n所有照片按“否(N)”\n不导出按“取消”");
}

QString overwriteOneQuestion()
{
    return QStringLiteral("文件已存在，要覆盖原有文件吗？");
}

QString overwriteAllQuestion(const QString &idNumber)
{
    return idNumber + QStringLiteral(".jpg文件已存在，\n要覆盖所有同名文件吗？\n全部覆盖请按“是(Y)”\n不覆盖请按“否(N)”\n全部忽略，不覆盖请按“取消");
}

QString singleTarget(const QString &chosen)
{
    // The ".JPG" test looks anywhere in the path: "a.jpg.bak" stays as it is, while "photo"
    // becomes "photo.jpg".
    if (chosen.toUpper().contains(QLatin1String(".JPG")))
        return chosen;
    return chosen + QStringLiteral(".jpg");
}

bool isFileNameSafe(const QString &idNumber)
{
    // Example: 18 digits ending in a small x pass; "ab12" fails at 'a'; 19 characters fail on
    // length. Only ASCII digits and letters pass, so no separator or dot reaches the path.
    const qsizetype n = idNumber.size();
    if (n == 0 || n > 18)
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = idNumber[i].unicode();
        const bool digit = c >= u'0' && c <= u'9';
        const bool capital = c >= u'A' && c <= u'Z';
        if (!digit && !capital && !(i == n - 1 && c == u'x'))
            return false;
    }
    return true;
}

bool writePhoto(const QString &path, const QByteArray &photo, QString *error)
{
    QString why;
    // A null photo is written as no bytes, so the file is empty.
    if (writeWorkFile(path, photo.isNull() ? QByteArray("") : photo, &why))
        return true;
    if (error)
        *error = QStringLiteral("%1: %2").arg(path, why);
    return false;
}

QString emptySingleNotice()
{
    return QStringLiteral("该人员没有存储照片，导出的照片文件是空的。");
}

QString nothingToExportNotice()
{
    return QStringLiteral("记录列表中没有人员，没有可导出的照片。");
}

void IdNumberList::append(const QString &idNumber)
{
    // m_ends holds the running end offset of each number: appending "12" and then "345" gives the
    // text "12345" with ends 2 and 5, and at(1) reads bytes 2 to 5.
    m_text += idNumber.toUtf8();
    m_ends.append(m_text.size());
}

QString IdNumberList::at(qint64 index) const
{
    // An index out of range gives an empty string.
    if (index < 0 || index >= m_ends.size())
        return {};
    const qsizetype start = index == 0 ? 0 : m_ends.at(index - 1);
    return QString::fromUtf8(m_text.constData() + start, m_ends.at(index) - start);
}

Result exportAll(const Holders &holders, const QString &folder,
                 const std::function<Answer(const QString &idNumber)> &askOverwrite, WorkProgress *progress)
{
    // While Undecided, each existing file is asked about; OverwriteAll and KeepAll settle every
    // later one without asking.
    enum class Decision { Undecided, OverwriteAll, KeepAll };
    Decision decision = Decision::Undecided;
    Result result;
    const QDir dir(folder);
    if (progress)
        progress->setTotal(holders.count);
    for (qint64 row = 0; row < holders.count; ++row) {
        // Progress is looked at only on rows 0, 200, 400 and so on; a cancellation returns with
        // the files written so far left in place.
        if (progress && row % kHoldersPerStep == 0) {
            progress->setDone(row);
            progress->step();
            if (progress->isCancelled()) {
                result.cancelled = true;
                return result;
            }
        }
        const QString id = holders.idNumberAt(row);
        if (!isFileNameSafe(id)) {
            ++result.unnamed;
            continue;
        }
        const QString path = dir.filePath(id + QStringLiteral(".jpg"));
        const QByteArray photo = holders.photoOf(id);
        // A new file is made in one step; an existing one is asked about first.
        const Created created = createPhotoFile(path, photo.isNull() ? QByteArray("") : photo, &result.error);
        if (created == Created::Failed)
            return result;
        if (created == Created::Exists) {
            bool write = decision == Decision::OverwriteAll;
            if (decision == Decision::Undecided) {
                switch (askOverwrite(id)) {
                case Answer::Yes:
                    decision = Decision::OverwriteAll;
                    write = true;
                    break;
                // No leaves the decision Undecided, so the next existing file asks again.
                case Answer::No:
                    break;
                case Answer::Cancel:
                    decision = Decision::KeepAll;
                    break;
                }
            }
            if (!write) {
                ++result.kept;
                continue;
            }
            if (!writePhoto(path, photo, &result.error))
                return result;
        }
        // written counts new and replaced files alike; withoutPhoto counts those whose photo was
        // null or empty.
        ++result.written;
        if (photo.isEmpty())
            ++result.withoutPhoto;
    }
    // The early returns skip this, so the count reaches the total only on a full run.
    if (progress)
        progress->setDone(holders.count);
    return result;
}

QString summary(const Result &result)
{
    QStringList parts;
    // An error takes precedence over a cancellation; either one adds how many files were kept on
    // disk. After a plain success with nothing left out and nothing written empty, the text is
    // empty.
    if (!result.error.isEmpty())
        parts << QStringLiteral("照片导出失败：%1").arg(result.error);
    else if (result.cancelled)
        parts << QStringLiteral("照片导出已取消。");
    if (!result.error.isEmpty() || result.cancelled)
        parts << QStringLiteral("已导出 %1 张照片，已导出的文件保留。").arg(result.written);
    if (result.withoutPhoto > 0)
        parts << QStringLiteral("%1 人没有存储照片，其照片文件是空的。").arg(result.withoutPhoto);
    if (result.unnamed > 0)
        parts << QStringLiteral("%1 人的证件号码不能作文件名（只能是至多18位的数字和大写字母，末位可为x），其照片未导出。")
                     .arg(result.unnamed);
    return parts.join(QLatin1Char('\n'));
}

} // namespace PhotoExport
