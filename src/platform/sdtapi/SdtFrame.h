#pragma once

// Frames of the reader's serial protocol, shared by the reader library and the simulator.
//   preamble AA AA AA 96 69 | length (2, high first) | body | checksum
// The length counts the body and the checksum; the checksum is the XOR of the two length
// bytes and the body. Host frames carry command, parameter and data in the body; reader
// frames carry SW1, SW2, SW3 and data.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdtframe {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kPreamble[5] = {0xAA, 0xAA, 0xAA, 0x96, 0x69};
inline constexpr std::size_t kPreambleSize = 5;
inline constexpr std::size_t kHeaderSize = 7; // preamble and length

// Reader status bytes (SW3).
enum Status : std::uint8_t {
    Ok = 0x90,
    NoContent = 0x91,
    CardFound = 0x9F,
    BadChecksum = 0x10,
    BadLength = 0x11,
    BadCommand = 0x21,
    Unrecognised = 0x24,
    NotIdCard = 0x40,
    ReadFailed = 0x41,
    SamFailed = 0x60,
    NoCard = 0x80,
    SelectFailed = 0x81,
};

// Commands (command byte, parameter byte).
enum Command : std::uint8_t { SamCommand = 0x10, CardCommand = 0x20, ReadCommand = 0x30, BaudCommand = 0x60 };

// The five line rates, indexed by the parameter of the baud command (60 00 .. 60 04).
inline constexpr unsigned kRates[5] = {115200, 57600, 38400, 19200, 9600};
// Index of a rate in kRates, or -1.
int rateIndex(unsigned rate);
// The termios speed of one of the five rates, B0 for any other.
unsigned termiosSpeed(unsigned rate);

std::uint8_t checksum(const std::uint8_t *p, std::size_t n);

// Host to reader.
Bytes buildCommand(std::uint8_t cmd, std::uint8_t param, const std::uint8_t *data = nullptr,
                   std::size_t n = 0);
// Reader to host.
Bytes buildAnswer(std::uint8_t sw3, const std::uint8_t *data = nullptr, std::size_t n = 0,
                  std::uint8_t sw1 = 0, std::uint8_t sw2 = 0);

// One look at a receive buffer.
struct Scan {
    enum Kind {
        Garbage,    // no preamble start: `skip` leading bytes can go
        Incomplete, // a frame has begun (after `skip` bytes of garbage) but is not all here
        Complete,   // a whole frame: body at [bodyOffset, bodyOffset + bodySize), `size` bytes in all
        BadLength,  // a header whose length lies outside [minLength, maxLength]
        BadChecksum // a whole frame whose checksum is wrong; `size` bytes in all
    };
    Kind kind = Incomplete;
    std::size_t skip = 0;       // garbage bytes before the frame
    std::size_t size = 0;       // bytes of the frame from its preamble (Complete, BadChecksum)
    std::size_t length = 0;     // the length field
    std::size_t bodyOffset = 0; // from the start of the buffer
    std::size_t bodySize = 0;
};

// Looks for the first frame in buf. minLength and maxLength bound the length field.
Scan scan(const std::uint8_t *buf, std::size_t n, std::size_t minLength, std::size_t maxLength);

} // namespace sdtframe
