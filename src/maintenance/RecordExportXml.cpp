// The XML file: the persistence format of ADO recordsets, a schema and then one row
// element a holder.
#include "RecordExportFormats.h"

#include "SqlDialect.h"

#include <QHash>
#include <QIODevice>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QVariant>
#include <QXmlStreamWriter>

namespace RecordExport {
namespace {

const QString kSchemaNs = QStringLiteral("uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882");
const QString kTypeNs = QStringLiteral("uuid:C2F41010-65B3-11d1-A29F-00AA00C14882");
const QString kRowsetNs = QStringLiteral("urn:schemas-microsoft-com:rowset");
const QString kRowNs = QStringLiteral("#RowsetSchema");

// The declared widths of citizen's text columns ("VARCHAR(36)"), by lower-cased name. The
// shared store's columns carry no width: the usual widths stand, as an SQLite file gives them.
QHash<QString, int> declaredLengths(const QSqlDatabase &db)
{
    QHash<QString, int> lengths;
    if (SqlDialect::isPostgreSql(db))
        return lengths;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA table_info(citizen)")))
        return lengths;
    // Column 2 of table_info is the declared type and column 1 the name. "VARCHAR(36)" stores the
    // name with 36; a type without a parenthesized number stores nothing.
    static const QRegularExpression width(QStringLiteral("\\((\\d+)\\)"));
    while (q.next()) {
        const auto m = width.match(q.value(2).toString());
        if (m.hasMatch())
            lengths.insert(q.value(1).toString().toLower(), m.captured(1).toInt());
    }
    return lengths;
}

// XML 1.0 cannot carry most control characters, not even escaped; they become U+FFFD.
QString xmlSafe(QString text)
{
    for (QChar &c : text) {
        const char16_t u = c.unicode();
        // Tab, LF and CR stay; the other C0 controls and U+FFFE/U+FFFF become U+FFFD. The string
        // is taken by value, so the caller's text is not changed.
        if ((u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || u == 0xFFFE || u == 0xFFFF)
            c = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

} // namespace

bool writeXml(Rows &source, int columns, const QSqlDatabase &db, QIODevice *out, WorkProgress *progress,
              qint64 *rows)
{
    const QHash<QString, int> lengths = declaredLengths(db);
    // The text is gathered in memory and written in large pieces (see writeAll); the
    // writer appends to a string, which costs less per attribute than a device.
    QString text;
    // The writer only appends to text, so clearing it after each write loses nothing. Any mark
    // still pending for the open row comes with the writer's next call.
    auto drain = [&text, out] {
        const bool ok = writeAll(out, text.toUtf8());
        text.clear();
        return ok;
    };
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    // In QXmlStreamWriter a negative indent means that many tabs, so each nested element starts on
    // its own line, one tab deeper.
    xml.setAutoFormattingIndent(-1);
    // The prefixes are declared on the root: s for the schema, dt for data types, rs for rowset
    // attributes, z for the row elements.
    xml.writeStartElement(QStringLiteral("xml"));
    xml.writeNamespace(kSchemaNs, QStringLiteral("s"));
    xml.writeNamespace(kTypeNs, QStringLiteral("dt"));
    xml.writeNamespace(kRowsetNs, QStringLiteral("rs"));
    xml.writeNamespace(kRowNs, QStringLiteral("z"));

    xml.writeStartElement(kSchemaNs, QStringLiteral("Schema"));
    xml.writeAttribute(QStringLiteral("id"), QStringLiteral("RowsetSchema"));
    xml.writeStartElement(kSchemaNs, QStringLiteral("ElementType"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("row"));
    xml.writeAttribute(QStringLiteral("content"), QStringLiteral("eltOnly"));
    for (int i = 0; i < columns; ++i) {
        const Column &c = kColumns[size_t(i)];
        const QString name = QLatin1String(c.name);
        xml.writeStartElement(kSchemaNs, QStringLiteral("AttributeType"));
        xml.writeAttribute(QStringLiteral("name"), name);
        // rs:number counts from 1, so column i of kColumns is number i + 1. basetable and
        // basecolumn are given only for columns read from a table, so CheckTime has neither.
        xml.writeAttribute(kRowsetNs, QStringLiteral("number"), QString::number(i + 1));
        xml.writeAttribute(kRowsetNs, QStringLiteral("nullable"), QStringLiteral("true"));
        xml.writeAttribute(kRowsetNs, QStringLiteral("writeunknown"), QStringLiteral("true"));
        if (c.baseTable) {
            xml.writeAttribute(kRowsetNs, QStringLiteral("basetable"), QLatin1String(c.baseTable));
            xml.writeAttribute(kRowsetNs, QStringLiteral("basecolumn"), name);
        }
        xml.writeEmptyElement(kSchemaNs, QStringLiteral("datatype"));
        if (i == kCheckTime) {
            xml.writeAttribute(kTypeNs, QStringLiteral("type"), QStringLiteral("dateTime"));
            xml.writeAttribute(kRowsetNs, QStringLiteral("dbtype"), QStringLiteral("variantdate"));
            xml.writeAttribute(kTypeNs, QStringLiteral("maxLength"), QStringLiteral("16"));
            xml.writeAttribute(kRowsetNs, QStringLiteral("fixedlength"), QStringLiteral("true"));
        } else {
            xml.writeAttribute(kTypeNs, QStringLiteral("type"), QStringLiteral("string"));
            // The width comes from the database's declaration when there is one, else from the
            // column's default; for example, Name without a declared width gets 30.
            xml.writeAttribute(kTypeNs, QStringLiteral("maxLength"),
                               QString::number(lengths.value(name.toLower(), c.defaultLength)));
        }
        xml.writeEndElement(); // AttributeType
    }
    xml.writeEmptyElement(kSchemaNs, QStringLiteral("extends"));
    xml.writeAttribute(QStringLiteral("type"), QStringLiteral("rs:rowbase"));
    xml.writeEndElement(); // ElementType
    xml.writeEndElement(); // Schema

    xml.writeStartElement(kRowsetNs, QStringLiteral("data"));
    const QString row = QStringLiteral("row");
    // The names of all sixteen columns are made once, not per row and attribute, even when only
    // eleven are written.
    std::array<QString, kColumns.size()> names;
    for (size_t i = 0; i < kColumns.size(); ++i)
        names[i] = QLatin1String(kColumns[i].name);
    qint64 count = 0;
    bool going = true;
    while (going && source.next()) {
        xml.writeEmptyElement(kRowNs, row);
        for (int i = 0; i < columns; ++i) {
            // A null column is left out of the row element rather than written empty.
            if (source.isNull(i))
                continue;
            QString value = xmlSafe(source.text(i));
            // The space at index 10 of "yyyy-MM-dd hh:mm:ss" becomes 'T'. A value of ten
            // characters or fewer, or one without a space there, is written as it is.
            if (i == kCheckTime && value.size() > 10 && value.at(10) == QLatin1Char(' '))
                value[10] = QLatin1Char('T');
            xml.writeAttribute(names[size_t(i)], value);
        }
        ++count;
        // Drained once past 32K characters. A failed write, a writer error or a cancel ends the
        // loop.
        if (text.size() > (1 << 15))
            going = drain();
        going = going && !xml.hasError() && stepProgress(progress, count);
    }
    *rows = count;
    // On a stop the elements stay unclosed and the text not yet drained is dropped; *rows still
    // holds the rows read.
    if (!going || !source.error().isEmpty())
        return false;
    xml.writeEndElement(); // data
    xml.writeEndElement(); // xml
    // The final newline ends the file, and the last drain writes what remains.
    xml.writeCharacters(QStringLiteral("\n"));
    return !xml.hasError() && drain();
}

} // namespace RecordExport
