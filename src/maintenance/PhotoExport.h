#pragma once

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <functional>

class WorkProgress;

// Writing stored photos out as files, the bytes exactly as stored: the current holder's
// under a name the operator chooses, or every holder of the record list under its ID
// number in one folder. Nothing here shows a window; the questions come through callbacks.
namespace PhotoExport {

QString dialogTitle();   // the save dialog's title
QString dialogFilter();  // its one type
QString modeCaption();   // the caption of the question below
QString modeQuestion();  // single photo (Yes), all photos (No) or none (Cancel)
QString overwriteOneQuestion();
// The question when a file of the all-photos export exists already.
QString overwriteAllQuestion(const QString &idNumber);

// The single photo's file: the chosen path, with ".jpg" appended unless its name
// holds ".JPG" in any case; the name otherwise keeps its letters.
QString singleTarget(const QString &chosen);

// Whether a card's number may name a file: up to 18 digits and capital letters (a
// foreigner's card has three letters and twelve digits), the last one possibly a small x.
// No other stored value reaches a path.
bool isFileNameSafe(const QString &idNumber);

// Writes `photo` to `path`, creating or replacing it whole; a null photo (a holder
// without one) makes an empty file.
bool writePhoto(const QString &path, const QByteArray &photo, QString *error);

// What the operator is told after the single photo was written empty: the holder has none.
QString emptySingleNotice();
// What the operator is told when the record list holds no one.
QString nothingToExportNotice();

// ID numbers kept close together, in the order taken: a million of them take about
// 26 MB (the text and an end each) rather than the 90 MB of a list of strings.
class IdNumberList {
public:
    void append(const QString &idNumber);
    qint64 size() const { return m_ends.size(); }
    QString at(qint64 index) const;

private:
    QByteArray m_text; // UTF-8, one after the other
    QList<qsizetype> m_ends;
};

// Reads stored photos one holder after the other through one prepared statement, from
// either layout of the file (see readHolderPhoto).
class PhotoReader {
public:
    explicit PhotoReader(QSqlDatabase db);
    // The holder's photo as stored; null when there is none.
    QByteArray photoOf(const QString &idNumber);

private:
    QSqlQuery m_query;
    bool m_prepared = false;
    bool m_upperCase = false;
};

enum class Answer { Yes, No, Cancel };

// What the all-photos export walks: the record list's holders in order, as they were
// when it started.
struct Holders {
    qint64 count = 0;
    std::function<QString(qint64 row)> idNumberAt;
    std::function<QByteArray(const QString &idNumber)> photoOf; // null: no photo
};

struct Result {
    qint64 written = 0;
    qint64 kept = 0;       // existing files not overwritten
    qint64 unnamed = 0;    // holders whose ID number cannot name a file
    qint64 withoutPhoto = 0; // files written empty: the holder has no photo
    bool cancelled = false;
    QString error;         // a file that could not be written ends the export
};

// Writes one file per holder into `folder`: ID number + ".jpg". An existing file is
// overwritten or kept as `askOverwrite` decides: Yes overwrites it and every later one,
// No keeps it and asks again at the next, Cancel keeps it and every later one.
// `progress` (may be null) counts holders; cancelled, the files written stay.
Result exportAll(const Holders &holders, const QString &folder,
                 const std::function<Answer(const QString &idNumber)> &askOverwrite,
                 WorkProgress *progress = nullptr);

// The closing words for the operator: how many were written, kept, cancelled, written
// empty or left out for their numbers; empty when there is nothing to say beyond success.
QString summary(const Result &result);

} // namespace PhotoExport
