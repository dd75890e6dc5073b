#pragma once

#include <QString>
#include <QVariantList>

#include <optional>

// What the operator searches for: every criterion that is set must hold. A value
// is compared whole and exactly as stored; it only ever reaches the database as
// a bound value, never inside a statement's text.
struct RecordFilter {
    std::optional<QString> name;     // citizen.Name
    std::optional<QString> sex;      // citizen.sex
    std::optional<QString> folk;     // citizen.Folk
    std::optional<QString> birthDay; // citizen.BirthDay, "yyyy-MM-dd"
    std::optional<QString> address;  // citizen.Address
    std::optional<QString> idNumber; // citizen.IDCardNum, compared without case
    // The kind of card: "" a resident card, "I" a foreigner's permanent residence card, "J" a
    // residence permit (citizen.CardType, null for a resident card).
    std::optional<QString> cardType;
    std::optional<QString> englishName; // citizen.EnglishName (null counts as empty)
    // Verification-time range, both ends included, "yyyy-MM-dd HH:mm:ss". It is
    // in force only with both ends set: holders need a time in the range, and a
    // holder's list of times keeps only those.
    std::optional<QString> timeFrom;
    std::optional<QString> timeTo;

    bool hasTimeRange() const { return timeFrom.has_value() && timeTo.has_value(); }
    bool isEmpty() const
    {
        return !name && !sex && !folk && !birthDay && !address && !idNumber && !cardType && !englishName
            && !hasTimeRange();
    }
    bool operator==(const RecordFilter &) const = default;

    // Conditions for a statement: `where` joins them with AND (no "WHERE"
    // keyword; empty when there are none) with one "?" per entry of `values`,
    // in order.
    struct Sql {
        QString where;
        QVariantList values;
        bool isEmpty() const { return where.isEmpty(); }
        // " WHERE ..." or nothing.
        QString whereClause() const
        {
            return where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where;
        }
    };

    // The holder conditions over rows of `holderTable`, whose columns carry the
    // names of citizen: "citizen" for the holder list, "SeekOut" for the export's
    // view. The time range comes first, then name, sex, nationality, birth date,
    // address, ID number, kind of card and English name.
    Sql holderConditions(const QString &holderTable = QStringLiteral("citizen")) const
    {
        Sql sql;
        auto add = [&sql](const QString &condition, const QVariant &value) {
            if (!sql.where.isEmpty())
                sql.where += QStringLiteral(" AND ");
            sql.where += condition;
            sql.values << value;
        };
        const QString t = holderTable + QLatin1Char('.');
        if (hasTimeRange()) {
            sql.where = t + QStringLiteral("IDCardNum IN (SELECT IDCardNum FROM CardTime"
                                           " WHERE CardTime >= ? AND CardTime <= ?)");
            sql.values << *timeFrom << *timeTo;
        }
        if (name)
            add(t + QStringLiteral("Name = ?"), *name);
        if (sex)
            add(t + QStringLiteral("sex = ?"), *sex);
        if (folk)
            add(t + QStringLiteral("Folk = ?"), *folk);
        if (birthDay)
            add(t + QStringLiteral("BirthDay = ?"), *birthDay);
        if (address)
            add(t + QStringLiteral("Address = ?"), *address);
        // Bound upper-cased: the shared store keeps numbers so, the file compares without case.
        if (idNumber)
            add(t + QStringLiteral("IDCardNum = ?"), idNumber->toUpper());
        // The export's view has no columns of the other kinds; its rows are found through citizen.
        auto kindColumn = [&](const char *column) {
            const QString value = QStringLiteral("COALESCE(citizen.%1, '') = ?").arg(QLatin1String(column));
            return holderTable == QLatin1String("citizen")
                ? value
                : t + QStringLiteral("IDCardNum IN (SELECT citizen.IDCardNum FROM citizen WHERE ") + value + QLatin1Char(')');
        };
        // An empty value is bound as empty text: a null one would match nothing.
        auto notNull = [](const QString &v) { return v.isNull() ? QStringLiteral("") : v; };
        if (cardType)
            add(kindColumn("CardType"), notNull(*cardType));
        if (englishName)
            add(kindColumn("EnglishName"), notNull(*englishName));
        return sql;
    }

    // The conditions on rows of CardTime (named `timeTable`): the time range, or
    // nothing. The holder's own ID number is the caller's condition.
    Sql timeConditions(const QString &timeTable = QStringLiteral("CardTime")) const
    {
        Sql sql;
        if (hasTimeRange()) {
            sql.where = timeTable + QStringLiteral(".CardTime >= ? AND ") + timeTable
                + QStringLiteral(".CardTime <= ?");
            sql.values << *timeFrom << *timeTo;
        }
        return sql;
    }

    // The holder conditions for the export's view SeekOut.
    Sql seekOutConditions() const { return holderConditions(QStringLiteral("SeekOut")); }
};
