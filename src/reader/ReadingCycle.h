#pragma once

#include "CardDecoding.h"
#include "CardFiles.h"
#include "CardInfo.h"
#include "CardStore.h"
#include "CycleState.h"
#include "FillTarget.h"
#include "PendingStores.h"
#include "ReaderConnection.h"
#include "ReaderWorker.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <optional>

class SharedStoreService;
class PhotoDecoder;
class RegionTable;
class TargetFiller;
struct FillComponent;

// The reading cycle: polls the reader on a timer, reads a card when one is laid on it,
// shows it, checks its ID number, fills other programs' boxes, then reads the newest
// address, checks the validity and stores the read. It owns the timer, the cycle's
// state and the card read last; it holds no widget and tells the windows what happened
// through its signals, in the order the operator is to see it.
//
// The reader library's calls run on a worker thread, one at a time; everything else (the
// decoding, files, storing, filling and every signal) runs on the cycle's own thread between
// them. A tick of the timer returns at once and goes on when the reader has answered. The
// public commands wait for the reader instead: tick() and readCard() until it has answered,
// the start/stop command and the startup search for as long as the reader takes up to
// kCommandWaitMs, after which their result comes later through readerResult.
class ReadingCycle : public QObject {
    Q_OBJECT
public:
    // What the status line says; the window turns it into words.
    enum class Status {
        Reading,          // a card was found and is being read
        ReadOk,           // read; the next card may come
        PlaceCard,        // nothing on the reader
        SelectFailed,
        ReadFailed,
        ReadingNewAddress,
        NoNewAddress,
        NewAddressFailed,
        NewAddressRead,
        Expired,
        ReaderLost,
    };
    Q_ENUM(Status)

    // A message box the cycle needs: text, caption, flags (0x30 warning, 0x10 error);
    // returns the answer. Without one the message is logged.
    using Prompt = std::function<int(const QString &text, const QString &caption, int flags)>;
    using Clock = std::function<QDateTime()>;

    // How much of the reader's time the start/stop command and the startup search wait for
    // before they let the result come later.
    static constexpr int kCommandWaitMs = 100;

    // `appDir` holds the photo work files and Data/. The references must outlive the cycle.
    ReadingCycle(const QString &appDir, ReaderConnection &reader, FillComponent &profile,
                 TargetFiller &filler, const PhotoDecoder &photos, QObject *parent = nullptr);
    ~ReadingCycle() override;

    void setPrompt(Prompt prompt) { m_prompt = std::move(prompt); }
    void setClock(Clock clock) { m_clock = std::move(clock); }
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }
    // Storing and the region check; null while the database is unusable. The store must
    // outlive the cycle or be replaced first: reads still waiting for the database get a
    // last attempt with it then.
    void setStore(CardStore *store, const RegionTable *regions);
    // Reads go to the shared store instead of `store` (null: back to it). Its answers come
    // later, as the same signals as a local store's.
    void setSharedStore(SharedStoreService *service);
    // The name stored with each verification time.
    void setStationName(const QString &name) { m_stationName = name; }
    // Replaces the filler (another desktop).
    void setFiller(TargetFiller &filler) { m_filler = &filler; }

    // The base name of this run's photo work files (.wlt, .bmp, .jpg).
    QString photoFileBase() const { return m_files.base(); }
    void setManagementMode(bool on) { m_managementMode = on; }
    bool managementMode() const { return m_managementMode; }
    void setSaveRawData(bool on) { m_saveRawData = on; }
    bool saveRawData() const { return m_saveRawData; }
    // Delays of the automatic hide and clear, as the settings dialog changes them.
    void setHideSeconds(int seconds) { m_state.HideSeconds = seconds; }
    void setClearSeconds(int seconds) { m_state.ClearSeconds = seconds; }
    void dropPendingHide() { m_state.AutoHideArmed = false; }
    void dropPendingClear() { m_state.AutoClearArmed = false; }
    // The exit command is stopping the reader: a lost reader now ends the program.
    void setExiting(bool exiting) { m_state.Exiting = exiting; }
    bool isExiting() const { return m_state.Exiting; }

    const CycleState &state() const { return m_state; }
    const CardInfo &card() const { return m_card; }
    const ShownCard &shown() const { return m_shown; }
    // The texts of the thirteen fill targets as the card is shown now.
    FillTexts fillTexts() const;
    QTimer &timer() { return m_timer; }
    ReaderConnection &reader() { return m_reader; }

    // The startup search for the reader, then the enabling that follows it.
    void startupSearch();
    // The start/stop command.
    void toggleReading();
    // Holds the timer while another command talks to the reader (the baud-rate change): the
    // reader work under way is finished first, so that the library is free when it returns.
    void suspend();
    void resume();

    // One tick of the timer: the automatic hide and clear, then either the steps after a
    // read or a poll for a card. Returns when they are done.
    void tick();
    // Looks for a card and reads it: 1 read, -1 no card, -2 select failed, -3 read failed,
    // -4 a kind of card the station does not take apart, -10 the reader stopped answering.
    // Returns when the read is done.
    int readCard();
    static constexpr int kUnsupportedCard = -4;
    // Stores the card as shown now. While another connection holds the database (a
    // clearing), the read is kept here, in order behind any read kept before it, and stored
    // from a timer once the database is free.
    void storeCard();
    // Reads kept for the database (PendingStores).
    int pendingStores() const { return m_pendingStores.count(); }
    // The status line while reads are kept.
    static QString storesDelayedStatus() { return QStringLiteral("数据库忙，读卡已保留，稍后存储"); }
    // The fill command: fills every target with the card as shown.
    void fillNow();

signals:
    void statusChanged(ReadingCycle::Status status);
    // The start/stop command or the startup search ran: the window updates its caption,
    // status line and buttons from `result`, then shows its message.
    void readerResult(const ReaderButtonResult &result);
    // The card shown was cleared (a new read begins, or the automatic clear).
    void cardCleared();
    // The card's fields to show now (also partial, while a read goes on).
    void cardShown(const ShownCard &card);
    // How long the card's text took to read, in milliseconds.
    void readTimeMeasured(qint64 ms);
    // The ID number check's text for the region line.
    void regionCheckShown(const QString &text);
    // A card of a layout the station does not know was read, with its type character:
    // nothing of it is shown, filled or stored.
    void unsupportedCardRead(const QString &typeCharacter);
    // The card's photo was decoded.
    void photoShown(const QImage &photo);
    // A sound for the operator (a read, an expired card).
    void beep();
    // The automatic hide: show the window now, and hide it when the delay is over.
    void showRequested();
    void hideRequested();
    // The reader stopped answering; `closed`: the port was closed and reading stopped.
    void readerLost(bool closed);
    // The exit command's stop lost the reader: the program ends.
    void exitDue();
    // A read was stored (the records window refreshes).
    void recordsChanged(const QString &idNumber);
    // The holder count reached the threshold.
    void recordLimitReached(int maxRecord);
    // A read could not be stored; `reason` says why (empty: the database is not open).
    void storeFailed(const QString &reason);
    // The shared store could not be reached: the read waits in the local queue.
    void storedLocally(int pending);
    // The database was busy: `pending` reads are kept for it (storesDelayedStatus), 0 once
    // they are all stored.
    void storesDelayed(int pending);
    // A fill or capture message to show.
    void fillMessage(const FillMessage &message);

private:
    using Then = ReaderJobs::Then;

    int message(const QString &text, const QString &caption, int flags);
    void applyReaderResult(const ReaderButtonResult &result);
    void runTick();
    void postRead(const QDateTime &current);
    void takeNewAddress(int result);
    void finishPostRead(const QDateTime &current);
    void pollForCard();
    void pollResult(int result);
    void readCardThen(Then done);
    void readManagementInfo(Then done);
    void readBaseMessage(Then done);
    void readEndedEarly(const Then &done);
    int takeCard();
    void showFields();
    void readerGone();
    void finishCommand(bool connectedBefore, int code);
    void armAfterShown();
    void showFillMessage(const std::optional<FillMessage> &message);

    void keepForLater(const StoreInput &input);
    void reportStored(const StoreInput &input, const StoreResult &result);
    // The kept reads' last chance before the store is replaced or the cycle ends; `tell`: the
    // windows hear of each read dropped.
    void lastStoreAttempt(bool tell);

    ReaderConnection &m_reader;
    FillComponent &m_profile;
    TargetFiller *m_filler;
    const PhotoDecoder &m_photos;
    CardFiles m_files;
    CardStore *m_store = nullptr;
    SharedStoreService *m_shared = nullptr;
    QString m_stationName;
    const RegionTable *m_regions = nullptr;
    Prompt m_prompt;
    Clock m_clock;

    QTimer m_timer;
    CycleState m_state;
    CardInfo m_card;
    ShownCard m_shown;
    CardDecoding::NationTable m_nations;
    QString m_unsupportedType; // the type character of the card read last, when unsupported
    bool m_managementMode = false;
    bool m_saveRawData = true;

    // Reader work: library calls on the worker with the steps here between them.
    ReaderJobs m_jobs;
    std::array<unsigned char, ReaderConnection::kCommandBufferSize> m_buffer{}; // the commands' buffer
    ReaderButtonResult m_commandResult; // of the start/stop command or the startup search
    QElapsedTimer m_readStarted;

    PendingStores m_pendingStores;
};
