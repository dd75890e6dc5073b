/*
 * Stands in for the reader library in tests. Each override logs a short text such as "sam 1001"
 * through call(), then returns a code from public fields that the test sets directly or through
 * configure(). Status and reset codes come from queues that fall back to 1 once empty, so a port
 * answers only as often as scripted. call() runs the onCall hook, logs the text, records the
 * ifOpen flag and throws for any text listed in throwing, so a call that throws still shows in the
 * log.
 */
#pragma once

// A scripted reader library that records every call.

#include "ReaderLibrary.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

class FakeLibrary final : public ReaderLibrary {
public:
    // Every call text in order, including calls that then throw.
    QStringList log;
    // The ifOpen argument of each call that takes one; calls without it pass -1 to call() and are
    // left out.
    QList<int> ifOpenSeen;

    // Search behaviour per port, from a text such as
    //   "1001=open:60,60 1003=open:144,144 1002=throw 1004=open:throw 1005=open:60,60:closethrow"
    // A port not named does not open (1). "open" alone answers both status calls with 1.
    void configure(const QString &spec)
    {
        // Items are split on spaces and each has the form port=kind:status codes:close option;
        // "1001=open:60,60:closethrow" gives openCodes[1001]=144, samCodes[1001]={60,60} and a
        // throwing "close 1001".
        for (const QString &item : spec.split(u' ', Qt::SkipEmptyParts)) {
            const QString port = item.section(u'=', 0, 0);
            const QStringList parts = item.section(u'=', 1).split(u':');
            const int p = port.toInt();
            // A port whose kind is throw throws from OpenPort and gets no other entries.
            if (parts.value(0) == u"throw") {
                throwing << QStringLiteral("open %1").arg(p);
                continue;
            }
            // Any kind other than throw makes the port open, whatever the word is.
            openCodes[p] = 144;
            if (parts.value(1) == u"throw")
                throwing << QStringLiteral("sam %1").arg(p);
            else
                for (const QString &c : parts.value(1).split(u',', Qt::SkipEmptyParts))
                    samCodes[p] << c.toInt();
            if (parts.value(2) == u"closethrow")
                throwing << QStringLiteral("close %1").arg(p);
        }
    }

    // Ports absent here answer OpenPort with 1.
    QMap<int, int> openCodes;
    QMap<int, QList<int>> samCodes; // consumed in turn; 1 when used up
    QList<int> resetCodes;          // consumed in turn; 1 when used up
    QSet<QString> throwing;
    int closeCode = 144;
    int findCode = 128, selectCode = 144, baseCode = 144, newAddressCode = 144, manageCode = 144;
    QByteArray text = pattern(256, 3), photo = pattern(1024, 7), newAddress = pattern(70, 11),
               manage = pattern(28, 13);
    unsigned textLength = 256, photoLength = 1024, newAddressLength = 70;
    int getBaudCode = 144, setBaudCode = 144;
    unsigned baud = 115200;
    // Runs at the start of every call, on the caller's thread (a test holds a call there).
    std::function<void(const QString &call)> onCall;

    // Byte i is (i*step+1) mod 256, so pattern(4,3) is 1,4,7,10; the different steps keep each
    // payload apart when a test compares buffers.
    static QByteArray pattern(int n, int step)
    {
        QByteArray b(n, '\0');
        for (int i = 0; i < n; ++i)
            b[i] = char((i * step + 1) & 0xFF);
        return b;
    }

    int OpenPort(int port) override
    {
        call(QStringLiteral("open %1").arg(port));
        return openCodes.value(port, 1);
    }
    int ClosePort(int port) override
    {
        call(QStringLiteral("close %1").arg(port));
        return closeCode;
    }
    int GetSAMStatus(int port, int ifOpen) override
    {
        call(QStringLiteral("sam %1").arg(port), ifOpen);
        // operator[] adds an empty queue for an unscripted port, which then answers 1.
        auto &q = samCodes[port];
        return q.isEmpty() ? 1 : q.takeFirst();
    }
    int ResetSAM(int port, int ifOpen) override
    {
        call(QStringLiteral("reset %1").arg(port), ifOpen);
        return resetCodes.isEmpty() ? 1 : resetCodes.takeFirst();
    }
    int StartFindIDCard(int port, unsigned char *buf, int ifOpen) override
    {
        call(QStringLiteral("find %1").arg(port), ifOpen);
        std::memcpy(buf, "\x01\x02\x03\x04", 4);
        return findCode;
    }
    int SelectIDCard(int port, unsigned char *, int ifOpen) override
    {
        call(QStringLiteral("select %1").arg(port), ifOpen);
        return selectCode;
    }
    int ReadBaseMsg(int port, unsigned char *t, unsigned int *tl, unsigned char *p, unsigned int *pl,
                    int ifOpen) override
    {
        call(QStringLiteral("base %1").arg(port), ifOpen);
        // Copies at most 2048 bytes of each payload, independent of the lengths reported below, so
        // tests can report lengths that do not match the data.
        std::memcpy(t, text.constData(), std::min<size_t>(size_t(text.size()), 2048));
        std::memcpy(p, photo.constData(), std::min<size_t>(size_t(photo.size()), 2048));
        *tl = textLength;
        *pl = photoLength;
        return baseCode;
    }
    int ReadNewAppMsg(int port, unsigned char *buf, unsigned int *len, int ifOpen) override
    {
        call(QStringLiteral("newaddr %1").arg(port), ifOpen);
        std::memcpy(buf, newAddress.constData(), std::min<size_t>(size_t(newAddress.size()), 2048));
        *len = newAddressLength;
        return newAddressCode;
    }
    int ReadMngInfo(int port, unsigned char *buf, int ifOpen) override
    {
        call(QStringLiteral("mng %1").arg(port), ifOpen);
        // Always writes exactly 28 bytes, the size manage is built with.
        std::memcpy(buf, manage.constData(), 28);
        return manageCode;
    }
    int GetCOMBaud(int port, unsigned int *b) override
    {
        call(QStringLiteral("getbaud %1").arg(port));
        *b = baud;
        return getBaudCode;
    }
    int SetCOMBaud(int port, unsigned int cur, unsigned int next) override
    {
        call(QStringLiteral("setbaud %1 %2 %3").arg(port).arg(cur).arg(next));
        return setBaudCode;
    }

private:
    void call(const QString &what, int ifOpen = -1)
    {
        // The hook runs before logging, so a test can block or inspect a call before it is
        // recorded.
        if (onCall)
            onCall(what);
        log << what;
        if (ifOpen != -1)
            ifOpenSeen << ifOpen;
        // The throw comes after logging, which is why expected logs contain the call that failed.
        if (throwing.contains(what))
            throw std::runtime_error(what.toStdString());
    }
};
