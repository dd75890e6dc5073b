#pragma once

#include <QDateTime>
#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <chrono>
#include <functional>

class QIODevice;
class QSqlField;

// One read as the main window hands it over for storing.
struct StoreInput {
    // The ten card columns of citizen, as shown after the read.
    QString idNumber;          // esID
    QString name;              // esName
    QString sex;               // esSex: "男", "女" or empty
    QString folk;              // esFolk: nationality name
    QString birthDay;          // strInfo slot 4, "yyyy-mm-dd"
    QString address;           // esAddr
    QString newAddress;        // esNewAddr, or empty
    QString issueOrgan;        // esIssue
    QString availabilityBegin; // esBegin
    QString availabilityEnd;   // esEnd, "yyyy-mm-dd" or "长期"

    // The other kinds of card (null columns for a resident card): the type character
    // ("I" foreigner's permanent residence card, "J" residence permit, empty for the
    // resident card), the foreigner's English name and three-letter country code (its
    // country's name goes to `folk`), the permit's pass number and times issued.
    QString cardType;
    QString englishName;
    QString countryCode;
    QString passNumber;
    QString issueCount;

    // The run's JPEG work file (PhotoFileBase + ".jpg" in the application
    // folder). It is deleted after every store. Its content is stored only
    // when photoFromThisRead is set: a file left behind by an earlier read is
    // never stored with another card. A read without a usable photo keeps the
    // photo its holder (same ID number) had; a new holder goes without one.
    QString photoPath;
    bool photoFromThisRead = false; // this read's photo was decoded into photoPath

    QDateTime readTime; // the verification time written to CardTime (invalid: now)
    QString station;    // the station's name written with the time, or empty
    int maxRecord = 10000; // DateBase/MaxRecord

    bool storingOn = true;      // Program/AutoPushDatabase
    bool cardDataError = false; // the read had an empty or unusable field
};

struct StoreResult {
    bool skipped = false;       // storing off or card data error: nothing touched
    bool busy = false;          // another connection held the write lock: nothing touched
                                // (the work file neither), store the read again later
    bool holderStored = false;  // citizen row replaced (with its photo)
    bool photoStored = false;   // ... and it carries this read's photo
    bool photoKept = false;     // ... or, without one, the photo the holder had
    bool timeStored = false;    // CardTime row added
    bool showRecordWarning = false; // the holder count reached maxRecord
    qint64 holderCount = -1;    // holders after the store, -1 when not counted
    QString error;              // what failed (database or photo file), each reason once
                                // and separated by "; "; empty when nothing did
};

// Storing a read card: the holder's row is replaced (delete, insert with photo,
// as one step: on any failure the old row stays as it was; on the shared PostgreSQL store one
// upsert keyed by the upper-cased number, so that stations storing the same holder at once
// leave one row), the holder count is
// checked against maxRecord, the JPEG work file is deleted, and a CardTime row
// is added (also when the holder step failed). All of it is written in one
// transaction, so a crash keeps either the whole read or none of it. When another
// connection holds the file's write lock longer than lockWait() (a clearing), the store
// touches nothing and says `busy`. No step
// throws or shows anything: the result (or the signals below) tell the caller
// to show the warning (recordWarningText, recordWarningStatus) and to refresh
// the records window.
class CardStore : public QObject {
    Q_OBJECT
public:
    // `db` is the open main connection; it must outlive this object.
    explicit CardStore(QSqlDatabase db, QObject *parent = nullptr);

    StoreResult store(const StoreInput &input);
    // The same with the photo already read (null: this read has none; `photoError` says why
    // when reading it failed). The work file is left alone.
    StoreResult store(const StoreInput &input, const QByteArray *photo, const QString &photoError = {});
    // The same with one more step in the read's transaction, run just before it commits: the
    // read and the step are kept together or not at all (a holder or time that fails, or the
    // step, leaves nothing). False from the step with a reason.
    using Step = std::function<bool(QString *error)>;
    StoreResult store(const StoreInput &input, const QByteArray *photo, const QString &photoError,
                      const Step &alongside);

    // How long a store waits for another connection's write lock on the local file before it
    // gives up with `busy`. Short, as the store runs on the window's thread; the connection's
    // own wait holds for everything after the start.
    static constexpr std::chrono::milliseconds kLockWait{200};
    void setLockWait(std::chrono::milliseconds wait) { m_lockWait = wait; }
    std::chrono::milliseconds lockWait() const { return m_lockWait; }

    // The whole of the photo file at `path`; false with the reason when it cannot be read.
    static bool readPhoto(const QString &path, QByteArray *bytes, QString *error);

    static QString recordWarningCaption() { return QStringLiteral("警告信息"); }
    // The message box text (shown with the warning icon).
    static QString recordWarningText(int maxRecord);
    // The status line text that follows the message box.
    static QString recordWarningStatus(int maxRecord);

signals:
    // The holder count reached maxRecord: show the warning box and status text.
    // Emitted after the rows are written, before recordsChanged.
    void recordLimitReached(int maxRecord);
    // A store ran (whatever failed in it): refresh the records window when it
    // is showing and move it to `idNumber`.
    void recordsChanged(const QString &idNumber);

private:
    bool exec(const QString &sql, QString *error);
    bool begin(QString *error, bool *busy);
    bool replaceHolder(const StoreInput &input, const QByteArray *photo, QString *error,
                       bool *transactionEnded, bool *photoKept);
    bool upsertHolder(const StoreInput &input, const QByteArray *photo, QString *error, bool *photoKept);
    bool addTime(const StoreInput &input, QString *error);
    StoreResult write(const StoreInput &input, const QByteArray *photo, const QString &photoError,
                      bool removeWorkFile, const Step &alongside = {});
    // The type and own fields of a card of another kind on the row just inserted.
    bool storeCardKind(const StoreInput &input, QString *error);

    QSqlDatabase db_;
    bool m_shared = false; // the PostgreSQL store
    std::chrono::milliseconds m_lockWait = kLockWait;
};

// Reads the whole of `stream` from its start into `field` as a byte string.
// False when either is missing or anything fails (the field is then unchanged).
bool LoadFieldFromStream(QIODevice *stream, QSqlField *field);
