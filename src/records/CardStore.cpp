#include "CardStore.h"

#include "CardDatabase.h"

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

CardStore::CardStore(QSqlDatabase db, QObject *parent) : QObject(parent), db_(db) {}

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

bool CardStore::replaceHolder(const StoreInput &in, const QByteArray *photo, QString *error,
                              bool *transactionEnded)
{
    // Inside the store's transaction; the savepoint makes delete and insert one step.
    if (!exec(QStringLiteral("SAVEPOINT holder"), error))
        return false;
    QSqlQuery del(db_);
    QSqlQuery ins(db_);
    bool good = del.prepare(QStringLiteral("DELETE FROM citizen WHERE IDCardNum = ?"));
    if (good) {
        del.addBindValue(in.idNumber);
        good = del.exec();
    }
    if (!good)
        *error = del.lastError().text();
    if (good) {
        good = ins.prepare(QStringLiteral(
            "INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress,"
            " IssueOrgan, AvailabilityBegin, AvailabilityEnd, Photo)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        if (good) {
            for (const QString *v : {&in.idNumber, &in.name, &in.sex, &in.folk, &in.birthDay,
                                     &in.address, &in.newAddress, &in.issueOrgan,
                                     &in.availabilityBegin, &in.availabilityEnd})
                ins.addBindValue(v->isNull() ? QString(QLatin1String("")) : *v);
            ins.addBindValue(photo ? QVariant(*photo) : QVariant(QMetaType(QMetaType::QByteArray)));
            good = ins.exec();
        }
        if (!good)
            *error = ins.lastError().text();
    }
    del.finish();
    ins.finish();
    if (good)
        return exec(QStringLiteral("RELEASE holder"), error);
    if (!exec(QStringLiteral("ROLLBACK TO holder"), nullptr) || !exec(QStringLiteral("RELEASE holder"), nullptr)) {
        // The engine ended the transaction itself (disk full, I/O error).
        db_.rollback();
        *transactionEnded = true;
    }
    return false;
}

bool CardStore::addTime(const StoreInput &in, QString *error)
{
    const QDateTime when = in.readTime.isValid() ? in.readTime : QDateTime::currentDateTime();
    QSqlQuery q(db_);
    bool good = q.prepare(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"));
    if (good) {
        q.addBindValue(in.idNumber);
        q.addBindValue(when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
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

    // The photo of this read, read completely before anything changes.
    QByteArray photo;
    bool photoOk = true;
    if (in.photoFromThisRead) {
        QFile file(in.photoPath);
        QSqlField field(QStringLiteral("Photo"), QMetaType(QMetaType::QByteArray));
        photoOk = file.open(QIODevice::ReadOnly) && LoadFieldFromStream(&file, &field);
        if (photoOk)
            photo = field.value().toByteArray();
        else
            r.error = QStringLiteral("cannot read the photo %1").arg(in.photoPath);
    }

    // One transaction for the holder and the time: one write to disk per read.
    QString err;
    bool inTransaction = db_.transaction();
    if (!inTransaction && r.error.isEmpty())
        r.error = db_.lastError().text();
    if (photoOk && inTransaction) {
        bool ended = false;
        r.holderStored = replaceHolder(in, in.photoFromThisRead ? &photo : nullptr, &err, &ended);
        inTransaction = !ended;
        if (!r.holderStored)
            r.error = err;
    }
    if (r.holderStored) {
        r.holderCount = HolderCount(db_);
        if (r.holderCount < 0 && r.error.isEmpty())
            r.error = QStringLiteral("cannot count the holders");
    }

    if (!in.photoPath.isEmpty())
        QFile::remove(in.photoPath);

    err.clear();
    r.timeStored = addTime(in, &err);
    if (!r.timeStored && r.error.isEmpty())
        r.error = err;

    if (inTransaction && !db_.commit()) {
        if (r.error.isEmpty())
            r.error = db_.lastError().text();
        db_.rollback();
        r.holderStored = r.timeStored = false;
        r.holderCount = -1;
    }
    r.photoStored = r.holderStored && in.photoFromThisRead;
    r.showRecordWarning = r.holderStored && r.holderCount >= 0 && r.holderCount >= in.maxRecord;

    if (r.showRecordWarning)
        emit recordLimitReached(in.maxRecord);
    emit recordsChanged(in.idNumber);
    return r;
}
