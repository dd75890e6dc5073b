#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class ReaderLibrary;

// The shared reader state; one instance, owned by ReaderConnection.
struct ReaderState {
    static constexpr int kBufferSize = 2048;
    using Buffer = std::array<unsigned char, kBufferSize>;

    qint32 ReaderPort = 0;       // port in use; 0 after a failed startup search
    bool ReaderConnected = false;
    qint32 IfOpen = 1;           // passed to the library, 1 before every search and command
    qint32 LastReaderResult = 0; // code of the last library call
    qint32 FindFailCount = 0;    // kept by the card read

    Buffer ManageBuffer{};       // find, select, management information
    Buffer BaseTextBuffer{};     // card text (first 256 bytes)
    Buffer BasePhotoBuffer{};    // compressed photo (first 1024 bytes)
    quint32 BaseTextLength = 0;
    quint32 BasePhotoLength = 0;
    Buffer NewAddressBuffer{};
    quint32 NewAddressLength = 0;
};

// What the main window does after the start/stop button or the startup search, in this
// order: stop the reading timer, caption, status line, the three buttons, message box,
// PromptForCard, then clear CycleBusy and start the timer.
struct ReaderButtonResult {
    struct Message {
        QString text;
        QString caption;
        int flags = 0; // message box flags: 0x30 warning icon with OK
    };
    // The start/stop button's new caption.
    enum class Caption { Unchanged, Start, Stop };
    // What the status line says now.
    enum class Status {
        Unchanged,
        Connected,    // the reader was found: the operator may lay a card on it
        Stopped,      // reading was stopped: the operator may start it again
        LibraryError, // the reader library cannot be used (libraryError says why)
    };
    bool stopTimer = false;        // stop the reading timer first
    Caption caption = Caption::Unchanged;
    Status status = Status::Unchanged;
    QString libraryError;          // with Status::LibraryError
    bool buttonsEnabled = false;   // the settings, targets and fill buttons
    std::optional<Message> message;
    bool promptForCard = false;    // set PromptForCard
    bool startTimer = false;       // clear CycleBusy and start the timer
};

// The connection to the reader: port search, command layer, security-module check and the
// logic of the start/stop button. Every call blocks while the library talks to the reader;
// the reading cycle makes them on a thread of their own, one at a time.
class ReaderConnection : public QObject {
    Q_OBJECT

public:
    // Commands of ReaderCommand.
    enum Command { FindCard = 0, SelectCard = 1, ReadBaseMessage = 2, ReadNewAddress = 3, ReadManageInfo = 4 };

    static constexpr int kCommandBufferSize = ReaderState::kBufferSize;
    static constexpr int kResetWaitMs = 1000;

    // `library` is not owned and must outlive the connection; null acts as a missing library.
    explicit ReaderConnection(ReaderLibrary *library, QObject *parent = nullptr);

    ReaderState &state() { return m_state; }
    const ReaderState &state() const { return m_state; }
    bool isConnected() const { return m_state.ReaderConnected; }

    // The wait after a security-module reset; a blocking sleep unless replaced (tests).
    void setWait(std::function<void(int ms)> wait);

    // Probes USB 1001-1016, then serial 1-16, then (extraRange) 21-24; leaves ReaderPort on
    // the port accepted, or on the last one tried. The first port in that order that answers
    // wins; when the library allows it, the ports are probed side by side, so that ports that
    // stay silent cost the time of one of them.
    bool FindReader(bool extraRange);
    // One reader command; cmd is taken modulo 256. CommandBuffer: kCommandBufferSize bytes.
    int ReaderCommand(int cmd, unsigned char *CommandBuffer);
    bool CheckSAM();

    // The start/stop command: starts when not connected, else stops.
    ReaderButtonResult toggle();
    // The startup search: FindReader without the extra range, then the enabling.
    ReaderButtonResult startupSearch();
    // After a lost reader: closes the port, its code unchecked; clears ReaderConnected
    // unless the close failed by throwing. Returns whether it cleared it.
    bool closeAfterLoss();

    // The same three without connectedChanged, for a caller that runs them on another thread
    // and then tells the others on its own with announceChange().
    ReaderButtonResult toggleSilently();
    ReaderButtonResult startupSearchSilently();
    bool closeAfterLossSilently();
    // Emits connectedChanged when ReaderConnected is no longer `connectedBefore`.
    void announceChange(bool connectedBefore);

    // The baud dialog's calls on ReaderPort; their codes go to LastReaderResult.
    int GetCOMBaud(unsigned int *baud);
    int SetCOMBaud(unsigned int cur, unsigned int next);

    // Why the reader library cannot be used; empty when it can.
    QString libraryError() const;

signals:
    // ReaderConnected differs from what it was before a toggle, startup search or loss.
    void connectedChanged(bool connected);

private:
    int record(int code);
    bool probe(int port);
    bool tryPort(int port, int *lastCode) const;
    bool probeInTurn(const QList<int> &ports);
    bool probeSideBySide(const QList<int> &ports);
    void setConnected(bool connected);
    void applyEnabling(ReaderButtonResult &r) const;
    void setLibraryError(ReaderButtonResult &r) const;

    ReaderLibrary *m_lib;
    ReaderState m_state;
    std::function<void(int)> m_wait;
};
