#pragma once

// Far jumps of the holder list against the plain statement: each row from a list read afresh
// (no window at hand, so the jump counts off or goes by positions), then the rows next to it, in
// its window and the windows beside it.

#include "HolderListModel.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QTest>

inline void compareFarJumps(HolderListModel &m, QSqlDatabase db, const QString &orderBy, const char *when)
{
    m.reload();
    QSqlQuery all(db);
    QVERIFY(all.exec(QStringLiteral("SELECT IDCardNum FROM citizen") + orderBy));
    QStringList expected;
    while (all.next())
        expected << all.value(0).toString();
    QCOMPARE(m.rowCount(), expected.size());
    const int n = int(expected.size());
    for (int p : {0, 1, 63, 64, 127, 128, 129, n / 3, n / 2, n / 2 + 1, n - 200, n - 129, n - 128, n - 2, n - 1}) {
        if (p < 0 || p >= n)
            continue;
        m.reload();
        QVERIFY2(m.holder(p).idNumber == expected.at(p), qPrintable(QStringLiteral("%1, row %2").arg(when).arg(p)));
        for (int r : {p - 1, p + 1, p - (p % 128), p - (p % 128) + 127})
            if (r >= 0 && r < n)
                QVERIFY2(m.holder(r).idNumber == expected.at(r),
                         qPrintable(QStringLiteral("%1, row %2 after %3").arg(when).arg(r).arg(p)));
    }
    QVERIFY2(m.lastError().isEmpty(), qPrintable(m.lastError()));
}
