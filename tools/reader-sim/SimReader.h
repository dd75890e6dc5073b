#pragma once

// The reader side of the protocol: a card slot, the security module and injected faults.

#include "SdtFrame.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

struct SimCard {
    QString name;          // shown by the console
    QByteArray data;       // 256 text bytes, then 1024 photo bytes
    QByteArray newAddress; // 70 bytes (35 UCS-2 LE characters), or empty: the card holds none
    QByteArray iin, sn, dn; // management information: 4, 8 and 16 bytes

    static constexpr int kFileSize = 1280;
    static constexpr int kTextSize = 256;
    static constexpr int kPhotoSize = 1024;
    static constexpr int kNewAddressSize = 70;

    // A card from the bytes of a ".id2" file; the management numbers follow from its data.
    static SimCard fromData(const QString &name, const QByteArray &data);
    // 35 UCS-2 LE characters, space-padded; empty text gives no newest address.
    static QByteArray encodeNewAddress(const QString &text);
};

class SimReader {
public:
    enum class Fault { Sam, Select, Read, NewAddress };
    enum class LineMode { Normal, Garbage, Timeout };

    struct Reply {
        bool silent = false;
        sdtframe::Bytes bytes;
        unsigned rateAfter = 0; // switch to this rate once the reply is out
    };

    explicit SimReader(unsigned rate = 115200) : m_rate(rate) {}

    void place(const SimCard &card);
    void remove();
    const SimCard *card() const { return m_hasCard ? &m_card : nullptr; }

    // count < 0: until cleared; otherwise the next `count` answers it decides.
    void setFault(Fault fault, int count = -1);
    void setLineMode(LineMode mode) { m_mode = mode; }
    LineMode lineMode() const { return m_mode; }
    void clearFaults();

    unsigned rate() const { return m_rate; }
    void setRate(unsigned rate) { m_rate = rate; }

    // The reply to one host frame body (command, parameter, data).
    Reply handle(const std::uint8_t *body, std::size_t size);
    // The reply to a host frame that failed its checks (SW3 10 or 11).
    Reply frameError(std::uint8_t sw3);

    // The first host frame in what the host has sent: its reply, if it gets one, and how many
    // leading bytes are done with. A frame still arriving leaves only the noise before it done.
    struct Received {
        std::optional<Reply> reply;
        std::size_t consumed = 0;
        bool incomplete = false;
        bool complete = false;   // a whole frame with a good checksum
        bool findsCard = false;  // ... asking for a card
    };
    Received receive(const std::uint8_t *bytes, std::size_t size);

    QString describe() const;

private:
    enum class Phase { Idle, Found, Active };
    bool consume(Fault fault);
    Reply normal(std::uint8_t sw3, const QByteArray &data = {}, unsigned rateAfter = 0);
    Reply shape(Reply reply);

    SimCard m_card;
    bool m_hasCard = false;
    Phase m_phase = Phase::Idle;
    std::map<Fault, int> m_faults;
    LineMode m_mode = LineMode::Normal;
    unsigned m_rate;
    unsigned m_garbageKind = 0;
    std::uint32_t m_noise = 0x2545F491u;
};
