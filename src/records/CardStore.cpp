#include "CardStore.h"

#include "CardDatabase.h"
#include "SqlDialect.h"

#include <QFile>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QVariant>

bool LoadFieldFromStream(QIODevice *stream, QSqlField *field)
{
    if (!stream || !field || !stream->isOpen() || !stream->isReadable())
        return false;
    if (!stream->isSequential() && !stream->seek(0))
        return false;
    const qint64 size = stream->isSequential() ? -1 : stream->size();
    QByteArray bytes = stream->readAll();
    if (size >= 0 && bytes.size() != size)
        return false;
    field->setValue(bytes);
    return true;
}

CardStore::CardStore(QSqlDatabase db, QObject *parent)
    : QObject(parent), db_(db), m_shared(SqlDialect::isPostgreSql(db))
{
}

QString CardStore::recordWarningText(int maxRecord)
{
    return QStringLiteral("身份证数据已经超过") + QString::number(maxRecord) + QStringLiteral("条,")
        + QStringLiteral("\n请备份数据然后清空数据表，以保证验证身份证的速度！");
}

QString CardStore::recordWarningStatus(int maxRecord)
{
    return QStringLiteral("身份证数已经超过") + QString::number(maxRecord) + QStringLiteral("条,")
        + QStringLiteral("请备份数据然后清空数据表，以保证验证速度！");
}

bool CardStore::exec(const QString &sql, QString *error)
{
    QSqlQuery q(db_);
    if (q.exec(sql))
        return true;
    if (error)
        *error = q.lastError().text();
    return false;
}

bool CardStore::begin(QString *error, bool *busy)
{
    const QString sql = SqlDialect::of(db_).beginStore;
    if (m_shared)
        return exec(sql, error);
    // The start of the store waits for another connection's write lock only briefly: a
    // clearing holds it for seconds, and this runs on the window's thread. Once the lock is
    // had, the connection's usual wait holds again.
    QSqlQuery q(db_);
    const int usual = q.exec(QStringLiteral("PRAGMA busy_timeout")) && q.next() ? q.value(0).toInt() : -1;
    q.finish();
    const bool shortWait = usual >= 0
        && q.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(qMax<qint64>(0, m_lockWait.count())));
    q.finish();
    const bool began = q.exec(sql);
    if (!began) {
        const QSqlError e = q.lastError();
        *error = e.text();
        // SQLITE_BUSY with any of its extended codes.
        bool number = false;
        const int code = e.nativeErrorCode().toInt(&number);
        *busy = number && (code & 0xFF) == 5;
    }
    q.finish();
    if (shortWait)
        q.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(usual));
    return began;
}

bool CardStore::replaceHolder(const StoreInput &in, const QByteArray *photo, QString *error,
                              bool *transactionEnded, bool *photoKept)
{
    // Inside the store's transaction; the savepoint makes delete and insert one step.
    if (!exec(QStringLiteral("SAVEPOINT holder"), error))
        return false;
    if (m_shared) {
        if (upsertHolder(in, photo, error, photoKept) && exec(QStringLiteral("RELEASE holder"), error))
            return true;
        *photoKept = false;
        if (!exec(QStringLiteral("ROLLBACK TO holder"), nullptr) || !exec(QStringLiteral("RELEASE holder"), nullptr)) {
            db_.rollback();
            *transactionEnded = true;
        }
        return false;
    }
    QSqlQuery earlier(db_);
    QSqlQuery del(db_);
    QSqlQuery ins(db_);
    bool good = true;
    QVariant photoValue = photo ? QVariant(*photo) : QVariant(QMetaType(QMetaType::QByteArray));
    bool havePhoto = photo != nullptr;
    if (!photo) {
        // Without a photo of its own the row keeps the one this holder had;
        // a photo is never taken over from another ID number.
        good = earlier.prepare(QStringLiteral(
            "SELECT Photo FROM citizenPhoto WHERE IDCardNum = ? AND Photo IS NOT NULL"));
        if (good) {
            earlier.addBindValue(in.idNumber);
            good = earlier.exec();
        }
        if (good && earlier.next()) {
            photoValue = earlier.value(0);
            havePhoto = true;
            *photoKept = true;
        }
        if (!good)
            *error = earlier.lastError().text();
        earlier.finish();
    }
    if (good) {
        good = del.prepare(QStringLiteral("DELETE FROM citizen WHERE IDCardNum = ?"));
        if (good) {
            del.addBindValue(in.idNumber);
            good = del.exec();
        }
        if (!good)
            *error = del.lastError().text();
    }
    if (good) {
        good = ins.prepare(QStringLiteral(
            "INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress,"
            " IssueOrgan, AvailabilityBegin, AvailabilityEnd)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        if (good) {
            for (const QString *v : {&in.idNumber, &in.name, &in.sex, &in.folk, &in.birthDay,
                                     &in.address, &in.newAddress, &in.issueOrgan,
                                     &in.availabilityBegin, &in.availabilityEnd})
                ins.addBindValue(v->isNull() ? QString(QLatin1String("")) : *v);
            good = ins.exec();
        }
        if (!good)
            *error = ins.lastError().text();
    }
    if (good)
        good = storeCardKind(in, error);
    // The photo has its own table; deleting the row above took the old one away.
    QSqlQuery pic(db_);
    if (good && havePhoto) {
        good = pic.prepare(SqlDialect::upsertPhoto());
        if (good) {
            pic.addBindValue(in.idNumber);
            pic.addBindValue(photoValue);
            good = pic.exec();
        }
        if (!good)
            *error = pic.lastError().text();
    }
    del.finish();
    ins.finish();
    pic.finish();
    if (good && exec(QStringLiteral("RELEASE holder"), error))
        return true;
    *photoKept = false;
    if (!exec(QStringLiteral("ROLLBACK TO holder"), nullptr) || !exec(QStringLiteral("RELEASE holder"), nullptr)) {
        // The engine ended the transaction itself (disk full, I/O error).
        db_.rollback();
        *transactionEnded = true;
    }
    return false;
}

bool CardStore::upsertHolder(const StoreInput &in, const QByteArray *photo, QString *error, bool *photoKept)
{
    // One statement replaces the row, so that two stations storing the same holder at the
    // same moment end with one row: the second waits for the first and then updates it.
    // The photo stays unless this read brings one.
    QSqlQuery ins(db_);
    bool good = ins.prepare(SqlDialect::upsertHolder());
    if (good) {
        for (const QString *v : {&in.idNumber, &in.name, &in.sex, &in.folk, &in.birthDay, &in.address,
                                 &in.newAddress, &in.issueOrgan, &in.availabilityBegin, &in.availabilityEnd})
            ins.addBindValue(v->isNull() ? QString(QLatin1String("")) : *v);
        // A resident card leaves the other kinds' columns null, also over an earlier row.
        for (const QString *v : {&in.cardType, &in.englishName, &in.countryCode, &in.passNumber, &in.issueCount})
            ins.addBindValue(in.cardType.isEmpty() || v->isEmpty() ? QVariant(QMetaType(QMetaType::QString))
                                                                   : QVariant(*v));
        good = ins.exec();
    }
    if (!good) {
        *error = ins.lastError().text();
        return false;
    }
    QSqlQuery pic(db_);
    if (photo) {
        good = pic.prepare(SqlDialect::upsertPhoto());
        if (good) {
            pic.addBindValue(in.idNumber.toUpper());
            pic.addBindValue(*photo);
            good = pic.exec();
        }
    } else {
        good = pic.prepare(QStringLiteral("SELECT 1 FROM citizenPhoto WHERE IDCardNum = ? AND Photo IS NOT NULL"));
        if (good) {
            pic.addBindValue(in.idNumber.toUpper());
            good = pic.exec();
        }
        *photoKept = good && pic.next();
    }
    if (!good)
        *error = pic.lastError().text();
    return good;
}

bool CardStore::storeCardKind(const StoreInput &in, QString *error)
{
    if (in.cardType.isEmpty())
        return true; // a resident card leaves the columns null
    QSqlQuery q(db_);
    bool good = q.prepare(QStringLiteral(
        "UPDATE citizen SET CardType = ?, EnglishName = ?, CountryCode = ?, PassNumber = ?, IssueCount = ?"
        " WHERE IDCardNum = ?"));
    if (good) {
        // A field the kind does not carry stays null.
        for (const QString *v : {&in.cardType, &in.englishName, &in.countryCode, &in.passNumber, &in.issueCount})
            q.addBindValue(v->isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(*v));
        q.addBindValue(in.idNumber);
        good = q.exec();
    }
    if (!good)
        *error = q.lastError().text();
    return good;
}

bool CardStore::addTime(const StoreInput &in, QString *error)
{
    const QDateTime when = in.readTime.isValid() ? in.readTime : QDateTime::currentDateTime();
    QSqlQuery q(db_);
    bool good = q.prepare(SqlDialect::of(db_).insertTime);
    if (good) {
        q.addBindValue(in.idNumber);
        q.addBindValue(when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        q.addBindValue(in.station.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(in.station));
        good = q.exec();
    }
    if (!good)
        *error = q.lastError().text();
    return good;
}

StoreResult CardStore::store(const StoreInput &in)
{
    StoreResult r;
    if (!in.storingOn || in.cardDataError) {
        r.skipped = true;
        return r;
    }
    auto fail = [&r](const QString &reason) {
        if (!r.error.contains(reason))
            r.error += (r.error.isEmpty() ? QString() : QStringLiteral("; ")) + reason;
    };

    // The photo of this read, read completely before anything changes. Without
    // it the holder is still stored, and the reason is reported.
    QByteArray photo;
    bool havePhoto = false;
    if (in.photoFromThisRead) {
        QString reason;
        havePhoto = readPhoto(in.photoPath, &photo, &reason);
        if (!havePhoto)
            fail(reason);
    }
    return write(in, havePhoto ? &photo : nullptr, r.error, true);
}

bool CardStore::readPhoto(const QString &path, QByteArray *bytes, QString *error)
{
    QFile file(path);
    QSqlField field(QStringLiteral("Photo"), QMetaType(QMetaType::QByteArray));
    if (file.open(QIODevice::ReadOnly) && LoadFieldFromStream(&file, &field)) {
        *bytes = field.value().toByteArray();
        return true;
    }
    if (error)
        *error = QStringLiteral("cannot read the photo %1: %2").arg(path, file.errorString());
    return false;
}

StoreResult CardStore::store(const StoreInput &in, const QByteArray *photo, const QString &photoError)
{
    return store(in, photo, photoError, {});
}

StoreResult CardStore::store(const StoreInput &in, const QByteArray *photo, const QString &photoError,
                             const Step &alongside)
{
    if (!in.storingOn || in.cardDataError) {
        StoreResult r;
        r.skipped = true;
        return r;
    }
    return write(in, photo, photoError, false, alongside);
}

StoreResult CardStore::write(const StoreInput &in, const QByteArray *photo, const QString &photoError,
                             bool removeWorkFile, const Step &alongside)
{
    StoreResult r;
    r.error = photoError;
    auto fail = [&r](const QString &reason) {
        if (!r.error.contains(reason))
            r.error += (r.error.isEmpty() ? QString() : QStringLiteral("; ")) + reason;
    };

    // One transaction for the holder and the time: one flush to disk per read.
    // It takes the write lock at once, so that another connection writing in
    // between is waited for instead of failing the store half-way.
    QString err;
    bool busy = false;
    bool inTransaction = begin(&err, &busy);
    if (busy) {
        // Nothing was touched: the caller keeps the read and stores it later. Going on
        // would wait for the lock once more, for the time alone.
        r.busy = true;
        fail(err);
        return r;
    }
    if (!inTransaction)
        fail(err);
    if (inTransaction) {
        bool ended = false;
        r.holderStored = replaceHolder(in, photo, &err, &ended, &r.photoKept);
        inTransaction = !ended;
        if (!r.holderStored)
            fail(err);
    }
    if (alongside && !r.holderStored) {
        // All or nothing: no time without its holder.
        if (inTransaction)
            db_.rollback();
        r.photoKept = false;
        return r;
    }
    if (r.holderStored) {
        r.holderCount = HolderCount(db_);
        if (r.holderCount < 0)
            fail(QStringLiteral("cannot count the holders"));
    }

    if (removeWorkFile && !in.photoPath.isEmpty())
        QFile::remove(in.photoPath);

    err.clear();
    r.timeStored = addTime(in, &err);
    if (!r.timeStored)
        fail(err);

    if (alongside) {
        const bool together = inTransaction && r.timeStored && alongside(&err);
        if (!together) {
            fail(err);
            if (inTransaction)
                db_.rollback();
            r.holderStored = r.timeStored = r.photoKept = false;
            r.holderCount = -1;
            return r;
        }
    }
    if (inTransaction && !db_.commit()) {
        fail(db_.lastError().text());
        db_.rollback();
        r.holderStored = r.timeStored = r.photoKept = false;
        r.holderCount = -1;
    }
    r.photoStored = r.holderStored && photo != nullptr;
    r.showRecordWarning = r.holderStored && r.holderCount >= 0 && r.holderCount >= in.maxRecord;

    if (r.showRecordWarning)
        emit recordLimitReached(in.maxRecord);
    emit recordsChanged(in.idNumber);
    return r;
}
