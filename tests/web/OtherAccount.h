#pragma once

// A program of another account (nobody) that talks to the station's web service: run in a
// forked child with that account's ids, while this process goes on serving its events.

#include <QByteArray>
#include <QString>
#include <QtTest>

#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

struct OtherAccountTalk {
    bool finished = false;
    int exitCode = -1;     // 0: it talked; 2: no other account; 3: no connection
    QByteArray received;   // every byte the station sent it
};

// Opens a WebSocket handshake to 127.0.0.1:`port` with `origin` and, once answered with 101,
// sends `text` (under 126 bytes) as one masked frame. Needs root.
inline OtherAccountTalk talkAsNobody(quint16 port, const QByteArray &origin, const QByteArray &text)
{
    OtherAccountTalk talk;
    const QByteArray handshake = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                 "Origin: " + origin + "\r\n\r\n";
    const QByteArray frame = QByteArray("\x81", 1) + char(0x80 | (text.size() & 0x7f)) + QByteArray(4, '\0') + text;
    int fds[2];
    if (text.size() >= 126 || ::pipe2(fds, O_CLOEXEC) != 0)
        return talk;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Plain system calls only: this is a copy of a process with threads.
        ::close(fds[0]);
        const auto writeAll = [](int fd, const char *data, size_t size) {
            while (size > 0) {
                const ssize_t n = ::write(fd, data, size);
                if (n <= 0)
                    return false;
                data += n;
                size -= size_t(n);
            }
            return true;
        };
        const gid_t gid = 65534;
        if (::setgroups(1, &gid) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (s < 0 || ::connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0)
            ::_exit(3);
        if (!writeAll(s, handshake.constData(), size_t(handshake.size())))
            ::_exit(0); // closed already
        bool sent = false;
        char buffer[8192];
        pollfd p{s, POLLIN, 0};
        while (::poll(&p, 1, 20000) > 0) {
            const ssize_t n = ::read(s, buffer, sizeof buffer);
            if (n <= 0)
                break;
            writeAll(fds[1], buffer, size_t(n));
            if (sent)
                break;
            if (std::string_view(buffer, size_t(n)).find("101") != std::string_view::npos) {
                writeAll(s, frame.constData(), size_t(frame.size()));
                sent = true;
            }
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return talk;
    }
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    const bool done = QTest::qWaitFor([&] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n > 0) {
                talk.received.append(buffer, n);
                continue;
            }
            return n == 0;
        }
    }, 60000);
    ::close(fds[0]);
    if (!done)
        ::kill(pid, SIGKILL);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && done) {
        talk.finished = true;
        talk.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return talk;
}
