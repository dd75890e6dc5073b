#pragma once

#include "ReportData.h"

#include "HolderListModel.h"

#include <QHash>
#include <QPointer>

#include <functional>

// The records window's holder list as rows of a report, in the list's order and narrowing.
// Fields: the card columns of citizen by their names, CheckTime (the holder's latest
// verification time) and Photo (the stored photo's bytes), read for a row only when a page
// shows them, and the other kinds' columns CardType, EnglishName, CountryCode, PassNumber and
// IssueCount (empty for a resident card).
//
// A report prepared over it reads a snapshot: the keys of the list's rows, in order, and the
// current row, taken at preparation; pages read those holders by key from the connection the
// list read then, so a sort, a search or a read stored meanwhile changes no page.
class ReportPreviewData : public ReportData {
public:
    // `currentRow` names the row that fields outside the data band show.
    ReportPreviewData(HolderListModel *holders, std::function<int()> currentRow);

    QStringList fieldNames() const override;
    int rowCount() const override;
    QVariant value(int row, int field) const override;
    int currentRow() const override;
    // Reads the latest verification times of a page's rows in one statement.
    void prefetch(int first, int last) override;
    std::shared_ptr<ReportData> snapshot() const override;

private:
    const Holder &holderAt(int row) const;

    QPointer<HolderListModel> m_holders;
    std::function<int()> m_currentRow;
    mutable int m_cachedRow = -1;
    mutable Holder m_cached;
    QHash<int, QString> m_pageTimes; // row -> latest time, for the page being laid out
};
