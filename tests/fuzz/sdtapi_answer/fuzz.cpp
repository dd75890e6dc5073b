// The reader library's answers: the frame scanner and every call that takes an answer apart,
// with the fuzz input as the bytes the reader sends back.
//
// Input: byte 0 picks the call (low three bits) and whether the port is opened for the call
// alone (bit 3); byte 1 is the size of the pieces the line delivers (1 to 256); the rest is
// what the reader sends after the command.

#include "FuzzTarget.h"
#include "SdtFrame.h"
#include "sdtapi.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Far above any descriptor the process opens.
constexpr int kLineFd = 1 << 20;

struct Line {
    const std::uint8_t *data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    std::size_t piece = 1;
    std::vector<std::uint8_t> sent;
    int opened = 0;
};
Line g_line;

bool isLine(int fd) { return fd == kLineFd; }

} // namespace

int fakeOpen(const char *path, int flags, ...)
{
    if (std::strncmp(path, "/dev/tty", 8) == 0) {
        ++g_line.opened;
        return kLineFd;
    }
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = (flags & O_CREAT) ? mode_t(va_arg(ap, int)) : 0;
    va_end(ap);
    return ::open(path, flags, mode);
}

int fakeClose(int fd)
{
    if (isLine(fd)) {
        --g_line.opened;
        return 0;
    }
    return ::close(fd);
}

ssize_t fakeRead(int fd, void *buf, size_t n)
{
    if (!isLine(fd))
        return ::read(fd, buf, n);
    const std::size_t take = std::min<std::size_t>({n, g_line.piece, g_line.size - g_line.at});
    if (take == 0) {
        errno = EAGAIN;
        return -1;
    }
    std::memcpy(buf, g_line.data + g_line.at, take);
    g_line.at += take;
    return ssize_t(take);
}

ssize_t fakeWrite(int fd, const void *buf, size_t n)
{
    if (!isLine(fd))
        return ::write(fd, buf, n);
    const auto *p = static_cast<const std::uint8_t *>(buf);
    g_line.sent.insert(g_line.sent.end(), p, p + n);
    return ssize_t(n);
}

int fakePoll(pollfd *fds, nfds_t n, int timeout)
{
    if (n != 1 || !isLine(fds[0].fd))
        return ::poll(fds, n, timeout);
    // Writing never waits; reading finds the next piece, or silence at once when the input
    // is used up (a reader that stopped talking, without the wait).
    fds[0].revents = 0;
    if (fds[0].events & POLLOUT)
        fds[0].revents |= POLLOUT;
    if ((fds[0].events & POLLIN) && g_line.at < g_line.size)
        fds[0].revents |= POLLIN;
    return fds[0].revents ? 1 : 0;
}

int fakeIsatty(int fd) { return isLine(fd) ? 1 : ::isatty(fd); }
int fakeTcgetattr(int fd, termios *t)
{
    if (!isLine(fd))
        return ::tcgetattr(fd, t);
    std::memset(t, 0, sizeof *t);
    return 0;
}
int fakeTcsetattr(int fd, int how, const termios *t) { return isLine(fd) ? 0 : ::tcsetattr(fd, how, t); }
int fakeTcflush(int fd, int queue) { return isLine(fd) ? 0 : ::tcflush(fd, queue); }

namespace {

constexpr int kPort = 1; // /dev/ttyS0, which only this target's line answers

// A buffer of exactly the size the library promises never to pass.
struct Buffer {
    std::unique_ptr<unsigned char[]> bytes{new unsigned char[SDT_BUFFER_SIZE]};
    unsigned char *get() { return bytes.get(); }
};

bool knownResult(int r)
{
    return r == SDT_PORT_ERROR || r == SDT_LINE_ERROR || (r >= 0 && r <= 0xFF);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int call = data[0] & 0x07;
    const bool callerOpened = !(data[0] & 0x08);
    g_line = Line{};
    g_line.piece = std::size_t(data[1]) + 1;
    g_line.data = data + 2;
    g_line.size = size - 2;

    if (call == 7) {
        // The frame scanner alone, over the whole input as one buffer.
        const sdtframe::Scan s = sdtframe::scan(g_line.data, g_line.size, 4, 4096);
        FUZZ_CHECK(s.skip <= g_line.size);
        if (s.kind == sdtframe::Scan::Complete || s.kind == sdtframe::Scan::BadChecksum)
            FUZZ_CHECK(s.skip + s.size <= g_line.size && s.bodyOffset + s.bodySize < g_line.size);
        return 0;
    }

    if (callerOpened)
        FUZZ_CHECK(SDT_OpenPort(kPort) == SDT_OK);
    g_line.sent.clear();
    const int ifOpen = callerOpened ? 1 : 0;

    Buffer a, b;
    unsigned int aLen = 0xDEAD, bLen = 0xBEEF;
    int r = 0;
    switch (call) {
    case 0: r = SDT_GetSAMStatus(kPort, ifOpen); break;
    case 1: r = SDT_ResetSAM(kPort, ifOpen); break;
    case 2: r = SDT_StartFindIDCard(kPort, a.get(), ifOpen); break;
    case 3: r = SDT_SelectIDCard(kPort, a.get(), ifOpen); break;
    case 4:
        r = SDT_ReadBaseMsg(kPort, a.get(), &aLen, b.get(), &bLen, ifOpen);
        FUZZ_CHECK(aLen <= SDT_BUFFER_SIZE && bLen <= SDT_BUFFER_SIZE);
        if (r != SDT_OK)
            FUZZ_CHECK(aLen == 0 && bLen == 0);
        break;
    case 5:
        r = SDT_ReadNewAppMsg(kPort, a.get(), &aLen, ifOpen);
        FUZZ_CHECK(aLen <= SDT_BUFFER_SIZE);
        break;
    case 6: r = SDT_ReadMngInfo(kPort, a.get(), ifOpen); break;
    }
    FUZZ_CHECK(knownResult(r));
    // The library sent exactly one well-formed command.
    const sdtframe::Scan sent = sdtframe::scan(g_line.sent.data(), g_line.sent.size(), 3, 3);
    FUZZ_CHECK(sent.kind == sdtframe::Scan::Complete && sent.skip == 0 && sent.size == g_line.sent.size());

    if (callerOpened)
        SDT_ClosePort(kPort);
    FUZZ_CHECK(g_line.opened == 0);
    return 0;
}
