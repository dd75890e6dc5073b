/*
 * Simulates the reader's half of the framed protocol. receive scans the host's bytes for one frame
 * and, when it is whole and its checksum holds, hands its body to handle, which answers by the
 * card's phase (Idle, then Found after a find, then Active after a select) and by any injected
 * fault. Answers then pass through shape, which leaves them as they are, garbles them or silences
 * them according to the line mode; counted faults run down through consume.
 */
#include "SimReader.h"

#include <QCryptographicHash>
#include <QStringList>

using namespace sdtframe;

SimCard SimCard::fromData(const QString &name, const QByteArray &data)
{
    SimCard c;
    c.name = name;
    c.data = data;
    // The management numbers come from a SHA-256 of the file's bytes, so the same file always
    // gives the same numbers; they take bytes 0-3, 4-11 and 12-27 of the 32.
    const QByteArray h = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    c.iin = h.mid(0, 4);
    c.sn = h.mid(4, 8);
    c.dn = h.mid(12, 16);
    return c;
}

QByteArray SimCard::encodeNewAddress(const QString &text)
{
    // Blank text gives an empty array, which means the card holds no newest address.
    if (text.trimmed().isEmpty())
        return {};
    QByteArray out;
    const QString t = text.left(kNewAddressSize / 2);
    for (int i = 0; i < kNewAddressSize / 2; ++i) {
        // Each UTF-16 unit goes out low byte first, padded with spaces to 35: "AB" gives 41 00 42
        // 00 followed by 33 pairs of 20 00, always 70 bytes.
        const char16_t u = i < t.size() ? t.at(i).unicode() : u' ';
        out.append(char(u & 0xFF));
        out.append(char(u >> 8));
    }
    return out;
}

void SimReader::place(const SimCard &card)
{
    m_card = card;
    m_hasCard = true;
    // A newly placed card starts Idle and must be found again.
    m_phase = Phase::Idle;
}

void SimReader::remove()
{
    m_hasCard = false;
    m_card = {};
    m_phase = Phase::Idle;
}

void SimReader::setFault(Fault fault, int count)
{
    // 0 withdraws the fault; a negative count is stored as it is and never runs down.
    if (count == 0)
        m_faults.erase(fault);
    else
        m_faults[fault] = count;
}

void SimReader::clearFaults()
{
    m_faults.clear();
    m_mode = LineMode::Normal;
}

bool SimReader::consume(Fault fault)
{
    auto it = m_faults.find(fault);
    if (it == m_faults.end())
        return false;
    // A counted fault fires count times and then vanishes: with 2, two calls return true and the
    // third false.
    if (it->second > 0 && --it->second == 0)
        m_faults.erase(it);
    return true;
}

SimReader::Reply SimReader::normal(std::uint8_t sw3, const QByteArray &data, unsigned rateAfter)
{
    Reply r;
    r.bytes = buildAnswer(sw3, reinterpret_cast<const std::uint8_t *>(data.constData()),
                          std::size_t(data.size()));
    r.rateAfter = rateAfter;
    return r;
}

// Applies the line mode to a well-formed reply.
SimReader::Reply SimReader::shape(Reply reply)
{
    if (m_mode == LineMode::Timeout)
        return Reply{true, {}, 0};
    if (m_mode == LineMode::Normal)
        return reply;
    Reply broken;
    Bytes &b = broken.bytes;
    auto noise = [this](std::size_t n, Bytes &out) {
        for (std::size_t i = 0; i < n; ++i) {
            m_noise = m_noise * 1664525u + 1013904223u;
            std::uint8_t v = std::uint8_t(m_noise >> 24);
            out.push_back(v == 0xAA ? 0x55 : v); // never the start of a preamble
        }
    };
    // The kind advances with every garbled reply, so five in a row show each kind once; only kinds
    // 0 and 3 keep anything of the real answer.
    switch (m_garbageKind++ % 5) {
    case 0: // wrong checksum
        b = reply.bytes;
        b.back() ^= 0x5A;
        break;
    case 1: // line noise
        noise(24, b);
        break;
    case 2: // a length beyond any answer
        b.assign(kPreamble, kPreamble + kPreambleSize);
        b.push_back(0xFF);
        b.push_back(0xFF);
        noise(8, b);
        break;
    case 3: // cut short
        b.assign(reply.bytes.begin(), reply.bytes.begin() + std::ptrdiff_t(kHeaderSize + 2));
        break;
    default: // a length too small to hold the status bytes
        b.assign(kPreamble, kPreamble + kPreambleSize);
        b.push_back(0x00);
        b.push_back(0x01);
        b.push_back(0x01);
        break;
    }
    return broken;
}

SimReader::Reply SimReader::frameError(std::uint8_t sw3)
{
    return shape(normal(sw3));
}

SimReader::Reply SimReader::handle(const std::uint8_t *body, std::size_t size)
{
    if (m_mode == LineMode::Timeout)
        return Reply{true, {}, 0}; // a silent reader hears nothing either: its state stays
    if (size < 2)
        return shape(normal(BadLength));
    const std::uint8_t cmd = body[0], param = body[1];
    const bool cardCommand = cmd == CardCommand || cmd == ReadCommand;
    // Only these command and parameter pairs are answered; holding the baud parameter to 0-4 also
    // bounds the kRates index below.
    const bool known = (cmd == SamCommand && param == 0xFF) || (cmd == 0x11 && param == 0xFF)
        || (cmd == 0x12 && param == 0xFF) || (cmd == CardCommand && (param == 1 || param == 2))
        || (cmd == ReadCommand && (param == 1 || param == 3 || param == 5))
        || (cmd == BaudCommand && param <= 4);
    if (!known)
        return shape(normal(BadCommand));

    // The security module fault is checked before any other, so while it lasts it masks select,
    // read and address faults and uses up its own count; baud commands never touch it.
    if ((cmd == SamCommand || cmd == 0x11 || cmd == 0x12 || cardCommand) && consume(Fault::Sam))
        return shape(normal(SamFailed));

    switch (cmd) {
    case SamCommand:
    case 0x11:
        return shape(normal(Ok));
    case 0x12:
        return shape(normal(Ok, QByteArray::fromHex("5A5649442D53494D0000000000000001")));
    case CardCommand:
        if (param == 1) {
            // A find works only from Idle: once found, further finds answer NoCard until the card
            // is placed again.
            if (!m_hasCard || m_phase != Phase::Idle)
                return shape(normal(NoCard));
            m_phase = Phase::Found;
            return shape(normal(CardFound, m_card.iin));
        }
        // By short-circuit, a counted select fault is spent only on a select that would otherwise
        // succeed.
        if (!m_hasCard || m_phase == Phase::Idle || consume(Fault::Select))
            return shape(normal(SelectFailed));
        m_phase = Phase::Active;
        return shape(normal(Ok, m_card.sn));
    case ReadCommand:
        // A read before a successful select fails here, before any read fault is spent.
        if (!m_hasCard || m_phase != Phase::Active)
            return shape(normal(ReadFailed));
        if (param == 1) {
            if (consume(Fault::Read))
                return shape(normal(ReadFailed));
            QByteArray data;
            // The two section sizes go first, high byte first: 256 gives 01 00 and 1024 gives 04
            // 00.
            data.append(char(SimCard::kTextSize >> 8)).append(char(SimCard::kTextSize & 0xFF));
            data.append(char(SimCard::kPhotoSize >> 8)).append(char(SimCard::kPhotoSize & 0xFF));
            data.append(m_card.data);
            return shape(normal(Ok, data));
        }
        if (param == 3) {
            // The fault is consumed first, so a counted newaddr fault is spent even on a card
            // without an address.
            if (consume(Fault::NewAddress) || m_card.newAddress.isEmpty())
                return shape(normal(NoContent));
            return shape(normal(Ok, m_card.newAddress));
        }
        return shape(normal(Ok, m_card.dn));
    case BaudCommand: {
        Reply r = shape(normal(Ok, {}, kRates[param]));
        if (m_mode == LineMode::Garbage)
            r.rateAfter = 0; // a garbled answer changes nothing
        return r;
    }
    }
    return shape(normal(BadCommand));
}

QString SimReader::describe() const
{
    QStringList parts;
    parts << QStringLiteral("rate=%1").arg(m_rate);
    parts << QStringLiteral("card=%1").arg(m_hasCard ? m_card.name : QStringLiteral("none"));
    QStringList faults;
    static const char *names[] = {"sam", "select", "read", "newaddr"};
    // The map orders faults as the enum does, and names follows that order: a read fault set for 2
    // shows as "readx2", an open-ended one as "read".
    for (const auto &[f, n] : m_faults)
        faults << (n < 0 ? QString::fromLatin1(names[int(f)])
                         : QStringLiteral("%1x%2").arg(QLatin1String(names[int(f)])).arg(n));
    if (m_mode == LineMode::Garbage)
        faults << QStringLiteral("garbage");
    if (m_mode == LineMode::Timeout)
        faults << QStringLiteral("timeout");
    parts << QStringLiteral("faults=%1").arg(faults.isEmpty() ? QStringLiteral("none") : faults.join(u','));
    return parts.join(u' ');
}

SimReader::Received SimReader::receive(const std::uint8_t *bytes, std::size_t size)
{
    using namespace sdtframe;
    constexpr std::size_t kMinHostLength = 3, kMaxHostLength = 3 + 256;
    const Scan s = scan(bytes, size, kMinHostLength, kMaxHostLength);
    Received r;
    r.consumed = s.skip;
    switch (s.kind) {
    case Scan::Garbage:
        break;
    case Scan::Incomplete:
        r.incomplete = true;
        break;
    case Scan::BadLength:
        // Only the preamble is dropped, so the next scan starts inside the claimed frame and can
        // find a real one there.
        r.consumed += kPreambleSize;
        r.reply = frameError(BadLength);
        break;
    case Scan::BadChecksum:
        r.consumed += s.size;
        r.reply = frameError(BadChecksum);
        break;
    case Scan::Complete:
        r.complete = true;
        // Decided from the raw body before handle runs, so a find is counted even when its reply
        // is silent or a fault.
        r.findsCard = s.bodySize >= 2 && bytes[s.bodyOffset] == CardCommand && bytes[s.bodyOffset + 1] == 1;
        r.reply = handle(bytes + s.bodyOffset, s.bodySize);
        r.consumed += s.size;
        break;
    }
    r.consumed = std::min(r.consumed, size);
    return r;
}
