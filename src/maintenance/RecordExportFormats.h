#pragma once

// What the export's two file formats share: the columns, the rows the files are written
// from, and the writers. Within the export only.
#include "RecordExport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSqlDatabase>
#include <QString>
#include <QStringView>

#include <array>

class QIODevice;
class WorkProgress;

namespace RecordExport {

struct Column {
    const char *name;
    const char *csvHeader;
    const char *baseTable; // nullptr: computed by the view
    int defaultLength;     // characters, when the table does not say
};

// The export's columns, in the order of the statement: the holder's card and latest
// verification (the usual file's eleven), then the columns of the other kinds of card
// (null for a resident card), last so that a reader of the first eleven finds them where
// they always are.
inline constexpr std::array<Column, 16> kColumns{{
    {"IDCardNum", "公民身份号码", "citizen", 36},
    {"Name", "姓名", "citizen", 30},
    {"sex", "性别", "citizen", 2},
    {"Folk", "民族", "citizen", 10},
    {"BirthDay", "出生", "citizen", 10},
    {"Address", "住址", "citizen", 70},
    {"NewAddress", "最新住址", "citizen", 70},
    {"IssueOrgan", "签发机关", "citizen", 30},
    {"AvailabilityBegin", "有效期起", "citizen", 10},
    {"AvailabilityEnd", "有效期止", "citizen", 10},
    {"CheckTime", "验证时间", nullptr, 0},
    {"CardType", "证件类型", "citizen", 1},
    {"EnglishName", "英文姓名", "citizen", 120},
    {"CountryCode", "国籍代码", "citizen", 3},
    {"PassNumber", "通行证号码", "citizen", 18},
    {"IssueCount", "签发次数", "citizen", 4},
}};
inline constexpr int kCardKindFrom = 11;
inline constexpr int kCheckTime = 10;

// Appends `text` in the CSV's code page, or the engine's UTF-8 `utf8` of `size` bytes.
void appendCsvText(QByteArray &out, QStringView text);
void appendCsvUtf8(QByteArray &out, const char *utf8, int size);
// Appends one field; `prefix` (the ID number's apostrophe) belongs to the field.
void appendCsvField(QByteArray &line, QStringView value, QStringView prefix = {});

// The export statement's rows, one after the other.
class Rows {
public:
    virtual ~Rows() = default;
    // False at the end and on an error (then error() says it).
    virtual bool next() = 0;
    virtual bool isNull(int column) const = 0;
    virtual QString text(int column) const = 0;
    // Appends the column as a CSV field, `prefix` in front, in the CSV's code page.
    virtual void appendCsv(QByteArray &out, int column, QStringView prefix = {}) const
    {
        appendCsvField(out, text(column), prefix);
    }
    virtual QString error() const = 0;
};

// Counts `rows` done and looks at a cancel every so many rows: false once cancelled.
bool stepProgress(WorkProgress *progress, qint64 rows);
// Writes the whole of `bytes`. A full disk first takes part of a write and reports no error;
// the write of the rest then fails with the file system's reason, which the operator sees.
bool writeAll(QIODevice *out, QByteArrayView bytes);

// The two writers: the header, then every row of `source` (`columns` of them each), with
// the count written in `rows`. False when the work stopped: cancelled, or an error of
// `source` or of `out`.
bool writeXml(Rows &source, int columns, const QSqlDatabase &db, QIODevice *out, WorkProgress *progress,
              qint64 *rows);
bool writeCsv(Rows &source, int columns, QIODevice *out, WorkProgress *progress, qint64 *rows);

} // namespace RecordExport
