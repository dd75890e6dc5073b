// Start to window: the time from starting the station's process to its main window on the
// screen, on a machine whose serial ports 1-16 exist and answer nothing.
//
// Each run copies the application folder, maps serial ports 1-16 to pseudo terminals that
// nobody answers on and every other port to a device that does not exist, starts `zvid` on
// the X display of DISPLAY and watches the display for the windows the station maps: the
// first of any kind, the main window and the startup warning. A warning that comes before
// the main window is closed the moment it shows, as an operator would click it away.
//
// Usage: zvid-bench-start [RUNS [APPDIR]]   (default 10 runs of the build's application folder)
// Run it under an X server without a window manager, e.g. `xvfb-run -a build/bench/zvid-bench-start`.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kMainTitle = "Zelvan第二代居民身份证验证软件";
const std::string kWarningTitle = "警告信息";

double msSince(Clock::time_point t0, Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(t - t0).count();
}

// Pseudo terminals whose far end nobody reads or writes: serial ports that answer nothing.
class SilentPorts {
public:
    explicit SilentPorts(int count)
    {
        for (int i = 0; i < count; ++i) {
            const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
                std::perror("posix_openpt");
                std::exit(1);
            }
            m_masters.push_back(master);
            m_names.push_back(ptsname(master));
            // Held open, so that the line stays up between the station's sessions.
            m_slaves.push_back(::open(m_names.back().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        }
    }
    ~SilentPorts()
    {
        for (int fd : m_masters)
            ::close(fd);
        for (int fd : m_slaves)
            if (fd >= 0)
                ::close(fd);
    }
    const std::string &name(int i) const { return m_names.at(std::size_t(i)); }
    // Throws away what the station sent, so that the buffers never fill up.
    void drain() const
    {
        char buf[4096];
        for (int fd : m_masters) {
            const int flags = fcntl(fd, F_GETFL);
            fcntl(fd, F_SETFL, flags | O_NONBLOCK);
            while (::read(fd, buf, sizeof buf) > 0) {
            }
            fcntl(fd, F_SETFL, flags);
        }
    }

private:
    std::vector<int> m_masters, m_slaves;
    std::vector<std::string> m_names;
};

class Display {
public:
    Display()
    {
        m_c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_c)) {
            std::fprintf(stderr, "zvid-bench-start: no X display (run it under xvfb-run -a)\n");
            std::exit(1);
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        m_netWmName = atom("_NET_WM_NAME");
        m_utf8 = atom("UTF8_STRING");
        m_protocols = atom("WM_PROTOCOLS");
        m_delete = atom("WM_DELETE_WINDOW");
        xcb_flush(m_c);
    }
    ~Display() { xcb_disconnect(m_c); }

    // The next top-level window mapped, with its title, or nothing by `deadline`.
    struct Mapped {
        xcb_window_t window;
        std::string title;
        Clock::time_point at;
    };
    std::optional<Mapped> nextMapped(Clock::time_point deadline)
    {
        for (;;) {
            while (xcb_generic_event_t *e = xcb_poll_for_event(m_c)) {
                const auto type = e->response_type & 0x7F;
                std::optional<Mapped> m;
                if (type == XCB_MAP_NOTIFY) {
                    const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(e);
                    if (!map->override_redirect)
                        m = Mapped{map->window, title(map->window), Clock::now()};
                }
                std::free(e);
                if (m)
                    return m;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || xcb_connection_has_error(m_c))
                return std::nullopt;
            pollfd p{xcb_get_file_descriptor(m_c), POLLIN, 0};
            ::poll(&p, 1, int(std::min<long long>(left, 1000)));
        }
    }

    // Asks a window to close, as its title bar's close button would.
    void close(xcb_window_t w)
    {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = m_protocols;
        ev.data.data32[0] = m_delete;
        ev.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&ev));
        xcb_flush(m_c);
    }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
        std::free(r);
        return a;
    }
    std::string title(xcb_window_t w)
    {
        for (auto [property, type] : {std::pair{m_netWmName, m_utf8}, std::pair{xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_STRING)}}) {
            xcb_get_property_reply_t *r = xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, property, type, 0, 256), nullptr);
            std::string text;
            if (r && xcb_get_property_value_length(r) > 0)
                text.assign(static_cast<const char *>(xcb_get_property_value(r)), std::size_t(xcb_get_property_value_length(r)));
            std::free(r);
            if (!text.empty())
                return text;
        }
        return {};
    }

    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_netWmName = 0, m_utf8 = 0, m_protocols = 0, m_delete = 0;
};

struct Run {
    std::optional<double> first, main, warning;
    bool warningBeforeMain = false;
};

// The application folder for one run: the station, its libraries and database, and the ports.
fs::path prepareFolder(const fs::path &appDir, const SilentPorts &serial, const fs::path &base)
{
    const fs::path dir = base / "app";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char *f : {"zvid", "libsdtapi.so", "libWltRS.so", "zvid.mdb", "bkPic.jpg", "logoPic.bmp"})
        if (fs::exists(appDir / f))
            fs::copy_file(appDir / f, dir / f);
    std::ofstream ports(dir / "sdtapi.ports");
    for (int p = 1; p <= 16; ++p)
        ports << p << '=' << serial.name(p - 1) << '\n';
    for (int p = 1001; p <= 1016; ++p)
        ports << p << '=' << (dir / ("absent" + std::to_string(p))).string() << '\n';
    for (int p = 21; p <= 24; ++p)
        ports << p << '=' << (dir / ("absent" + std::to_string(p))).string() << '\n';
    return dir;
}

Run runOnce(Display &display, const fs::path &appDir, const SilentPorts &serial, const fs::path &base)
{
    const fs::path dir = prepareFolder(appDir, serial, base);
    const fs::path runtime = base / "runtime";
    fs::remove_all(runtime);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);

    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string s = *e;
        if (s.rfind("XDG_RUNTIME_DIR=", 0) != 0 && s.rfind("QT_QPA_PLATFORM=", 0) != 0)
            env.push_back(s);
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    env.push_back("QT_QPA_PLATFORM=xcb");
    std::vector<char *> envp;
    for (auto &s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = (dir / "zvid").string();
    char *argv[] = {program.data(), nullptr};

    Run run;
    pid_t pid = 0;
    const Clock::time_point t0 = Clock::now();
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    // Until the main window and the warning have shown, or long enough that the warning is not coming.
    Clock::time_point deadline = t0 + std::chrono::seconds(60);
    while (!(run.main && run.warning)) {
        const auto m = display.nextMapped(deadline);
        if (!m)
            break;
        const double at = msSince(t0, m->at);
        if (!run.first)
            run.first = at;
        if (m->title == kMainTitle && !run.main) {
            run.main = at;
            deadline = std::min(deadline, m->at + std::chrono::seconds(20));
        } else if (m->title == kWarningTitle && !run.warning) {
            run.warning = at;
            run.warningBeforeMain = !run.main;
            display.close(m->window);
        }
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    serial.drain();
    return run;
}

struct Stats {
    double median = 0, min = 0, max = 0;
    int count = 0;
};

Stats stats(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.count = int(v.size());
    s.median = v[v.size() / 2];
    s.min = v.front();
    s.max = v.back();
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const fs::path appDir = argc > 2 ? fs::path(argv[2]) : fs::path(ZVID_APP_DIR);
    if (!fs::exists(appDir / "zvid")) {
        std::fprintf(stderr, "zvid-bench-start: no station at %s\n", (appDir / "zvid").c_str());
        return 1;
    }
    char pattern[] = "/tmp/zvid-bench-start-XXXXXX";
    const char *made = mkdtemp(pattern);
    if (!made) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path base = made;

    SilentPorts serial(16);
    Display display;
    std::vector<double> first, mainShown, warning;
    int warningsFirst = 0;
    for (int i = 0; i < runs; ++i) {
        const Run r = runOnce(display, appDir, serial, base);
        std::printf("run %2d: first window %8.1f ms, main window %8s ms, startup warning %8s ms%s\n", i + 1,
                    r.first.value_or(-1),
                    r.main ? std::to_string(int(*r.main + 0.5)).c_str() : "-",
                    r.warning ? std::to_string(int(*r.warning + 0.5)).c_str() : "-",
                    r.warningBeforeMain ? "  (warning before the window)" : "");
        if (r.first)
            first.push_back(*r.first);
        if (r.main)
            mainShown.push_back(*r.main);
        if (r.warning)
            warning.push_back(*r.warning);
        warningsFirst += r.warningBeforeMain;
    }
    fs::remove_all(base);

    auto line = [](const char *what, const Stats &s) {
        std::printf("%-22s median %8.1f ms   min %8.1f   max %8.1f   (%d runs)\n", what, s.median, s.min, s.max, s.count);
    };
    std::printf("\nstation %s, %d runs, serial ports 1-16 silent pseudo terminals\n", appDir.c_str(), runs);
    line("first window", stats(first));
    line("main window", stats(mainShown));
    line("startup warning", stats(warning));
    std::printf("warning before the main window in %d of %d runs\n", warningsFirst, runs);
    return 0;
}
