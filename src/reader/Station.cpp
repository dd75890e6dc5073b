#include "Station.h"

#include "AtspiDesktop.h"
#include "CardDatabase.h"
#include "CardStore.h"
#include "FillTarget.h"
#include "PhotoDecoder.h"
#include "ReaderConnection.h"
#include "ReadingCycle.h"
#include "SdtApi.h"

#include <QDir>

Station::Station(const QString &appDir, std::unique_ptr<ReaderLibrary> library,
                 std::unique_ptr<Desktop> desktop, QObject *parent)
    : QObject(parent), m_appDir(appDir)
{
    m_library = library ? std::move(library) : std::make_unique<SdtApi>(appDir);
    m_reader = std::make_unique<ReaderConnection>(m_library.get());
    m_photos = std::make_unique<PhotoDecoder>(appDir);
    m_desktop = desktop ? std::move(desktop) : std::make_unique<AtspiDesktop>();
    m_filler = std::make_unique<TargetFiller>(*m_desktop);
    m_cycle = std::make_unique<ReadingCycle>(appDir, *m_reader, m_profile, *m_filler, *m_photos);
}

Station::~Station()
{
    // The cycle refers to everything else; it goes first.
    m_cycle.reset();
}

bool Station::openDatabase()
{
    m_cycle->setStore(nullptr, nullptr);
    m_store.reset();
    m_database = std::make_unique<CardDatabase>(QDir(m_appDir));
    if (!m_database->open()) {
        qWarning("zvid: card database: %s", qPrintable(m_database->lastError()));
        return false;
    }
    m_store = std::make_unique<CardStore>(m_database->database());
    m_cycle->setStore(m_store.get(), &m_database->regions());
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
        throw;
    }
    applyDelays();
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
