#include "SdtFrame.h"

#include <algorithm>
#include <cstring>

#include <termios.h>

namespace sdtframe {

int rateIndex(unsigned rate)
{
    for (int i = 0; i < 5; ++i)
        if (kRates[i] == rate)
            return i;
    return -1;
}

unsigned termiosSpeed(unsigned rate)
{
    switch (rate) {
    case 115200: return B115200;
    case 57600: return B57600;
    case 38400: return B38400;
    case 19200: return B19200;
    case 9600: return B9600;
    }
    return B0;
}

std::uint8_t checksum(const std::uint8_t *p, std::size_t n)
{
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < n; ++i)
        x ^= p[i];
    return x;
}

static Bytes frame(const std::uint8_t *body, std::size_t bodySize)
{
    const std::size_t length = bodySize + 1;
    Bytes out(kPreamble, kPreamble + kPreambleSize);
    out.push_back(std::uint8_t(length >> 8));
    out.push_back(std::uint8_t(length & 0xFF));
    out.insert(out.end(), body, body + bodySize);
    out.push_back(checksum(out.data() + kPreambleSize, out.size() - kPreambleSize));
    return out;
}

Bytes buildCommand(std::uint8_t cmd, std::uint8_t param, const std::uint8_t *data, std::size_t n)
{
    Bytes body{cmd, param};
    if (data && n)
        body.insert(body.end(), data, data + n);
    return frame(body.data(), body.size());
}

Bytes buildAnswer(std::uint8_t sw3, const std::uint8_t *data, std::size_t n, std::uint8_t sw1,
                  std::uint8_t sw2)
{
    Bytes body{sw1, sw2, sw3};
    if (data && n)
        body.insert(body.end(), data, data + n);
    return frame(body.data(), body.size());
}

Scan scan(const std::uint8_t *buf, std::size_t n, std::size_t minLength, std::size_t maxLength)
{
    Scan s;
    // Find the first position where the preamble starts (or could start, at the buffer's end).
    std::size_t start = 0;
    for (; start < n; ++start) {
        const std::size_t avail = std::min(kPreambleSize, n - start);
        if (std::memcmp(buf + start, kPreamble, avail) == 0)
            break;
    }
    s.skip = start;
    if (start == n) {
        s.kind = Scan::Garbage;
        return s;
    }
    if (n - start < kHeaderSize) {
        s.kind = Scan::Incomplete;
        return s;
    }
    s.length = (std::size_t(buf[start + 5]) << 8) | buf[start + 6];
    if (s.length < minLength || s.length > maxLength) {
        s.kind = Scan::BadLength;
        return s;
    }
    if (n - start < kHeaderSize + s.length) {
        s.kind = Scan::Incomplete;
        return s;
    }
    s.size = kHeaderSize + s.length;
    s.bodyOffset = start + kHeaderSize;
    s.bodySize = s.length - 1;
    const std::uint8_t sum = checksum(buf + start + kPreambleSize, 2 + s.bodySize);
    s.kind = sum == buf[start + s.size - 1] ? Scan::Complete : Scan::BadChecksum;
    return s;
}

} // namespace sdtframe
