// The reader library: SDT_* calls over a serial line with the reader's frame protocol.

#include "sdtapi.h"
#include "SdtFrame.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace sdtframe;

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

constexpr unsigned kDefaultRate = 115200;
constexpr std::size_t kMinAnswerLength = 4; // SW1 SW2 SW3 checksum
constexpr std::size_t kAnswerFrame = kHeaderSize + 4; // an answer without data: header, SW1-SW3, checksum
constexpr std::size_t kCommandFrame = kHeaderSize + 3; // command, parameter, checksum

// How long a reader may think before its answer begins. A reader answers the module's status,
// a find or a select within a few milliseconds; reading the card's own messages takes it longer.
constexpr int kThinkMs = 150;
constexpr int kCardThinkMs = 1000;
// A line whose last command got no proper answer is given only this much for the next quick
// command: a reader that is there answers within a few milliseconds (a USB bridge adds up to
// 16), so a silent or garbled line is told apart fast.
constexpr int kMuteThinkMs = 25;
// Time on the line, counted generously: the bytes at the line's rate times this, plus the
// pseudo terminal's or USB bridge's own delay.
constexpr double kLineMargin = 1.5;
constexpr int kLineSlackMs = 10;

// What a command's answer is expected to carry and how long the reader may think first.
struct Expect {
    std::size_t data;    // data bytes of a successful answer
    std::size_t maxData; // an answer announcing more is broken
    int thinkMs;
};
constexpr Expect kModuleAnswer{0, 64, kThinkMs};       // status, reset, baud change
constexpr Expect kFindAnswer{4, 64, kThinkMs};         // the card's IIN
constexpr Expect kSelectAnswer{8, 64, kThinkMs};       // the card's SN
constexpr Expect kDnAnswer{16, 64, kCardThinkMs};      // the card's DN
constexpr Expect kBaseAnswer{4 + 256 + 1024, 4 + 2 * SDT_BUFFER_SIZE, kCardThinkMs};
constexpr Expect kNewAddressAnswer{70, SDT_BUFFER_SIZE, kCardThinkMs};

struct Port {
    int fd = -1;
    unsigned rate = kDefaultRate;
    std::uint8_t iin[4] = {};
    std::uint8_t sn[8] = {};
    // Whether iin and sn came from the last find and select: a find or select whose answer was
    // lost leaves none, never the card before's.
    bool iinKnown = false;
    bool snKnown = false;
    bool mute = false; // the last command got no well-formed answer
};

// One port number: the port SDT_OpenPort opened, and the lock every call on it holds, so that
// calls on different ports run side by side.
struct Slot {
    std::mutex mutex;
    Port port; // open while port.fd >= 0
};

struct State {
    std::mutex mutex;                           // the tables below and sdtapi.rates
    std::map<int, std::unique_ptr<Slot>> slots; // kept until unloading: a call may hold one
    std::map<int, unsigned> rates;              // the rate last known to work, per port number

    ~State()
    {
        for (auto &entry : slots) // the library is unloaded with ports still open
            if (entry.second->port.fd >= 0)
                ::close(entry.second->port.fd);
    }
};

State &state()
{
    static State s;
    return s;
}

Slot &slotOf(int port)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    auto &slot = state().slots[port];
    if (!slot)
        slot = std::make_unique<Slot>();
    return *slot;
}

bool validPort(int port)
{
    return (port >= 1 && port <= 16) || (port >= 1001 && port <= 1016) || (port >= 21 && port <= 24);
}

std::string trim(const std::string &s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

std::string libraryDir()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&SDT_OpenPort), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        const auto slash = path.rfind('/');
        if (slash != std::string::npos)
            return slash == 0 ? "/" : path.substr(0, slash);
    }
    return ".";
}

// Where the port map and the remembered rates live. A writable copy keeps both beside the
// library. An installed one (the marker zvid.datafolder beside the library names the shared
// data folder) takes the administrator's port map from /etc/zvid and keeps the rates in the
// data folder: the library's own folder is not writable, and the data folder is writable by
// every operator, so it must not decide which devices the reader talks to.
struct Places {
    std::string ports;
    std::string rates;
};

Places places()
{
    const std::string dir = libraryDir();
    std::ifstream marker(dir + "/zvid.datafolder");
    if (!marker)
        return {dir + "/sdtapi.ports", dir + "/sdtapi.rates"};
    std::string line, data;
    while (data.empty() && std::getline(marker, line)) {
        line = trim(line);
        if (!line.empty() && line[0] != '#')
            data = line;
    }
    if (data.empty())
        data = "/var/lib/zvid";
    else if (data[0] != '/')
        data = dir + '/' + data;
    return {"/etc/zvid/sdtapi.ports", data + "/sdtapi.rates"};
}

// The device named for `port` in the port map, or "".
std::string overrideDevice(int port)
{
    std::ifstream in(places().ports);
    std::string line, device;
    while (std::getline(in, line)) {
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (key.empty() || value.empty())
            continue;
        char *end = nullptr;
        const long n = std::strtol(key.c_str(), &end, 10);
        if (*end == '\0' && n == port)
            device = value; // a later line wins
    }
    return device;
}

// sdtapi.rates: the rate last set or found per port, "PORT=RATE" a line.
std::string ratesFile() { return places().rates; }

unsigned savedRate(int port)
{
    std::ifstream in(ratesFile());
    std::string line;
    unsigned rate = kDefaultRate;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        char *end = nullptr;
        const long key = std::strtol(line.c_str(), &end, 10);
        if (end != line.c_str() + eq || key != port)
            continue;
        const long value = std::strtol(line.c_str() + eq + 1, &end, 10);
        if (rateIndex(unsigned(value)) >= 0)
            rate = unsigned(value);
    }
    return rate;
}

// Records the port's rate in memory and in sdtapi.rates (written whole, then renamed;
// a file that cannot be written only costs the memory after a restart).
void rememberRate(int port, unsigned rate)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    auto &rates = state().rates;
    rates[port] = rate;
    const std::string path = ratesFile();
    std::string text;
    for (const auto &[p, r] : rates)
        if (r != kDefaultRate)
            text += std::to_string(p) + '=' + std::to_string(r) + '\n';
    // A new file of a random name (never one someone else put there), renamed into place.
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    fchmod(fd, 0660); // the operators share it; a file system without modes refuses, which is fine
    std::FILE *out = fdopen(fd, "w");
    if (!out) {
        ::unlink(temp.c_str());
        return;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0)
        ::unlink(temp.c_str());
}

// USB serial readers in order: /dev/ttyUSB*, then /dev/ttyACM*, each by number.
std::vector<std::string> usbDevices()
{
    std::vector<std::pair<int, std::string>> usb, acm;
    if (DIR *d = opendir("/dev")) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            for (auto [prefix, list] : {std::pair{"ttyUSB", &usb}, std::pair{"ttyACM", &acm}}) {
                const std::string p = prefix;
                if (name.size() > p.size() && name.compare(0, p.size(), p) == 0
                    && std::all_of(name.begin() + p.size(), name.end(),
                                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
                    list->push_back({std::atoi(name.c_str() + p.size()), "/dev/" + name});
            }
        }
        closedir(d);
    }
    std::sort(usb.begin(), usb.end());
    std::sort(acm.begin(), acm.end());
    std::vector<std::string> out;
    for (auto &u : usb)
        out.push_back(u.second);
    for (auto &a : acm)
        out.push_back(a.second);
    return out;
}

std::string deviceFor(int port)
{
    if (!validPort(port))
        return {};
    if (std::string o = overrideDevice(port); !o.empty())
        return o;
    if (port >= 1 && port <= 16)
        return "/dev/ttyS" + std::to_string(port - 1);
    if (port >= 21 && port <= 24)
        return "/dev/ttyACM" + std::to_string(port - 21);
    const auto usb = usbDevices();
    const std::size_t i = std::size_t(port - 1001);
    return i < usb.size() ? usb[i] : std::string();
}

bool setRate(int fd, unsigned rate)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    t.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    const speed_t s = sdtframe::termiosSpeed(rate);
    if (s == B0 || cfsetispeed(&t, s) != 0 || cfsetospeed(&t, s) != 0)
        return false;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

int openLine(const std::string &device, unsigned rate)
{
    if (device.empty())
        return -1;
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!isatty(fd) || !setRate(fd, rate)) {
        ::close(fd);
        return -1;
    }
    tcflush(fd, TCIOFLUSH);
    return fd;
}

int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(std::min<long long>(left, 60000));
}

// Milliseconds that `bytes` take on the line at `rate`, counted generously.
double lineMs(std::size_t bytes, unsigned rate)
{
    return kLineMargin * double(bytes) * 10.0 * 1000.0 / double(rate);
}

Clock::time_point after(double ms)
{
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

bool writeAll(int fd, const Bytes &bytes, unsigned rate)
{
    const auto deadline = after(lineMs(bytes.size(), rate) + kThinkMs);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false; // the line went away
        pollfd p{fd, POLLOUT, 0};
        const int left = msLeft(deadline);
        if (left == 0 || ::poll(&p, 1, left) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return false;
    }
    return true;
}

struct Answer {
    int code = SDT_LINE_ERROR; // 0: a well-formed answer is in sw3 and data
    std::uint8_t sw3 = 0;
    Bytes data;
};

// Sends one command and waits for its answer: as long as the reader may think, plus the time
// the command and the expected answer take on the line; once an answer has begun, as long as
// the length it announces takes. An answer announcing more than the command can carry is broken.
Answer receive(Port &port, std::uint8_t cmd, std::uint8_t param, const Expect &expect)
{
    Answer a;
    tcflush(port.fd, TCIFLUSH); // bytes left over from an earlier, late or broken answer
    if (!writeAll(port.fd, buildCommand(cmd, param), port.rate))
        return a;

    // A quick command on a line that has just failed to answer gets a short wait.
    const int think = port.mute && expect.thinkMs <= kThinkMs ? kMuteThinkMs : expect.thinkMs;
    auto deadline = after(think + lineMs(kCommandFrame + kAnswerFrame + expect.data, port.rate) + kLineSlackMs);
    const std::size_t maxLength = 3 + expect.maxData + 1;
    bool headerSeen = false;
    Bytes rx;
    std::uint8_t chunk[1024];
    for (;;) {
        const Scan s = scan(rx.data(), rx.size(), kMinAnswerLength, maxLength);
        if (s.skip)
            rx.erase(rx.begin(), rx.begin() + std::ptrdiff_t(s.skip));
        if (s.kind == Scan::BadLength || s.kind == Scan::BadChecksum)
            return a;
        if (s.kind == Scan::Complete) {
            const std::uint8_t *body = rx.data() + (s.bodyOffset - s.skip);
            if (s.bodySize < 3)
                return a;
            a.code = 0;
            a.sw3 = body[2];
            a.data.assign(body + 3, body + s.bodySize);
            return a;
        }
        if (s.kind == Scan::Incomplete && !headerSeen && rx.size() >= kHeaderSize) {
            headerSeen = true;
            const std::size_t rest = kHeaderSize + s.length - std::min(rx.size(), kHeaderSize + s.length);
            deadline = std::max(deadline, after(lineMs(rest, port.rate) + kLineSlackMs));
        }
        const int left = msLeft(deadline);
        if (left == 0)
            return a;
        pollfd p{port.fd, POLLIN, 0};
        const int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return a; // silence
        if (!(p.revents & POLLIN))
            return a; // hang-up or error without data: the line went away
        const ssize_t n = ::read(port.fd, chunk, sizeof chunk);
        if (n > 0)
            rx.insert(rx.end(), chunk, chunk + n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK))
            return a;
    }
}

Answer transact(Port &port, std::uint8_t cmd, std::uint8_t param, const Expect &expect)
{
    Answer a = receive(port, cmd, param, expect);
    port.mute = a.code != 0;
    return a;
}

unsigned rateOf(int portNumber)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    auto &rates = state().rates;
    if (const auto it = rates.find(portNumber); it != rates.end())
        return it->second;
    // A reader keeps a changed rate across restarts of the program: start from the rate this
    // library last set or found for the port.
    const unsigned saved = savedRate(portNumber);
    rates[portNumber] = saved;
    return saved;
}

// Gives a call its port: the one opened by SDT_OpenPort (ifOpen non-zero), or one opened
// for the call alone (ifOpen zero). Holds the port's lock for the call.
class Session {
public:
    Session(int portNumber, bool callerOpened)
    {
        if (!validPort(portNumber))
            return;
        Slot &slot = slotOf(portNumber);
        m_lock = std::unique_lock<std::mutex>(slot.mutex);
        if (slot.port.fd >= 0) {
            m_port = &slot.port;
            return;
        }
        if (callerOpened)
            return; // the caller said it opened the port, but it did not
        m_temp.rate = rateOf(portNumber);
        m_temp.fd = openLine(deviceFor(portNumber), m_temp.rate);
        if (m_temp.fd >= 0)
            m_port = &m_temp;
    }
    ~Session()
    {
        if (m_temp.fd >= 0)
            ::close(m_temp.fd);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    Port *port() const { return m_port; }

private:
    std::unique_lock<std::mutex> m_lock;
    Port m_temp;
    Port *m_port = nullptr;
};

int simpleCall(int port, int ifOpen, std::uint8_t cmd, std::uint8_t param, const Expect &expect)
{
    Session s(port, ifOpen != 0);
    if (!s.port())
        return SDT_PORT_ERROR;
    const Answer a = transact(*s.port(), cmd, param, expect);
    return a.code ? a.code : a.sw3;
}

void copyOut(unsigned char *dst, const Bytes &src)
{
    if (dst && !src.empty())
        std::memcpy(dst, src.data(), std::min<std::size_t>(src.size(), SDT_BUFFER_SIZE));
}

} // namespace

extern "C" {

int SDT_OpenPort(int port)
{
    if (!validPort(port))
        return SDT_PORT_ERROR;
    Slot &slot = slotOf(port);
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (slot.port.fd >= 0)
        ::close(slot.port.fd);
    slot.port = Port{};
    Port p;
    p.rate = rateOf(port);
    p.fd = openLine(deviceFor(port), p.rate);
    if (p.fd < 0)
        return SDT_PORT_ERROR;
    slot.port = p;
    return SDT_OK;
}

int SDT_ClosePort(int port)
{
    if (!validPort(port))
        return SDT_PORT_ERROR;
    Slot &slot = slotOf(port);
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (slot.port.fd >= 0)
        ::close(slot.port.fd);
    slot.port = Port{};
    return SDT_OK;
}

int SDT_GetSAMStatus(int port, int ifOpen)
{
    return simpleCall(port, ifOpen, SamCommand | 0x01, 0xFF, kModuleAnswer);
}

int SDT_ResetSAM(int port, int ifOpen)
{
    return simpleCall(port, ifOpen, SamCommand, 0xFF, kModuleAnswer);
}

int SDT_StartFindIDCard(int port, unsigned char *buf, int ifOpen)
{
    Session s(port, ifOpen != 0);
    if (!s.port())
        return SDT_PORT_ERROR;
    s.port()->iinKnown = s.port()->snKnown = false;
    const Answer a = transact(*s.port(), CardCommand, 0x01, kFindAnswer);
    if (a.code)
        return a.code;
    if (a.sw3 == CardFound) {
        if (a.data.size() < 4)
            return SDT_LINE_ERROR;
        std::memcpy(s.port()->iin, a.data.data(), 4);
        s.port()->iinKnown = true;
        copyOut(buf, a.data);
    }
    return a.sw3;
}

int SDT_SelectIDCard(int port, unsigned char *buf, int ifOpen)
{
    Session s(port, ifOpen != 0);
    if (!s.port())
        return SDT_PORT_ERROR;
    s.port()->snKnown = false;
    const Answer a = transact(*s.port(), CardCommand, 0x02, kSelectAnswer);
    if (a.code)
        return a.code;
    if (a.sw3 == Ok) {
        if (a.data.size() < 8)
            return SDT_LINE_ERROR;
        std::memcpy(s.port()->sn, a.data.data(), 8);
        s.port()->snKnown = true;
        copyOut(buf, a.data);
    }
    return a.sw3;
}

int SDT_ReadBaseMsg(int port, unsigned char *text, unsigned int *textLen, unsigned char *photo,
                    unsigned int *photoLen, int ifOpen)
{
    if (textLen)
        *textLen = 0;
    if (photoLen)
        *photoLen = 0;
    Session s(port, ifOpen != 0);
    if (!s.port())
        return SDT_PORT_ERROR;
    const Answer a = transact(*s.port(), ReadCommand, 0x01, kBaseAnswer);
    if (a.code)
        return a.code;
    if (a.sw3 != Ok)
        return a.sw3;
    if (a.data.size() < 4)
        return SDT_LINE_ERROR;
    const std::size_t tl = (std::size_t(a.data[0]) << 8) | a.data[1];
    const std::size_t pl = (std::size_t(a.data[2]) << 8) | a.data[3];
    if (tl > SDT_BUFFER_SIZE || pl > SDT_BUFFER_SIZE || 4 + tl + pl > a.data.size())
        return SDT_LINE_ERROR;
    if (text && tl)
        std::memcpy(text, a.data.data() + 4, tl);
    if (photo && pl)
        std::memcpy(photo, a.data.data() + 4 + tl, pl);
    if (textLen)
        *textLen = unsigned(tl);
    if (photoLen)
        *photoLen = unsigned(pl);
    return Ok;
}

int SDT_ReadNewAppMsg(int port, unsigned char *buf, unsigned int *len, int ifOpen)
{
    if (len)
        *len = 0;
    Session s(port, ifOpen != 0);
    if (!s.port())
        return SDT_PORT_ERROR;
    const Answer a = transact(*s.port(), ReadCommand, 0x03, kNewAddressAnswer);
    if (a.code)
        return a.code;
    if (a.sw3 == Ok) {
        copyOut(buf, a.data);
        if (len)
            *len = unsigned(std::min<std::size_t>(a.data.size(), SDT_BUFFER_SIZE));
    }
    return a.sw3;
}

int SDT_ReadMngInfo(int port, unsigned char *buf, int ifOpen)
{
    Session s(port, ifOpen != 0);
    if (!s.port())
        return SDT_PORT_ERROR;
    const Answer a = transact(*s.port(), ReadCommand, 0x05, kDnAnswer);
    if (a.code)
        return a.code;
    if (a.sw3 == Ok) {
        // The numbers of the card found and selected, or none: its find's or select's answer
        // was lost.
        if (a.data.size() < 16 || !s.port()->iinKnown || !s.port()->snKnown)
            return SDT_LINE_ERROR;
        if (buf) {
            std::memcpy(buf, s.port()->iin, 4);
            std::memcpy(buf + 4, s.port()->sn, 8);
            std::memcpy(buf + 12, a.data.data(), 16);
        }
    }
    return a.sw3;
}

int SDT_GetCOMBaud(int port, unsigned int *baud)
{
    if (!baud)
        return SDT_BAD_ARGUMENT;
    Session s(port, false);
    Port *p = s.port();
    if (!p)
        return SDT_PORT_ERROR;
    std::vector<unsigned> order{p->rate};
    for (unsigned r : kRates)
        if (r != p->rate)
            order.push_back(r);
    const unsigned before = p->rate;
    for (unsigned rate : order) {
        if (!setRate(p->fd, rate))
            return SDT_PORT_ERROR;
        p->rate = rate;
        if (transact(*p, SamCommand | 0x01, 0xFF, kModuleAnswer).code == 0) {
            rememberRate(port, rate);
            *baud = rate;
            return Ok;
        }
    }
    p->rate = before;
    setRate(p->fd, before);
    return SDT_NO_BAUD;
}

int SDT_SetCOMBaud(int port, unsigned int cur, unsigned int next)
{
    const int index = rateIndex(next);
    if (rateIndex(cur) < 0 || index < 0)
        return SDT_BAD_ARGUMENT;
    Session s(port, false);
    Port *p = s.port();
    if (!p)
        return SDT_PORT_ERROR;
    if (!setRate(p->fd, cur))
        return SDT_PORT_ERROR;
    p->rate = cur;
    const Answer a = transact(*p, BaudCommand, std::uint8_t(index), kModuleAnswer);
    if (a.code)
        return a.code;
    if (a.sw3 != Ok)
        return a.sw3;
    // The reader answered at the old rate and has switched; follow it.
    if (!setRate(p->fd, next))
        return SDT_PORT_ERROR;
    p->rate = next;
    rememberRate(port, next);
    return Ok;
}

} // extern "C"
