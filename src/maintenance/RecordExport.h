#pragma once

#include "RecordFilter.h"

#include <QDate>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

class WorkProgress;

// Exporting the stored holders, all of them or those of the current search, each with
// the time of its latest verification: as the XML persistence format of ADO recordsets or
// as comma-separated text in code page 936.
namespace RecordExport {

enum class Format { Xml, Csv };
// The usual file has the resident card's eleven columns, whatever kinds of card the rows
// hold; the wider one adds the five fields of the other kinds after them.
enum class Columns { Resident, AllKinds };

// The save dialog's title, types and proposed name. The types: XML and CSV with the usual
// columns (CSV preselected), then the same two with the other kinds' fields.
QString dialogTitle();
QString xmlFilter();
QString csvFilter();
QString xmlAllKindsFilter();
QString csvAllKindsFilter();
QStringList dialogFilters();
constexpr int kPreselectedFilter = 1;
// What the type at `index` of dialogFilters() writes.
struct FileType {
    Format format = Format::Csv;
    Columns columns = Columns::Resident;
};
FileType fileType(int index);
QString proposedName(const QDate &today); // "ID" + yymmdd
QString overwriteQuestion();

// The path written: the chosen file name upper-cased (folders keep their case), with
// ".XML" or ".CSV" appended unless the name already holds it.
QString targetPath(const QString &chosen, Format format);

// The export statement over SeekOut (the holders with their latest verification time),
// narrowed by the search when it has conditions. Without `cardKindColumns` (a database
// of an older build) the columns of the other kinds of card are null. On PostgreSQL the
// order is asked of the outer statement: the server keeps no order of a subquery's rows.
QString statement(const RecordFilter::Sql &conditions, Columns columns = Columns::Resident,
                  bool cardKindColumns = true, bool postgresql = false);

struct Result {
    enum Status { Done, Cancelled, Failed } status = Failed;
    qint64 rows = 0;
    QString error; // the engine's or file system's words
};

// Runs the export statement on `db` and writes the file at `path` whole or not at all:
// into a new file beside it, which replaces the old one (if any) only when complete.
// Cancelled or failed, an old file stays untouched and nothing else is left behind.
// `progress` (may be null) counts rows against the holder count.
Result exportRecords(QSqlDatabase db, const RecordFilter &filter, Format format, const QString &path,
                     WorkProgress *progress = nullptr, Columns columns = Columns::Resident);

// One CSV field: quoted, inner quotes doubled, when it holds a comma, a double quote or
// a line break; otherwise as it is.
QString csvField(const QString &value);
// Code page 936, and GB18030 (the same bytes wherever code page 936 has the character)
// for a character it cannot hold, so that nothing is lost.
QByteArray encodeText(QStringView text);

} // namespace RecordExport
