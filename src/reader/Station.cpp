#include "Station.h"

#include "AtspiDesktop.h"
#include "CardDatabase.h"
#include "CardStore.h"
#include "FillTarget.h"
#include "IdNumberCheck.h"
#include "PhotoDecoder.h"
#include "ReaderConnection.h"
#include "ReadingCycle.h"
#include "RegionName.h"
#include "SdtApi.h"
#include "SharedStoreService.h"
#include "Settings.h"
#include "UploadQueue.h"
#include "WebBridge.h"
#include "WebOrigin.h"

#include <QDir>
#include <QFile>

#include <utility>

Station::Station(const QString &appDir, std::unique_ptr<ReaderLibrary> library,
                 std::unique_ptr<Desktop> desktop, QObject *parent)
    : Station(StationFolders{appDir, appDir}, std::move(library), std::move(desktop), parent)
{
}

Station::Station(const StationFolders &folders, std::unique_ptr<ReaderLibrary> library,
                 std::unique_ptr<Desktop> desktop, QObject *parent)
    : QObject(parent), m_appDir(folders.data)
{
    m_library = library ? std::move(library) : std::make_unique<SdtApi>(folders.program);
    m_reader = std::make_unique<ReaderConnection>(m_library.get());
    m_photos = std::make_unique<PhotoDecoder>(folders.program);
    m_desktop = desktop ? std::move(desktop) : std::make_unique<AtspiDesktop>();
    m_filler = std::make_unique<TargetFiller>(*m_desktop);
    m_cycle = std::make_unique<ReadingCycle>(m_appDir, *m_reader, m_profile, *m_filler, *m_photos);
    m_web = std::make_unique<WebBridge>();
    m_web->setPairedBrowsersFile(QDir(m_appDir).filePath(QString::fromLatin1(PairedBrowsers::kFileName)));
    connectWebBridge();
}

Station::~Station()
{
    // The pages go before the cycle they listen to; the cycle refers to everything else.
    m_web.reset();
    m_shared.reset(); // sends nothing more; its queue waits for the next start
    m_cycle.reset();
}

bool Station::openDatabase()
{
    m_cycle->setStore(nullptr, nullptr);
    m_cycle->setSharedStore(nullptr);
    m_shared.reset();
    m_store.reset();
    m_database = std::make_unique<CardDatabase>(QDir(m_appDir));
    if (!m_database->open()) {
        qWarning("zvid: card database: %s", qPrintable(m_database->lastError()));
        return false;
    }
    m_store = std::make_unique<CardStore>(m_database->database());
    m_cycle->setStore(m_store.get(), &m_database->regions());
    const Settings settings(m_appDir);
    m_cycle->setStationName(settings.station());
    if (settings.databaseKind() == Settings::DatabaseKind::PostgreSQL) {
        SharedStoreService::Options options;
        options.server = ServerAddress::fromSettings(settings);
        options.queuePath = m_database->filePath();
        m_shared = std::make_unique<SharedStoreService>(options);
        m_cycle->setSharedStore(m_shared.get());
        m_shared->start();
        return true;
    }
    // Back on its own file, the station stores the reads it left for the shared store there.
    const QueuedReadsStored queued = StoreQueuedReadsLocally(*m_store, m_database->database(), m_database->filePath());
    if (queued.stored > 0)
        qInfo("zvid: %d read(s) left for the shared store were stored in the station's own file", queued.stored);
    if (queued.left != 0 || !queued.error.isEmpty())
        qWarning("zvid: %lld read(s) left for the shared store stay queued in the station's own file: %s",
                 qMax<qint64>(0, queued.left), qPrintable(queued.error));
    return true;
}

QString Station::databaseError() const
{
    return m_database ? m_database->lastError() : QString();
}

void Station::loadProfile()
{
    // The delays are taken even when the write-back of a corrected value fails.
    const auto applyDelays = [this] {
        if (m_profile.bAutoHide)
            m_cycle->setHideSeconds(m_profile.nAutoHideTime);
        if (m_profile.bAutoClear)
            m_cycle->setClearSeconds(m_profile.nAutoClearTime);
    };
    try {
        LoadFillProfile(m_appDir, m_profile);
    } catch (...) {
        applyDelays();
        applyWebBridgeSettings();
        throw;
    }
    applyDelays();
    // The web service follows its settings whenever the station reads its own.
    applyWebBridgeSettings();
}

void Station::saveProfile()
{
    SaveFillProfile(m_appDir, m_profile);
}

void Station::setDesktop(std::unique_ptr<Desktop> desktop)
{
    auto filler = std::make_unique<TargetFiller>(*desktop);
    m_cycle->setFiller(*filler);
    m_filler = std::move(filler);
    m_desktop = std::move(desktop);
}

bool Station::applyWebBridgeSettings()
{
    const Settings settings(m_appDir);
    m_web->setAllowedOrigins(WebOrigin::parseList(settings.webBridgeOrigins()));
    m_web->setForgetAfter(settings.webBridgeForgetAfter());
    m_web->reloadPairedBrowsers();
    if (!settings.webBridgeEnabled()) {
        m_web->close();
        return true;
    }
    const auto port = quint16(settings.webBridgePort());
    if (m_web->isListening() && m_web->port() == port)
        return true;
    if (m_web->listen(port))
        return true;
    qWarning("zvid: web service: port %u: %s", unsigned(port), qPrintable(m_web->errorString()));
    emit webBridgeFailed(m_web->errorString());
    return false;
}

// The pages get a read once the steps after it are done (the newest address read, the
// validity checked, the card stored), as the station keeps it; the cycle tells of those steps
// only through what they show, so the service looks at the cycle's state after each of them.
void Station::connectWebBridge()
{
    m_web->setStatusSource([this] {
        const ReaderState &state = m_reader->state();
        return WebBridge::ReaderStatus{state.ReaderConnected, state.ReaderPort};
    });
    connect(m_web.get(), &WebBridge::originRefused, this, &Station::webPageRefused);

    ReadingCycle *cycle = m_cycle.get();
    // A new read begins, or the automatic clear blanked the card: the last card is gone.
    connect(cycle, &ReadingCycle::cardCleared, this, [this] {
        m_webReadDue = false;
        m_webExpired = false;
        m_webPhoto.clear();
        m_web->forgetLastCard();
    });
    connect(cycle, &ReadingCycle::photoShown, this, [this] {
        if (!m_web->isListening())
            return;
        QFile jpeg(QDir(m_appDir).filePath(m_cycle->photoFileBase() + QStringLiteral(".jpg")));
        if (jpeg.open(QIODevice::ReadOnly))
            m_webPhoto = jpeg.readAll();
    });
    connect(cycle, &ReadingCycle::statusChanged, this, [this](ReadingCycle::Status status) {
        if (status == ReadingCycle::Status::ReadOk)
            m_webReadDue = true;
        else if (status == ReadingCycle::Status::Expired)
            m_webExpired = true;
        publishWhenReadDone();
    });
    connect(cycle, &ReadingCycle::recordsChanged, this, &Station::publishWhenReadDone);
    connect(cycle, &ReadingCycle::storeFailed, this, &Station::publishWhenReadDone);
    // Steps after a read that run within the timer's tick end with it; this runs after the
    // cycle's own handling of the tick.
    connect(&cycle->timer(), &QTimer::timeout, this, &Station::publishWhenReadDone);
}

void Station::publishWhenReadDone()
{
    if (!m_webReadDue || m_webCheckQueued)
        return;
    // The steps after a read finish after the signal that led here: look once they have.
    m_webCheckQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_webCheckQueued = false;
        const CycleState &state = m_cycle->state();
        if (!m_webReadDue || state.CycleState != 2 || state.CycleBusy)
            return;
        m_webReadDue = false;
        // A card with a field missing or unusable is neither filled nor stored: nor sent.
        if (!m_web->isListening() || state.CardDataError) {
            m_webPhoto.clear();
            return;
        }
        const ShownCard &shown = m_cycle->shown();
        WebCard card;
        card.name = shown.name;
        card.sex = shown.sex;
        card.nation = shown.nation;
        card.birthDate = m_cycle->card()[CardInfo::Birth];
        card.address = shown.address;
        card.idNumber = shown.idNumber;
        card.issuer = shown.issuer;
        card.validFrom = shown.validFrom;
        card.validTo = shown.validTo;
        card.newAddress = shown.newAddress;
        card.photoJpeg = std::exchange(m_webPhoto, QByteArray()); // the bridge keeps it, for as long as it may
        card.readAt = state.ReadAt;
        card.englishName = shown.englishName;
        card.countryCode = shown.countryCode;
        card.passNumber = shown.passNumber;
        card.issueCount = shown.issueCount;
        card.cardIin = shown.cardIin;
        card.cardSn = shown.cardSn;
        card.cardDn = shown.cardDn;
        card.autoFill = m_profile.AutoFill && !state.CardDataError;
        if (shown.kind == CardKind::Foreigner) {
            // A foreigner's card number is no citizen ID number: neither checked nor placed.
            card.kind = QStringLiteral("foreigner");
            card.idCheckCode = QStringLiteral("notChecked");
        } else {
            if (shown.kind == CardKind::Permit)
                card.kind = QStringLiteral("permit");
            if (m_database)
                card.region = ComposeRegionText(shown.idNumber, m_database->regions());
            const QString checked = CheckIDNumber(shown.idNumber, state.ReadAt.date());
            card.idCheckCode = idCheckCode(shown.idNumber, checked);
            card.idCheckMessage = IDCheckMessage(shown.idNumber, checked);
            if (card.idCheckMessage.startsWith(QStringLiteral("----")))
                card.idCheckMessage = card.idCheckMessage.mid(4);
        }
        card.expired = m_webExpired;
        m_web->publishCard(card);
    }, Qt::QueuedConnection);
}
