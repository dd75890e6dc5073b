#include "ReadingCycle.h"

#include "CardStore.h"
#include "CountryNames.h"
#include "FillProfile.h"
#include "IdNumberCheck.h"
#include "RegionName.h"
#include "SharedStoreService.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

namespace {

const QString kWarning = QStringLiteral("警告信息");
constexpr int kIconWarning = 0x30;
constexpr int kIconError = 0x10;

const RegionTable &noRegions()
{
    static const RegionTable empty;
    return empty;
}

} // namespace

ReadingCycle::ReadingCycle(const QString &appDir, ReaderConnection &reader, FillComponent &profile,
                           TargetFiller &filler, const PhotoDecoder &photos, QObject *parent)
    : QObject(parent), m_reader(reader), m_profile(profile), m_filler(&filler), m_photos(photos),
      m_files(appDir, QDateTime::currentDateTime().toString(QStringLiteral("HHmmsszzz"))), m_jobs(this)
{
    m_timer.setInterval(CycleInterval::Design);
    // The timer's ticks do not wait for the reader: they go on when it has answered.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        ReaderJobs::Waiting here(m_jobs, std::nullopt);
        runTick();
    });
    connect(&m_pendingStores, &PendingStores::stored, this, &ReadingCycle::reportStored);
    connect(&m_pendingStores, &PendingStores::allStored, this, [this] { emit storesDelayed(0); });
}

ReadingCycle::~ReadingCycle()
{
    // The windows may be gone already: what the last attempt does is only logged.
    blockSignals(true);
    m_prompt = nullptr;
    lastStoreAttempt(false);
    // The worker's jobs use the reader and the buffers: it stops first.
    m_jobs.stop();
}

void ReadingCycle::setStore(CardStore *store, const RegionTable *regions)
{
    if (store != m_store)
        lastStoreAttempt(true);
    m_store = store;
    m_pendingStores.setStore(store);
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

void ReadingCycle::startupSearch()
{
    m_jobs.perform(std::chrono::milliseconds(kCommandWaitMs), [this] {
        m_jobs.beginWork();
        const bool before = m_reader.isConnected();
        m_jobs.ask([this] {
            m_commandResult = m_reader.startupSearchSilently();
            return 0;
        }, [this, before](int code) { finishCommand(before, code); });
    });
}

void ReadingCycle::toggleReading()
{
    m_jobs.perform(std::chrono::milliseconds(kCommandWaitMs), [this] {
        m_jobs.beginWork();
        const bool before = m_reader.isConnected();
        m_jobs.ask([this] {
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
    m_jobs.endWork();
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

void ReadingCycle::suspend()
{
    m_timer.stop();
    ReaderJobs::Waiting here(m_jobs, ReaderJobs::kForever);
    m_jobs.settle();
    m_timer.stop();
}

void ReadingCycle::resume()
{
    m_timer.start();
}

void ReadingCycle::tick()
{
    ReaderJobs::Waiting here(m_jobs, ReaderJobs::kForever);
    m_jobs.settle();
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
    if (m_state.CycleBusy || m_jobs.working())
        return;
    m_state.CycleBusy = true;
    m_timer.stop();
    m_timer.setInterval(CycleInterval::AfterPostRead);

    m_jobs.beginWork();
    if (m_state.CycleState == 1) {
        postRead(current);
    } else {
        pollForCard();
    }
}

void ReadingCycle::pollForCard()
{
    readCardThen([this](int result) { pollResult(result); });
}

int ReadingCycle::readCard()
{
    ReaderJobs::Waiting here(m_jobs, ReaderJobs::kForever);
    m_jobs.settle();
    int result = 0;
    m_jobs.beginWork();
    readCardThen([this, &result](int r) {
        result = r;
        m_jobs.endWork();
    });
    return result;
}

// Looks for a card and reads it, then hands `done` the result of readCard().
void ReadingCycle::readCardThen(Then done)
{
    m_readStarted.start();
    m_buffer.fill(0);
    m_jobs.ask([this] { return m_reader.ReaderCommand(ReaderConnection::FindCard, m_buffer.data()); },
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
            m_jobs.ask([this] { return m_reader.ReaderCommand(ReaderConnection::SelectCard, m_buffer.data()); },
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
    m_jobs.ask([this] { return m_reader.ReaderCommand(ReaderConnection::ReadManageInfo, m_buffer.data()); },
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
    m_jobs.ask([this] { return m_reader.ReaderCommand(ReaderConnection::ReadBaseMessage, m_buffer.data()); },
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

        // The compressed photo goes to the work file the photo decoder reads.
        const bool photoWritten =
            m_files.writePhoto(QByteArray(reinterpret_cast<const char *>(rs.BasePhotoBuffer.data()), photoLength));
        if (!photoWritten)
            message(QStringLiteral("Wlt文件创建错误，请检查是否被占用！"), kWarning, kIconWarning);

        // The text part: fields, then the dates into "yyyy-mm-dd".
        m_state.CardDataError = CardDecoding::decodeText(text, textLength, *kind, m_card);
        m_card[CardInfo::Birth] = CardDecoding::rewriteDate(m_card[CardInfo::Birth]);
        m_card[CardInfo::ValidFrom] = CardDecoding::rewriteDate(m_card[CardInfo::ValidFrom]);

        if (m_saveRawData) {
            m_files.writeRaw(m_card[CardInfo::IdNumber],
                             QByteArray(reinterpret_cast<const char *>(rs.BaseTextBuffer.data()), CardDecoding::TextBytes)
                                 + QByteArray(reinterpret_cast<const char *>(rs.BasePhotoBuffer.data()),
                                              CardDecoding::PhotoBytes));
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
        const int decoded = m_files.decodePhoto(m_photos, rs.ReaderPort > 1000 ? 2 : 1);
        rs.LastReaderResult = decoded;

        if (decoded != 1) {
            const QString text = CardFiles::decoderMessage(decoded);
            if (!text.isEmpty())
                message(text, kWarning, kIconWarning);
            return 1;
        }

        m_files.makeJpeg(); // throws when the JPEG cannot be made
        m_state.PhotoFromThisRead = true;
        emit photoShown(m_files.bitmap()); // throws when it cannot be loaded
        m_files.removeBitmap();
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
    m_jobs.endWork();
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
    ReaderJobs::Waiting here(m_jobs, std::chrono::milliseconds(kCommandWaitMs));
    const bool before = m_reader.isConnected();
    m_jobs.ask([this] { return m_reader.closeAfterLossSilently() ? 1 : 0; }, [this, before](int closed) {
        m_reader.announceChange(before);
        emit readerLost(closed == 1);
        m_jobs.endWork();
    });
}

void ReadingCycle::postRead(const QDateTime &current)
{
    if (!m_profile.bReadNewAddr) {
        finishPostRead(current);
        return;
    }
    emit statusChanged(Status::ReadingNewAddress);
    m_buffer.fill(0);
    m_jobs.ask([this] { return m_reader.ReaderCommand(ReaderConnection::ReadNewAddress, m_buffer.data()); },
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
    m_jobs.endWork();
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
    in.photoPath = m_files.jpegPath();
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
    if (!m_pendingStores.isEmpty()) {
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

void ReadingCycle::keepForLater(const StoreInput &in)
{
    m_pendingStores.keep(in);
    emit storesDelayed(m_pendingStores.count());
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

void ReadingCycle::lastStoreAttempt(bool tell)
{
    if (m_pendingStores.isEmpty())
        return;
    const int dropped = m_pendingStores.storeLast();
    if (!tell)
        return;
    for (int i = 0; i < dropped; ++i)
        emit storeFailed(PendingStores::droppedReason());
    emit storesDelayed(0);
}

void ReadingCycle::fillNow()
{
    showFillMessage(m_filler->fillAll(m_profile, fillTexts(), m_shown.englishName));
}
