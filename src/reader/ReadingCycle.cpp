#include "ReadingCycle.h"

#include "BmpToJpeg.h"
#include "CardStore.h"
#include "SharedStoreService.h"
#include "CountryNames.h"
#include "FillProfile.h"
#include "IdNumberCheck.h"
#include "PhotoDecoder.h"
#include "ReaderWorker.h"
#include "RegionName.h"
#include "WorkFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

namespace {

const QString kWarning = QStringLiteral("警告信息");
constexpr int kIconWarning = 0x30;
constexpr int kIconError = 0x10;

// Replaces `to` with a copy of `from`; a work file, so without a flush to the disk
// (QFile::copy flushes).
bool replaceCopy(const QString &from, const QString &to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    return writeWorkFile(to, source.readAll());
}

QString decoderMessage(int code)
{
    switch (code) {
    case 0: return QStringLiteral("调用sdtapi.dll错误");
    case -1: return QStringLiteral("相片解码错误");
    case -2: return QStringLiteral("wlt文件后缀错误");
    case -3: return QStringLiteral("wlt文件打开错误");
    case -4: return QStringLiteral("wlt文件格式错误");
    case -6: return QStringLiteral("设备连接错误");
    default: return {};
    }
}

const RegionTable &noRegions()
{
    static const RegionTable empty;
    return empty;
}

} // namespace

constexpr std::chrono::milliseconds kForever{-1};

// While it lives, the steps of reader work wait here for the worker's answers, for as much of
// the reader's time as `patience` (negative: as long as it takes); without patience, they go
// on when the answers come.
class ReadingCycle::Waiting {
public:
    Waiting(ReadingCycle &cycle, std::optional<std::chrono::milliseconds> patience)
        : m_cycle(cycle), m_wasWaiting(cycle.m_waiting), m_wasPatience(cycle.m_patience)
    {
        m_cycle.m_waiting = patience.has_value();
        m_cycle.m_patience = patience.value_or(kForever);
    }
    ~Waiting()
    {
        m_cycle.m_waiting = m_wasWaiting;
        m_cycle.m_patience = m_wasPatience;
    }
    Waiting(const Waiting &) = delete;
    Waiting &operator=(const Waiting &) = delete;

private:
    ReadingCycle &m_cycle;
    bool m_wasWaiting;
    std::chrono::milliseconds m_wasPatience;
};

ReadingCycle::ReadingCycle(const QString &appDir, ReaderConnection &reader, FillComponent &profile,
                           TargetFiller &filler, const PhotoDecoder &photos, QObject *parent)
    : QObject(parent), m_appDir(appDir), m_reader(reader), m_profile(profile), m_filler(&filler),
      m_photos(photos)
{
    // One name a run, so that two stations sharing a folder do not share work files.
    m_photoFileBase = QDateTime::currentDateTime().toString(QStringLiteral("HHmmsszzz"));
    m_timer.setInterval(CycleInterval::Design);
    // The timer's ticks do not wait for the reader: they go on when it has answered.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        Waiting here(*this, std::nullopt);
        runTick();
    });
    m_worker = std::make_unique<ReaderWorker>();
    connect(m_worker.get(), &ReaderWorker::finished, this, &ReadingCycle::onFinished);
    m_storeRetry.setInterval(kStoreRetryInterval);
    // A retry waits for the lock hardly at all: the clearing may hold it for seconds more.
    connect(&m_storeRetry, &QTimer::timeout, this, [this] { storePending(kStoreRetryWait); });
}

ReadingCycle::~ReadingCycle()
{
    // The windows may be gone already: what the last attempt does is only logged.
    blockSignals(true);
    m_prompt = nullptr;
    lastStoreAttempt(false);
    // The worker's jobs use the reader and the buffers: it stops first.
    m_worker.reset();
}

void ReadingCycle::ask(std::function<int()> job, Then then)
{
    m_then = std::move(then);
    m_ticket = m_worker->post(std::move(job));
    if (m_waiting)
        collect();
}

void ReadingCycle::onFinished(quint64 ticket, int result)
{
    deliver(ticket, result);
}

// The step that follows job `ticket`, unless it already ran (the answer was waited for).
void ReadingCycle::deliver(quint64 ticket, int result)
{
    if (ticket != m_ticket)
        return;
    m_ticket = 0;
    const Then then = std::exchange(m_then, Then());
    then(result);
}

// Waits for the job out on the worker, as patience allows, and runs the step that follows it
// here.
bool ReadingCycle::collect()
{
    const quint64 ticket = m_ticket;
    int result = 0;
    std::chrono::nanoseconds spent{0};
    if (!ticket)
        return false;
    const bool done = m_worker->wait(ticket, m_patience, &result, &spent);
    if (m_patience >= std::chrono::milliseconds(0))
        m_patience = std::max(std::chrono::milliseconds(0), m_patience - std::chrono::ceil<std::chrono::milliseconds>(spent));
    if (!done)
        return false;
    deliver(ticket, result);
    return true;
}

// Finishes the work under way here, as patience allows. False when some is left: its job is
// still out, or its step is showing a message box further up.
bool ReadingCycle::settle()
{
    while (m_working && m_ticket) {
        if (!collect())
            break;
    }
    return !m_working;
}

// Starts `work` once the work under way has finished; waits for that, and for the answers of
// `work` itself, for as much of the reader's time as `patience`.
void ReadingCycle::perform(std::chrono::milliseconds patience, std::function<void()> work)
{
    Waiting here(*this, patience);
    if (m_working && !settle()) {
        m_queuedWork.push_back(std::move(work));
        return;
    }
    work();
}

void ReadingCycle::beginWork()
{
    m_working = true;
}

void ReadingCycle::endWork()
{
    m_working = false;
    if (!m_queuedWork.empty()) {
        const std::function<void()> next = std::move(m_queuedWork.front());
        m_queuedWork.pop_front();
        next();
    }
}

void ReadingCycle::setStore(CardStore *store, const RegionTable *regions)
{
    if (store != m_store)
        lastStoreAttempt(true);
    m_store = store;
    m_regions = regions;
}

void ReadingCycle::setSharedStore(SharedStoreService *service)
{
    if (m_shared)
        disconnect(m_shared, nullptr, this, nullptr);
    m_shared = service;
    if (!service)
        return;
    connect(service, &SharedStoreService::stored, this, [this](const QString &, const StoreResult &result) {
        if (!result.skipped && (!result.holderStored || !result.timeStored))
            emit storeFailed(result.error);
    });
    connect(service, &SharedStoreService::recordLimitReached, this, [this](int maxRecord) {
        message(CardStore::recordWarningText(maxRecord), CardStore::recordWarningCaption(), kIconWarning);
        emit recordLimitReached(maxRecord);
    });
    connect(service, &SharedStoreService::recordsChanged, this, &ReadingCycle::recordsChanged);
    connect(service, &SharedStoreService::queued, this,
            [this](const QString &, int pending) { emit storedLocally(pending); });
}

int ReadingCycle::message(const QString &text, const QString &caption, int flags)
{
    if (m_prompt)
        return m_prompt(text, caption, flags);
    qWarning("zvid: %s: %s", qPrintable(caption), qPrintable(text));
    return 1;
}

void ReadingCycle::showFillMessage(const std::optional<FillMessage> &message)
{
    if (message)
        emit fillMessage(*message);
}

FillTexts ReadingCycle::fillTexts() const
{
    return FillTextsOf(m_shown, m_card);
}

void ReadingCycle::applyReaderResult(const ReaderButtonResult &r)
{
    if (r.stopTimer)
        m_timer.stop();
    emit readerResult(r);
    if (r.promptForCard)
        m_state.PromptForCard = true;
    if (r.startTimer) {
        m_state.CycleBusy = false;
        m_timer.start();
    }
}

void ReadingCycle::startupSearch()
{
    perform(std::chrono::milliseconds(kCommandWaitMs), [this] {
        beginWork();
        const bool before = m_reader.isConnected();
        ask([this] {
            m_commandResult = m_reader.startupSearchSilently();
            return 0;
        }, [this, before](int code) { finishCommand(before, code); });
    });
}

void ReadingCycle::toggleReading()
{
    perform(std::chrono::milliseconds(kCommandWaitMs), [this] {
        beginWork();
        const bool before = m_reader.isConnected();
        ask([this] {
            m_commandResult = m_reader.toggleSilently();
            return 0;
        }, [this, before](int code) { finishCommand(before, code); });
    });
}

void ReadingCycle::finishCommand(bool connectedBefore, int code)
{
    m_reader.announceChange(connectedBefore);
    const ReaderButtonResult result = std::exchange(m_commandResult, ReaderButtonResult());
    if (code == ReaderWorker::kThrew)
        qWarning("zvid: the reader library failed during the start/stop command");
    else
        applyReaderResult(result);
    endWork();
}

void ReadingCycle::suspend()
{
    m_timer.stop();
    Waiting here(*this, kForever);
    settle();
    m_timer.stop();
}

void ReadingCycle::resume()
{
    m_timer.start();
}

int ReadingCycle::readCard()
{
    Waiting here(*this, kForever);
    settle();
    int result = 0;
    beginWork();
    readCardThen([this, &result](int r) {
        result = r;
        endWork();
    });
    return result;
}

// Looks for a card and reads it, then hands `done` the result of readCard().
void ReadingCycle::readCardThen(Then done)
{
    m_readStarted.start();
    m_buffer.fill(0);
    ask([this] { return m_reader.ReaderCommand(ReaderConnection::FindCard, m_buffer.data()); },
        [this, done = std::move(done)](int found) {
            ReaderState &rs = m_reader.state();
            if (found != 1) {
                if (found == -10) {
                    // A USB reader gets more chances than a serial one before it counts as lost.
                    ++rs.FindFailCount;
                    if ((rs.ReaderPort > 1000 && rs.FindFailCount >= 15)
                        || (rs.ReaderPort <= 16 && rs.FindFailCount >= 3)) {
                        m_timer.stop();
                        done(-10);
                        return;
                    }
                }
                done(-1);
                return;
            }

            // A card is there: the previous one leaves the screen, and nothing of it stays to
            // be filled (the birth date goes to its target from here), should this read fail.
            rs.FindFailCount = 0;
            m_card = {};
            emit statusChanged(Status::Reading);
            m_state.PhotoFromThisRead = false;
            m_shown = {};
            emit cardCleared();

            m_buffer.fill(0);
            ask([this] { return m_reader.ReaderCommand(ReaderConnection::SelectCard, m_buffer.data()); },
                [this, done](int selected) {
                    if (selected == ReaderWorker::kThrew)
                        readEndedEarly(done);
                    else if (selected != 1)
                        done(-2);
                    else
                        readManagementInfo(done);
                });
        });
}

void ReadingCycle::readManagementInfo(Then done)
{
    if (!m_managementMode) {
        readBaseMessage(std::move(done));
        return;
    }
    m_buffer.fill(0);
    ask([this] { return m_reader.ReaderCommand(ReaderConnection::ReadManageInfo, m_buffer.data()); },
        [this, done = std::move(done)](int got) {
            if (got == ReaderWorker::kThrew) {
                readEndedEarly(done);
                return;
            }
            if (got == 1) {
                m_card[CardInfo::CardIIN] = CardDecoding::hexText(m_buffer.data() + 10, 4);
                m_card[CardInfo::CardSN] = CardDecoding::hexText(m_buffer.data() + 14, 8);
                m_card[CardInfo::CardDN] = CardDecoding::hexText(m_buffer.data() + 22, 16);
                m_shown.cardIin = m_card[CardInfo::CardIIN];
                m_shown.cardSn = m_card[CardInfo::CardSN];
                m_shown.cardDn = m_card[CardInfo::CardDN];
                emit cardShown(m_shown);
            }
            readBaseMessage(done);
        });
}

void ReadingCycle::readBaseMessage(Then done)
{
    m_buffer.fill(0);
    ask([this] { return m_reader.ReaderCommand(ReaderConnection::ReadBaseMessage, m_buffer.data()); },
        [this, done = std::move(done)](int read) {
            if (read == ReaderWorker::kThrew) {
                readEndedEarly(done);
                return;
            }
            emit readTimeMeasured(m_readStarted.elapsed());
            if (read != 1) {
                done(-3);
                return;
            }
            done(takeCard());
        });
}

// The library failed after the card was found: what is shown stays.
void ReadingCycle::readEndedEarly(const Then &done)
{
    qWarning("zvid: read ended early: the reader library failed");
    done(1);
}

// The card's message has come: decoded, shown, checked, filled, its photo decoded.
int ReadingCycle::takeCard()
{
    ReaderState &rs = m_reader.state();
    try {
        emit beep();

        // A text part of another length counts as an empty message.
        const bool wellFormed = rs.BaseTextLength == CardDecoding::TextBytes;
        const int textLength = wellFormed ? CardDecoding::TextBytes : 0;
        const int photoLength = wellFormed ? int(std::min<quint32>(rs.BasePhotoLength, CardDecoding::PhotoBytes)) : 0;

        // A layout the station does not know is not taken apart: nothing of it is shown,
        // kept, filled or stored.
        const unsigned char *text = m_buffer.data() + 14;
        const QChar type = CardDecoding::typeCharacter(text, textLength);
        const std::optional<CardKind> kind = CardDecoding::kindOf(type);
        if (!kind) {
            m_unsupportedType = QString(type);
            return kUnsupportedCard;
        }

        // The compressed photo goes to the work file the photo decoder reads. The previous
        // card's work files go first: a file this read did not write is never decoded.
        const QDir dir(m_appDir);
        const QString wltPath = dir.filePath(m_photoFileBase + QStringLiteral(".wlt"));
        const QString bmpPath = dir.filePath(m_photoFileBase + QStringLiteral(".bmp"));
        const QString jpgPath = dir.filePath(m_photoFileBase + QStringLiteral(".jpg"));
        for (const QString &old : {wltPath, bmpPath, jpgPath})
            QFile::remove(old);
        // Work files are written whole or not at all, and never flushed to the disk: the
        // database's one flush a read is what keeps the read.
        const bool photoWritten = writeWorkFile(
            wltPath, QByteArray(reinterpret_cast<const char *>(rs.BasePhotoBuffer.data()), photoLength));
        if (!photoWritten)
            message(QStringLiteral("Wlt文件创建错误，请检查是否被占用！"), kWarning, kIconWarning);

        // The text part: fields, then the dates into "yyyy-mm-dd".
        m_state.CardDataError = CardDecoding::decodeText(text, textLength, *kind, m_card);
        m_card[CardInfo::Birth] = CardDecoding::rewriteDate(m_card[CardInfo::Birth]);
        m_card[CardInfo::ValidFrom] = CardDecoding::rewriteDate(m_card[CardInfo::ValidFrom]);

        // The raw card file; a number that cannot name a file writes none.
        if (m_saveRawData) {
            const QString name = CardDecoding::rawFileName(m_card[CardInfo::IdNumber]);
            if (!name.isEmpty() && dir.mkpath(QStringLiteral("Data"))) {
                // An earlier copy stays whole when this one cannot be written.
                writeWorkFile(dir.filePath(QStringLiteral("Data/") + name),
                              QByteArray(reinterpret_cast<const char *>(rs.BaseTextBuffer.data()), CardDecoding::TextBytes)
                                  + QByteArray(reinterpret_cast<const char *>(rs.BasePhotoBuffer.data()),
                                               CardDecoding::PhotoBytes));
            }
        }

        if (m_card[CardInfo::ValidTo] != QStringLiteral("长期"))
            m_card[CardInfo::ValidTo] = CardDecoding::rewriteDate(m_card[CardInfo::ValidTo]);

        // The fields are shown before the photo is decoded.
        showFields();

        // Other programs get the card after its check.
        showFillMessage(m_filler->fillAfterRead(m_profile, m_state.CardDataError, fillTexts(), m_shown.englishName));

        // The card is on screen now, photo or not: the automatic hide and clear follow it.
        armAfterShown();

        if (!photoWritten)
            return 1;
        // The photo: decoded from the work file into a bitmap, kept as the run's JPEG.
        replaceCopy(wltPath, dir.filePath(QStringLiteral("a.wlt")));
        const int decoded = m_photos.GetBmp(wltPath, rs.ReaderPort > 1000 ? 2 : 1);
        rs.LastReaderResult = decoded;

        if (decoded != 1) {
            const QString text = decoderMessage(decoded);
            if (!text.isEmpty())
                message(text, kWarning, kIconWarning);
            return 1;
        }

        BmpToJpeg(bmpPath, jpgPath); // throws when the JPEG cannot be made
        m_state.PhotoFromThisRead = true;
        replaceCopy(bmpPath, dir.filePath(QStringLiteral("b.bmp")));
        const QImage photo(bmpPath);
        if (photo.isNull())
            throw std::runtime_error("photo bitmap cannot be loaded");
        emit photoShown(photo);
        QFile::remove(bmpPath);
    } catch (const std::exception &e) {
        // Whatever went wrong after the card was found: what is shown stays.
        qWarning("zvid: read ended early: %s", e.what());
    }
    return 1;
}

// Shows the decoded card and its check. A foreigner's card has no ID number to check: its
// region line names the kind of card instead.
void ReadingCycle::showFields()
{
    m_shown.kind = m_card.kind;
    m_shown.name = m_card[CardInfo::Name];
    m_shown.sex = CardDecoding::sexText(m_card[CardInfo::Sex]);
    m_shown.englishName = m_card.englishName;
    m_shown.passNumber = m_card.passNumber;
    m_shown.issueCount = m_card.issueCount;
    m_shown.countryCode.clear();
    bool badNation = false;
    switch (m_card.kind) {
    case CardKind::Resident:
        m_shown.nation = m_nations.lookup(m_card[CardInfo::Nation], &badNation);
        break;
    case CardKind::Foreigner:
        m_shown.countryCode = m_card[CardInfo::Nation];
        m_shown.nation = CountryNames::name(m_shown.countryCode);
        break;
    case CardKind::Permit:
        m_shown.nation.clear();
        break;
    }
    m_state.CardDataError = m_state.CardDataError || badNation;
    if (m_state.CardDataError)
        message(QStringLiteral("卡数据有错，部分数据为空，请检查！"), kWarning, kIconError);
    m_shown.birthDate = CardDecoding::windowBirthDate(m_card[CardInfo::Birth]);
    m_shown.address = m_card[CardInfo::Address];
    m_shown.idNumber = m_card[CardInfo::IdNumber];
    m_shown.issuer = m_card[CardInfo::Issuer];
    m_shown.validFrom = m_card[CardInfo::ValidFrom];
    m_shown.validTo = m_card[CardInfo::ValidTo];
    m_shown.cardIin = m_card[CardInfo::CardIIN];
    m_shown.cardSn = m_card[CardInfo::CardSN];
    m_shown.cardDn = m_card[CardInfo::CardDN];
    emit cardShown(m_shown);

    if (m_card.kind == CardKind::Foreigner) {
        emit regionCheckShown(QStringLiteral("外国人永久居留身份证"));
        return;
    }
    // A residence permit's number follows the resident card's rule; its first six digits name
    // Hong Kong, Macao or Taiwan, which the region table need not hold.
    const QString &number = m_card[CardInfo::IdNumber];
    const QString permitRegion = CardDecoding::permitRegionName(number.left(6));
    if (m_card.kind == CardKind::Permit && !permitRegion.isEmpty()) {
        emit regionCheckShown(permitRegion + IDCheckMessage(number, CheckIDNumber(number, now().date())));
        return;
    }
    const IDNumberCheckView view = ShowIDNumberCheck(m_card[CardInfo::IdNumber],
                                                     m_regions ? *m_regions : noRegions(), now().date());
    if (view.show)
        emit regionCheckShown(view.text);
}

void ReadingCycle::armAfterShown()
{
    if (m_profile.bAutoHide) {
        emit showRequested();
        m_state.AutoHideArmed = true;
        m_state.ShownAt = now();
    }
    m_state.AutoClearArmed = true;
    m_state.ReadAt = now();
}

void ReadingCycle::tick()
{
    Waiting here(*this, kForever);
    settle();
    runTick();
}

void ReadingCycle::runTick()
{
    const QDateTime current = now();
    if (m_profile.bAutoHide && m_state.AutoHideArmed
        && m_state.ShownAt.msecsTo(current) / 1000.0 > m_state.HideSeconds) {
        m_state.AutoHideArmed = false;
        emit hideRequested();
        m_state.HideSeconds = m_profile.nAutoHideTime;
    }
    // The automatic clear waits for the steps after a read, which check and store the
    // card as shown (a delay of 0 would otherwise store an empty card).
    if (m_profile.bAutoClear && m_state.AutoClearArmed && m_state.CycleState != 1
        && m_state.ReadAt.msecsTo(current) / 1000.0 > m_state.ClearSeconds) {
        m_state.AutoClearArmed = false;
        m_shown = {};
        m_card = {}; // nothing of it left for the fill command either
        emit cardCleared();
        m_state.ClearSeconds = m_profile.nAutoClearTime;
    }
    // Other reader work under way (the start/stop command) counts as a tick in progress.
    if (m_state.CycleBusy || m_working)
        return;
    m_state.CycleBusy = true;
    m_timer.stop();
    m_timer.setInterval(CycleInterval::AfterPostRead);

    beginWork();
    if (m_state.CycleState == 1) {
        postRead(current);
    } else {
        pollForCard();
    }
}

void ReadingCycle::postRead(const QDateTime &current)
{
    if (!m_profile.bReadNewAddr) {
        finishPostRead(current);
        return;
    }
    emit statusChanged(Status::ReadingNewAddress);
    m_buffer.fill(0);
    ask([this] { return m_reader.ReaderCommand(ReaderConnection::ReadNewAddress, m_buffer.data()); },
        [this, current](int r) {
            takeNewAddress(r);
            finishPostRead(current);
        });
}

void ReadingCycle::takeNewAddress(int r)
{
    if (r == 1) {
        emit statusChanged(Status::NoNewAddress);
    } else if (r < 1) {
        m_state.PromptForCard = true;
        emit statusChanged(Status::NewAddressFailed);
    } else {
        // A short answer is taken as it came, zero-filled, never as an earlier card's.
        m_state.NewAddressRaw.fill(0);
        std::memcpy(m_state.NewAddressRaw.data(), m_buffer.data(),
                    std::min<size_t>(size_t(r), m_state.NewAddressRaw.size()));
        m_card[CardInfo::NewAddress] = CardDecoding::newAddressText(m_state.NewAddressRaw.data());
        m_shown.newAddress = m_card[CardInfo::NewAddress];
        emit cardShown(m_shown);
        showFillMessage(m_filler->fillNewAddress(m_profile, m_shown.newAddress));
        emit statusChanged(Status::NewAddressRead);
    }
}

void ReadingCycle::finishPostRead(const QDateTime &current)
{
    // A date that does not parse skips the validity check.
    if (!m_state.CardDataError) {
        bool parsed = false;
        if (CardDecoding::isExpired(current.date(), m_shown.validFrom, m_shown.validTo, &parsed) && parsed) {
            emit beep();
            emit statusChanged(Status::Expired);
        }
    }
    if (m_profile.AutoPushDatabase && !m_state.CardDataError)
        storeCard();
    m_timer.setInterval(CycleInterval::AfterPostRead);
    m_state.CycleState = 2;
    m_state.CycleBusy = false;
    m_timer.start();
    endWork();
}

void ReadingCycle::pollForCard()
{
    readCardThen([this](int result) { pollResult(result); });
}

void ReadingCycle::pollResult(int result)
{
    m_timer.setInterval(CycleInterval::Polling);
    switch (result) {
    case 1:
        m_timer.setInterval(CycleInterval::AfterRead);
        emit statusChanged(Status::ReadOk);
        m_state.PromptForCard = false;
        m_state.CycleState = 1;
        break;
    case -1:
        if (m_state.PromptForCard)
            emit statusChanged(Status::PlaceCard);
        break;
    case -2:
        emit statusChanged(Status::SelectFailed);
        m_state.PromptForCard = true;
        break;
    case -3:
        emit statusChanged(Status::ReadFailed);
        m_state.PromptForCard = true;
        break;
    case kUnsupportedCard:
        // The text stays while the card lies there; the next card replaces it.
        emit unsupportedCardRead(m_unsupportedType);
        m_state.PromptForCard = false;
        break;
    case -10:
        readerGone();
        return; // stays busy and stopped until reading is started again
    default:
        break;
    }
    m_state.CycleBusy = false;
    m_timer.start();
    endWork();
}

void ReadingCycle::readerGone()
{
    if (m_state.Exiting)
        emit exitDue();
    emit statusChanged(Status::ReaderLost);
    // Three beeps a little apart; the window goes on answering meanwhile.
    emit beep();
    QTimer::singleShot(200, this, &ReadingCycle::beep);
    QTimer::singleShot(400, this, &ReadingCycle::beep);
    m_timer.stop();
    // Closing the port does not wait for the reader: the window learns of the loss and of the
    // closed port together.
    Waiting here(*this, std::chrono::milliseconds(kCommandWaitMs));
    const bool before = m_reader.isConnected();
    ask([this] { return m_reader.closeAfterLossSilently() ? 1 : 0; }, [this, before](int closed) {
        m_reader.announceChange(before);
        emit readerLost(closed == 1);
        endWork();
    });
}

void ReadingCycle::storeCard()
{
    if (!m_store && !m_shared) {
        emit storeFailed(QString()); // the database could not be opened at startup
        return;
    }
    StoreInput in;
    in.idNumber = m_shown.idNumber;
    in.name = m_shown.name;
    in.sex = m_shown.sex;
    in.folk = m_shown.nation;
    in.birthDay = m_card[CardInfo::Birth];
    in.address = m_shown.address;
    in.newAddress = m_shown.newAddress;
    in.issueOrgan = m_shown.issuer;
    in.availabilityBegin = m_shown.validFrom;
    in.availabilityEnd = m_shown.validTo;
    in.cardType = m_card.kind == CardKind::Foreigner ? QStringLiteral("I")
        : m_card.kind == CardKind::Permit          ? QStringLiteral("J")
                                                   : QString();
    in.englishName = m_shown.englishName;
    in.countryCode = m_shown.countryCode;
    in.passNumber = m_shown.passNumber;
    in.issueCount = m_shown.issueCount;
    in.photoPath = QDir(m_appDir).filePath(m_photoFileBase + QStringLiteral(".jpg"));
    in.photoFromThisRead = m_state.PhotoFromThisRead;
    in.readTime = now();
    in.maxRecord = m_profile.MaxRecord;
    in.storingOn = true;
    in.cardDataError = false;
    in.station = m_stationName;
    if (m_shared) {
        // Off this thread; the answer comes through the service's signals.
        m_shared->submit(in);
        m_state.PhotoFromThisRead = false;
        return;
    }
    m_state.PhotoFromThisRead = false;
    if (!m_pendingStores.empty()) {
        keepForLater(in); // behind the reads kept before it
        return;
    }
    const StoreResult result = m_store->store(in);
    if (result.busy) {
        keepForLater(in);
        return;
    }
    reportStored(in, result);
}

void ReadingCycle::reportStored(const StoreInput &in, const StoreResult &result)
{
    if (!result.holderStored || !result.timeStored)
        emit storeFailed(result.error);
    if (result.showRecordWarning) {
        message(CardStore::recordWarningText(in.maxRecord), CardStore::recordWarningCaption(), kIconWarning);
        emit recordLimitReached(in.maxRecord);
    }
    emit recordsChanged(in.idNumber);
}

void ReadingCycle::keepForLater(const StoreInput &in)
{
    PendingStore kept{in, std::nullopt, {}};
    if (in.photoFromThisRead) {
        QByteArray bytes;
        if (CardStore::readPhoto(in.photoPath, &bytes, &kept.photoError))
            kept.photo = std::move(bytes);
    }
    // As a store would: the next read's photo is never taken for this one.
    if (!in.photoPath.isEmpty())
        QFile::remove(in.photoPath);
    m_pendingStores.push_back(std::move(kept));
    if (!m_storeRetry.isActive())
        m_storeRetry.start();
    emit storesDelayed(int(m_pendingStores.size()));
}

void ReadingCycle::storePending(std::optional<std::chrono::milliseconds> lockWait)
{
    // A message box of an earlier store may let the timer in again.
    if (m_storingPending || !m_store)
        return;
    m_storingPending = true;
    CardStore *const store = m_store; // a message box may see it replaced
    const std::chrono::milliseconds usual = store->lockWait();
    if (lockWait)
        store->setLockWait(*lockWait);
    while (m_store == store && !m_pendingStores.empty()) {
        const PendingStore &next = m_pendingStores.front();
        const StoreResult result = store->store(next.input, next.photo ? &*next.photo : nullptr, next.photoError);
        if (result.busy)
            break;
        const StoreInput in = next.input;
        m_pendingStores.pop_front();
        reportStored(in, result);
    }
    if (m_store == store)
        store->setLockWait(usual);
    m_storingPending = false;
    if (m_pendingStores.empty()) {
        m_storeRetry.stop();
        emit storesDelayed(0);
    }
}

void ReadingCycle::lastStoreAttempt(bool tell)
{
    if (m_pendingStores.empty())
        return;
    storePending(kLastStoreWait);
    const QString reason = QStringLiteral("the database stayed busy");
    if (!m_pendingStores.empty()) // the reason and a count only: card data never reach the log
        qWarning("zvid: %d read(s) not stored: %s", int(m_pendingStores.size()), qPrintable(reason));
    if (tell)
        for (std::size_t i = 0; i < m_pendingStores.size(); ++i)
            emit storeFailed(reason);
    m_pendingStores.clear();
    m_storeRetry.stop();
    if (tell)
        emit storesDelayed(0);
}

void ReadingCycle::fillNow()
{
    showFillMessage(m_filler->fillAll(m_profile, fillTexts(), m_shown.englishName));
}
