#include "ReadingCycle.h"

#include "BmpToJpeg.h"
#include "CardStore.h"
#include "FillProfile.h"
#include "IdNumberCheck.h"
#include "PhotoDecoder.h"
#include "RegionName.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace {

const QString kWarning = QStringLiteral("警告信息");
constexpr int kIconWarning = 0x30;
constexpr int kIconError = 0x10;

// Replaces `to` with a copy of `from`.
bool replaceCopy(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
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

ReadingCycle::ReadingCycle(const QString &appDir, ReaderConnection &reader, FillComponent &profile,
                           TargetFiller &filler, const PhotoDecoder &photos, QObject *parent)
    : QObject(parent), m_appDir(appDir), m_reader(reader), m_profile(profile), m_filler(&filler),
      m_photos(photos)
{
    // One name a run, so that two stations sharing a folder do not share work files.
    m_photoFileBase = QDateTime::currentDateTime().toString(QStringLiteral("HHmmsszzz"));
    m_timer.setInterval(CycleInterval::Design);
    connect(&m_timer, &QTimer::timeout, this, &ReadingCycle::tick);
}

ReadingCycle::~ReadingCycle() = default;

void ReadingCycle::setStore(CardStore *store, const RegionTable *regions)
{
    m_store = store;
    m_regions = regions;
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
    applyReaderResult(m_reader.startupSearch());
}

void ReadingCycle::toggleReading()
{
    applyReaderResult(m_reader.toggle());
}

void ReadingCycle::suspend()
{
    m_timer.stop();
}

void ReadingCycle::resume()
{
    m_timer.start();
}

int ReadingCycle::readCard()
{
    QElapsedTimer started;
    started.start();
    ReaderState &rs = m_reader.state();
    std::array<unsigned char, ReaderConnection::kCommandBufferSize> buffer{};

    const int found = m_reader.ReaderCommand(ReaderConnection::FindCard, buffer.data());
    if (found != 1) {
        if (found == -10) {
            // A USB reader gets more chances than a serial one before it counts as lost.
            ++rs.FindFailCount;
            if ((rs.ReaderPort > 1000 && rs.FindFailCount >= 15)
                || (rs.ReaderPort <= 16 && rs.FindFailCount >= 3)) {
                m_timer.stop();
                return -10;
            }
        }
        return -1;
    }

    try {
        // A card is there: the previous one leaves the screen.
        rs.FindFailCount = 0;
        for (int s = CardInfo::CardIIN; s <= CardInfo::CardDN; ++s)
            m_card[s].clear();
        emit statusChanged(Status::Reading);
        m_state.PhotoFromThisRead = false;
        m_shown = {};
        emit cardCleared();

        buffer.fill(0);
        if (m_reader.ReaderCommand(ReaderConnection::SelectCard, buffer.data()) != 1)
            return -2;

        if (m_managementMode) {
            buffer.fill(0);
            if (m_reader.ReaderCommand(ReaderConnection::ReadManageInfo, buffer.data()) == 1) {
                m_card[CardInfo::CardIIN] = CardDecoding::hexText(buffer.data() + 10, 4);
                m_card[CardInfo::CardSN] = CardDecoding::hexText(buffer.data() + 14, 8);
                m_card[CardInfo::CardDN] = CardDecoding::hexText(buffer.data() + 22, 16);
                m_shown.cardIin = m_card[CardInfo::CardIIN];
                m_shown.cardSn = m_card[CardInfo::CardSN];
                m_shown.cardDn = m_card[CardInfo::CardDN];
                emit cardShown(m_shown);
            }
        }

        buffer.fill(0);
        const int read = m_reader.ReaderCommand(ReaderConnection::ReadBaseMessage, buffer.data());
        emit readTimeMeasured(started.elapsed());
        if (read != 1)
            return -3;

        emit beep();

        // A text part of another length counts as an empty message.
        const bool wellFormed = rs.BaseTextLength == CardDecoding::TextBytes;
        const int textLength = wellFormed ? CardDecoding::TextBytes : 0;
        const int photoLength = wellFormed ? int(std::min<quint32>(rs.BasePhotoLength, CardDecoding::PhotoBytes)) : 0;

        // The compressed photo goes to the work file the photo decoder reads. The previous
        // card's work files go first: a file this read did not write is never decoded.
        const QDir dir(m_appDir);
        const QString wltPath = dir.filePath(m_photoFileBase + QStringLiteral(".wlt"));
        const QString bmpPath = dir.filePath(m_photoFileBase + QStringLiteral(".bmp"));
        const QString jpgPath = dir.filePath(m_photoFileBase + QStringLiteral(".jpg"));
        for (const QString &old : {wltPath, bmpPath, jpgPath})
            QFile::remove(old);
        bool photoWritten = false;
        {
            QSaveFile wlt(wltPath);
            photoWritten = wlt.open(QIODevice::WriteOnly)
                && wlt.write(reinterpret_cast<const char *>(rs.BasePhotoBuffer.data()), photoLength) == photoLength
                // flush() first: commit() would rename a file whose buffered tail failed to write
                && wlt.flush() && wlt.commit();
            if (!photoWritten)
                message(QStringLiteral("Wlt文件创建错误，请检查是否被占用！"), kWarning, kIconWarning);
        }

        // The text part: fields, then the dates into "yyyy-mm-dd".
        m_state.CardDataError = CardDecoding::decodeBaseText(buffer.data() + 14, textLength, m_card);
        m_card[CardInfo::Birth] = CardDecoding::rewriteDate(m_card[CardInfo::Birth]);
        m_card[CardInfo::ValidFrom] = CardDecoding::rewriteDate(m_card[CardInfo::ValidFrom]);

        // The raw card file; a number that cannot name a file writes none.
        if (m_saveRawData) {
            const QString name = CardDecoding::rawFileName(m_card[CardInfo::IdNumber]);
            if (!name.isEmpty() && dir.mkpath(QStringLiteral("Data"))) {
                QSaveFile raw(dir.filePath(QStringLiteral("Data/") + name));
                if (raw.open(QIODevice::WriteOnly)) {
                    raw.write(reinterpret_cast<const char *>(rs.BaseTextBuffer.data()), CardDecoding::TextBytes);
                    raw.write(reinterpret_cast<const char *>(rs.BasePhotoBuffer.data()), CardDecoding::PhotoBytes);
                    if (raw.flush())
                        raw.commit(); // an earlier copy stays whole when this one cannot be written
                }
            }
        }

        if (m_card[CardInfo::ValidTo] != QStringLiteral("长期"))
            m_card[CardInfo::ValidTo] = CardDecoding::rewriteDate(m_card[CardInfo::ValidTo]);

        // The fields are shown before the photo is decoded.
        m_shown.name = m_card[CardInfo::Name];
        m_shown.sex = CardDecoding::sexText(m_card[CardInfo::Sex]);
        bool badNation = false;
        m_shown.nation = m_nations.lookup(m_card[CardInfo::Nation], &badNation);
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

        const IDNumberCheckView view = ShowIDNumberCheck(m_card[CardInfo::IdNumber],
                                                         m_regions ? *m_regions : noRegions(), now().date());
        if (view.show)
            emit regionCheckShown(view.text);

        // Other programs get the card after its check.
        showFillMessage(m_filler->fillAfterRead(m_profile, m_state.CardDataError, fillTexts()));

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
        emit cardCleared();
        m_state.ClearSeconds = m_profile.nAutoClearTime;
    }
    if (m_state.CycleBusy)
        return;
    m_state.CycleBusy = true;
    m_timer.stop();
    m_timer.setInterval(CycleInterval::AfterPostRead);

    if (m_state.CycleState == 1) {
        postRead(current);
    } else {
        pollForCard();
    }
}

void ReadingCycle::postRead(const QDateTime &current)
{
    if (m_profile.bReadNewAddr) {
        emit statusChanged(Status::ReadingNewAddress);
        std::array<unsigned char, ReaderConnection::kCommandBufferSize> buffer{};
        const int r = m_reader.ReaderCommand(ReaderConnection::ReadNewAddress, buffer.data());
        if (r == 1) {
            emit statusChanged(Status::NoNewAddress);
        } else if (r < 1) {
            m_state.PromptForCard = true;
            emit statusChanged(Status::NewAddressFailed);
        } else {
            // A short answer is taken as it came, zero-filled, never as an earlier card's.
            m_state.NewAddressRaw.fill(0);
            std::memcpy(m_state.NewAddressRaw.data(), buffer.data(),
                        std::min<size_t>(size_t(r), m_state.NewAddressRaw.size()));
            m_card[CardInfo::NewAddress] = CardDecoding::newAddressText(m_state.NewAddressRaw.data());
            m_shown.newAddress = m_card[CardInfo::NewAddress];
            emit cardShown(m_shown);
            showFillMessage(m_filler->fillNewAddress(m_profile, m_shown.newAddress));
            emit statusChanged(Status::NewAddressRead);
        }
    }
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
}

void ReadingCycle::pollForCard()
{
    const int result = readCard();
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
    case -10:
        readerGone();
        return; // stays busy and stopped until reading is started again
    default:
        break;
    }
    m_state.CycleBusy = false;
    m_timer.start();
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
    emit readerLost(m_reader.closeAfterLoss());
}

void ReadingCycle::storeCard()
{
    if (!m_store) {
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
    in.photoPath = QDir(m_appDir).filePath(m_photoFileBase + QStringLiteral(".jpg"));
    in.photoFromThisRead = m_state.PhotoFromThisRead;
    in.readTime = now();
    in.maxRecord = m_profile.MaxRecord;
    in.storingOn = true;
    in.cardDataError = false;
    const StoreResult result = m_store->store(in);
    m_state.PhotoFromThisRead = false;
    if (!result.holderStored || !result.timeStored)
        emit storeFailed(result.error);
    if (result.showRecordWarning) {
        message(CardStore::recordWarningText(in.maxRecord), CardStore::recordWarningCaption(), kIconWarning);
        emit recordLimitReached(in.maxRecord);
    }
    emit recordsChanged(in.idNumber);
}

void ReadingCycle::fillNow()
{
    showFillMessage(m_filler->fillAll(m_profile, fillTexts()));
}
