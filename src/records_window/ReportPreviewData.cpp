#include "ReportPreviewData.h"

#include "CardDatabase.h"

#include <QSqlQuery>

namespace {

enum Field {
    IdNumber, Name, Sex, Folk, BirthDay, Address, NewAddress, IssueOrgan, ValidFrom, ValidTo, CheckTime, Photo,
    CardType, EnglishName, CountryCode, PassNumber, IssueCount
};

} // namespace

ReportPreviewData::ReportPreviewData(HolderListModel *holders, std::function<int()> currentRow)
    : m_holders(holders), m_currentRow(std::move(currentRow))
{
}

QStringList ReportPreviewData::fieldNames() const
{
    return {QStringLiteral("IDCardNum"), QStringLiteral("Name"), QStringLiteral("sex"), QStringLiteral("Folk"),
            QStringLiteral("BirthDay"), QStringLiteral("Address"), QStringLiteral("NewAddress"),
            QStringLiteral("IssueOrgan"), QStringLiteral("AvailabilityBegin"), QStringLiteral("AvailabilityEnd"),
            QStringLiteral("CheckTime"), QStringLiteral("Photo"), QStringLiteral("CardType"),
            QStringLiteral("EnglishName"), QStringLiteral("CountryCode"), QStringLiteral("PassNumber"),
            QStringLiteral("IssueCount")};
}

int ReportPreviewData::rowCount() const
{
    return m_holders ? m_holders->rowCount() : 0;
}

int ReportPreviewData::currentRow() const
{
    const int row = m_currentRow ? m_currentRow() : -1;
    return row >= 0 && row < rowCount() ? row : -1;
}

void ReportPreviewData::prefetch(int first, int last)
{
    m_pageTimes.clear();
    if (!m_holders || first < 0 || last < first)
        return;
    QHash<QString, int> rowOf; // ID numbers compare without case, as the column does
    for (int row = first; row <= last && row < rowCount(); ++row) {
        const Holder &h = holderAt(row);
        if (h.valid) {
            rowOf.insert(h.idNumber.toUpper(), row);
            m_pageTimes.insert(row, QString()); // no time unless one is found
        }
    }
    if (rowOf.isEmpty())
        return;
    QSqlQuery q(m_holders->database());
    QStringList marks(rowOf.size(), QStringLiteral("?"));
    q.prepare(QStringLiteral("SELECT IDCardNum, MAX(CardTime) FROM CardTime WHERE IDCardNum IN (%1) GROUP BY IDCardNum")
                  .arg(marks.join(QLatin1Char(','))));
    for (auto it = rowOf.cbegin(); it != rowOf.cend(); ++it)
        q.addBindValue(m_holders->holder(it.value()).idNumber);
    if (!q.exec()) {
        m_pageTimes.clear(); // each row asks for itself then
        return;
    }
    while (q.next())
        m_pageTimes.insert(rowOf.value(q.value(0).toString().toUpper(), -1), q.value(1).toString());
    m_pageTimes.remove(-1);
}

const Holder &ReportPreviewData::holderAt(int row) const
{
    // the fields of one row are asked for one after the other
    if (row != m_cachedRow) {
        m_cached = m_holders ? m_holders->holder(row) : Holder();
        m_cachedRow = row;
    }
    return m_cached;
}

QVariant ReportPreviewData::value(int row, int field) const
{
    if (!m_holders || row < 0 || row >= rowCount())
        return {};
    const Holder &h = holderAt(row);
    if (!h.valid)
        return {};
    switch (field) {
    case IdNumber:
        return h.idNumber;
    case Name:
        return h.name;
    case Sex:
        return h.sex;
    case Folk:
        return h.folk;
    case BirthDay:
        return h.birthDay;
    case Address:
        return h.address;
    case NewAddress:
        return h.newAddress;
    case IssueOrgan:
        return h.issueOrgan;
    case ValidFrom:
        return h.availabilityBegin;
    case ValidTo:
        return h.availabilityEnd;
    case CheckTime: {
        if (m_pageTimes.contains(row))
            return m_pageTimes.value(row);
        QSqlQuery q(m_holders->database());
        q.prepare(QStringLiteral("SELECT MAX(CardTime) FROM CardTime WHERE IDCardNum = ?"));
        q.addBindValue(h.idNumber);
        return q.exec() && q.next() ? q.value(0).toString() : QString();
    }
    case Photo:
        return readHolderPhoto(m_holders->database(), h.idNumber);
    case CardType:
        return h.cardType;
    case EnglishName:
        return h.englishName;
    case CountryCode:
        return h.countryCode;
    case PassNumber:
        return h.passNumber;
    case IssueCount:
        return h.issueCount;
    default:
        return {};
    }
}
