#pragma once

#include <QList>
#include <QStringList>
#include <QVariant>

#include <memory>

// The rows a report runs over. A source may know only part of its rows at first (a list
// fetched in pieces): rowCount() is what it knows now, fetchTo() asks for more, and
// complete() says whether rowCount() is final. The report asks only for the rows of the
// pages it lays out.
class ReportData {
public:
    virtual ~ReportData() = default;

    virtual QStringList fieldNames() const = 0;
    virtual int rowCount() const = 0;
    virtual bool complete() const { return true; }
    // Makes rows up to `row` known where the source can; false when there is no such row.
    virtual bool fetchTo(int row) { return row < rowCount(); }
    virtual QVariant value(int row, int field) const = 0;
    // The row that fields outside the data band refer to; -1 for none.
    virtual int currentRow() const { return rowCount() > 0 ? 0 : -1; }
    // Rows `first` to `last` are about to be read for one page: a source may read them together.
    virtual void prefetch(int first, int last) { Q_UNUSED(first) Q_UNUSED(last) }
    // The rows as they are now, for a report prepared over them: a source whose rows may change
    // (a list sorted or read again) gives a fixed copy; nullptr: this source itself.
    virtual std::shared_ptr<ReportData> snapshot() const { return nullptr; }

    int fieldIndex(const QString &name) const;
};

// Rows held in memory.
class ReportTable : public ReportData {
public:
    explicit ReportTable(const QStringList &fields = {}) : m_fields(fields) {}

    void appendRow(const QVariantList &row) { m_rows.append(row); }
    void setCurrentRow(int row) { m_current = row; }

    QStringList fieldNames() const override { return m_fields; }
    int rowCount() const override { return int(m_rows.size()); }
    QVariant value(int row, int field) const override { return m_rows.value(row).value(field); }
    int currentRow() const override { return m_current < rowCount() ? m_current : -1; }

private:
    QStringList m_fields;
    QList<QVariantList> m_rows;
    int m_current = 0;
};
