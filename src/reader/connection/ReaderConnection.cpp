#include "ReaderConnection.h"

#include "ReaderLibrary.h"

#include <QThread>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kOk = 144;
constexpr int kCardFound = 159;
constexpr int kNoContent = 145;
constexpr int kManageInfoSize = 28;
constexpr int kIconWarning = 0x30; // message box: warning icon, OK button

bool portFailure(int code) { return code == 1 || code == 2; }

// A library that is missing answers every call with 1 (port cannot be opened).
class NoLibrary final : public ReaderLibrary {
public:
    QString errorString() const override { return QStringLiteral("找不到读卡库，无法连接验证机具。"); }
    int OpenPort(int) override { return 1; }
    int ClosePort(int) override { return 1; }
    int GetSAMStatus(int, int) override { return 1; }
    int ResetSAM(int, int) override { return 1; }
    int StartFindIDCard(int, unsigned char *, int) override { return 1; }
    int SelectIDCard(int, unsigned char *, int) override { return 1; }
    int ReadBaseMsg(int, unsigned char *, unsigned int *, unsigned char *, unsigned int *, int) override { return 1; }
    int ReadNewAppMsg(int, unsigned char *, unsigned int *, int) override { return 1; }
    int ReadMngInfo(int, unsigned char *, int) override { return 1; }
    int GetCOMBaud(int, unsigned int *) override { return 1; }
    int SetCOMBaud(int, unsigned int, unsigned int) override { return 1; }
};

ReaderLibrary *noLibrary()
{
    static NoLibrary none; // stateless
    return &none;
}

} // namespace

ReaderConnection::ReaderConnection(ReaderLibrary *library, QObject *parent)
    : QObject(parent)
    , m_lib(library ? library : noLibrary())
    , m_wait([](int ms) { QThread::msleep(ulong(ms)); })
{
}

void ReaderConnection::setWait(std::function<void(int)> wait)
{
    m_wait = std::move(wait);
}

QString ReaderConnection::libraryError() const
{
    return m_lib->errorString();
}

int ReaderConnection::record(int code)
{
    m_state.LastReaderResult = code;
    return code;
}

void ReaderConnection::setConnected(bool connected)
{
    m_state.ReaderConnected = connected;
}

void ReaderConnection::announceChange(bool before)
{
    if (m_state.ReaderConnected != before)
        emit connectedChanged(m_state.ReaderConnected);
}

// Opens `port` and asks for the security module twice; closes the port again unless
// either answer was 144. A failure thrown by the library counts as a port not accepted.
// `lastCode` gets the code of the last call that answered.
bool ReaderConnection::tryPort(int port, int *lastCode) const
{
    const int ifOpen = m_state.IfOpen;
    bool opened = false;
    try {
        if ((*lastCode = m_lib->OpenPort(port)) != kOk)
            return false;
        opened = true;
        const int first = *lastCode = m_lib->GetSAMStatus(port, ifOpen);
        const int second = *lastCode = m_lib->GetSAMStatus(port, ifOpen);
        if (first == kOk || second == kOk)
            return true;
    } catch (...) {
    }
    if (opened) {
        try {
            *lastCode = m_lib->ClosePort(port);
        } catch (...) {
            // a failed close during the search is ignored
        }
    }
    return false;
}

bool ReaderConnection::probe(int port)
{
    m_state.ReaderPort = port;
    int code = m_state.LastReaderResult;
    const bool accepted = tryPort(port, &code);
    record(code);
    return accepted;
}

bool ReaderConnection::probeInTurn(const QList<int> &ports)
{
    for (int port : ports)
        if (probe(port))
            return true;
    return false;
}

// Every port at once, each on a thread of its own; then the first in order that answered is
// kept and any other that answered is closed again.
bool ReaderConnection::probeSideBySide(const QList<int> &ports)
{
    struct Probe {
        bool accepted = false;
        int code = 0;
    };
    std::vector<Probe> probes(std::size_t(ports.size()));
    {
        std::vector<std::thread> threads;
        threads.reserve(probes.size());
        for (std::size_t i = 0; i < probes.size(); ++i) {
            probes[i].code = m_state.LastReaderResult;
            threads.emplace_back([this, &probes, &ports, i] {
                probes[i].accepted = tryPort(ports.at(qsizetype(i)), &probes[i].code);
            });
        }
        for (std::thread &t : threads)
            t.join();
    }
    const auto winner = std::find_if(probes.begin(), probes.end(), [](const Probe &p) { return p.accepted; });
    for (auto p = winner == probes.end() ? winner : winner + 1; p != probes.end(); ++p) {
        if (!p->accepted)
            continue;
        try {
            m_lib->ClosePort(ports.at(p - probes.begin()));
        } catch (...) {
        }
    }
    const std::size_t chosen = winner == probes.end() ? probes.size() - 1 : std::size_t(winner - probes.begin());
    m_state.ReaderPort = ports.at(qsizetype(chosen));
    record(probes[chosen].code);
    return winner != probes.end();
}

bool ReaderConnection::FindReader(bool extraRange)
{
    m_state.IfOpen = 1;
    QList<int> ports;
    for (int port = 1001; port <= 1016; ++port)
        ports << port;
    for (int port = 1; port <= 16; ++port)
        ports << port;
    for (int port = 21; port <= 24 && extraRange; ++port)
        ports << port;
    const bool found = m_lib->portsSideBySide() ? probeSideBySide(ports) : probeInTurn(ports);
    // A new connection counts its reader faults afresh: faults of the connection that was
    // lost must not end this one at its first fault.
    if (found)
        m_state.FindFailCount = 0;
    return found;
}

bool ReaderConnection::CheckSAM()
{
    if (record(m_lib->GetSAMStatus(m_state.ReaderPort, m_state.IfOpen)) == kOk)
        return true;
    const int reset = record(m_lib->ResetSAM(m_state.ReaderPort, m_state.IfOpen));
    if (reset == kOk) {
        m_wait(kResetWaitMs);
        return true;
    }
    return !portFailure(reset);
}

int ReaderConnection::ReaderCommand(int cmd, unsigned char *CommandBuffer)
{
    ReaderState &s = m_state;
    s.IfOpen = 1;
    switch (cmd & 0xFF) {
    case FindCard: {
        const int code = record(m_lib->StartFindIDCard(s.ReaderPort, s.ManageBuffer.data(), s.IfOpen));
        if (code == kCardFound)
            return 1;
        if (portFailure(code))
            return CheckSAM() ? 1 : -10;
        return 0;
    }
    case SelectCard:
        return record(m_lib->SelectIDCard(s.ReaderPort, s.ManageBuffer.data(), s.IfOpen)) == kOk ? 1 : 0;
    case ReadBaseMessage: {
        s.BaseTextLength = s.BasePhotoLength = 0;
        const int code = record(m_lib->ReadBaseMsg(s.ReaderPort, s.BaseTextBuffer.data(), &s.BaseTextLength,
                                                   s.BasePhotoBuffer.data(), &s.BasePhotoLength, s.IfOpen));
        // Lengths never reach past the buffers, whatever the library reported.
        s.BaseTextLength = std::min<quint32>(s.BaseTextLength, ReaderState::kBufferSize);
        s.BasePhotoLength = std::min<quint32>(s.BasePhotoLength, ReaderState::kBufferSize);
        if (code != kOk)
            return 0;
        if (s.BaseTextLength == 256 && CommandBuffer) {
            CommandBuffer[10] = 1;
            CommandBuffer[11] = 0;
            CommandBuffer[12] = static_cast<unsigned char>((s.BasePhotoLength >> 8) & 0xFF);
            CommandBuffer[13] = static_cast<unsigned char>(s.BasePhotoLength & 0xFF);
            std::memcpy(CommandBuffer + 14, s.BaseTextBuffer.data(), 256);
        }
        return 1;
    }
    case ReadNewAddress: {
        s.NewAddressLength = 0;
        const int code = record(m_lib->ReadNewAppMsg(s.ReaderPort, s.NewAddressBuffer.data(),
                                                     &s.NewAddressLength, s.IfOpen));
        if (code == kOk) {
            // An answer longer than the buffers is cut to them.
            s.NewAddressLength = std::min<quint32>(s.NewAddressLength, ReaderState::kBufferSize);
            if (CommandBuffer && s.NewAddressLength)
                std::memcpy(CommandBuffer, s.NewAddressBuffer.data(), s.NewAddressLength);
            return int(s.NewAddressLength);
        }
        return code == kNoContent ? 1 : 0;
    }
    case ReadManageInfo:
        if (record(m_lib->ReadMngInfo(s.ReaderPort, s.ManageBuffer.data(), s.IfOpen)) != kOk)
            return 0;
        if (CommandBuffer)
            std::memcpy(CommandBuffer + 10, s.ManageBuffer.data(), kManageInfoSize);
        return 1;
    default:
        return 0;
    }
}

void ReaderConnection::applyEnabling(ReaderButtonResult &r) const
{
    r.buttonsEnabled = m_state.ReaderConnected;
    r.startTimer = m_state.ReaderConnected;
}

void ReaderConnection::setLibraryError(ReaderButtonResult &r) const
{
    // Only a library that cannot be used at all has something to say on the status line.
    r.libraryError = libraryError();
    if (!r.libraryError.isEmpty())
        r.status = ReaderButtonResult::Status::LibraryError;
}

ReaderButtonResult ReaderConnection::toggle()
{
    const bool before = m_state.ReaderConnected;
    const ReaderButtonResult r = toggleSilently();
    announceChange(before);
    return r;
}

ReaderButtonResult ReaderConnection::toggleSilently()
{
    ReaderButtonResult r;
    if (!m_state.ReaderConnected) {
        setConnected(true);
        if (FindReader(true)) {
            r.promptForCard = true;
            r.caption = ReaderButtonResult::Caption::Stop;
            r.status = ReaderButtonResult::Status::Connected;
        } else {
            setConnected(false);
            r.message = ReaderButtonResult::Message{
                QStringLiteral("ZelvanQZ417--第二代居民身份证验证终端连接失败！\n请检查原因后重试！"),
                QStringLiteral("通讯出错"), kIconWarning};
            setLibraryError(r);
        }
    } else {
        r.stopTimer = true;
        if (record(m_lib->ClosePort(m_state.ReaderPort)) == kOk) {
            setConnected(false);
            r.caption = ReaderButtonResult::Caption::Start;
            r.status = ReaderButtonResult::Status::Stopped;
        }
    }
    applyEnabling(r);
    return r;
}

ReaderButtonResult ReaderConnection::startupSearch()
{
    const bool before = m_state.ReaderConnected;
    const ReaderButtonResult r = startupSearchSilently();
    announceChange(before);
    return r;
}

ReaderButtonResult ReaderConnection::startupSearchSilently()
{
    ReaderButtonResult r;
    setConnected(true);
    if (FindReader(false)) {
        r.caption = ReaderButtonResult::Caption::Stop;
    } else {
        m_state.ReaderPort = 0;
        setConnected(false);
        r.message = ReaderButtonResult::Message{
            QStringLiteral("ZelvanQZ417--第二代居民身份证验证终端连接失败！\n请检查原因后手动连接！"),
            QStringLiteral("警告信息"), kIconWarning};
        setLibraryError(r);
    }
    applyEnabling(r);
    return r;
}

bool ReaderConnection::closeAfterLoss()
{
    const bool before = m_state.ReaderConnected;
    const bool cleared = closeAfterLossSilently();
    announceChange(before);
    return cleared;
}

bool ReaderConnection::closeAfterLossSilently()
{
    try {
        record(m_lib->ClosePort(m_state.ReaderPort));
    } catch (...) {
        return false;
    }
    setConnected(false);
    return true;
}

int ReaderConnection::GetCOMBaud(unsigned int *baud)
{
    return record(m_lib->GetCOMBaud(m_state.ReaderPort, baud));
}

int ReaderConnection::SetCOMBaud(unsigned int cur, unsigned int next)
{
    return record(m_lib->SetCOMBaud(m_state.ReaderPort, cur, next));
}
