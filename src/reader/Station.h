#pragma once

#include "FillProfile.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class CardDatabase;
class CardStore;
class Desktop;
class PhotoDecoder;
class ReaderConnection;
class ReaderLibrary;
class ReadingCycle;
class SharedStoreService;
class TargetFiller;
class WebBridge;

// Where the station loads its code from and where it keeps what it writes. A writable copy of
// the program has both in one folder; an installed one keeps its data apart, in a folder other
// accounts may write, so code is never loaded from there.
struct StationFolders {
    QString program; // the reader library and the photo decoder
    QString data;    // settings, card database, photo work files, Data/
};

// The station's core: the reader, the card database, the fill profile, access to other
// programs' windows and the reading cycle that joins them. The one owner of the state
// every window shares; it holds no widget.
class Station : public QObject {
    Q_OBJECT
public:
    // `library` replaces the application folder's reader library (tests, benchmarks);
    // `desktop` replaces the accessibility bus.
    explicit Station(const StationFolders &folders, std::unique_ptr<ReaderLibrary> library = nullptr,
                     std::unique_ptr<Desktop> desktop = nullptr, QObject *parent = nullptr);
    // A writable copy: code and data in `appDir`.
    explicit Station(const QString &appDir, std::unique_ptr<ReaderLibrary> library = nullptr,
                     std::unique_ptr<Desktop> desktop = nullptr, QObject *parent = nullptr);
    ~Station() override;

    // The data folder.
    QString appDir() const { return m_appDir; }

    // Opens the card database; false with databaseError() when it cannot be used
    // (reading and filling go on without storing). With the settings' Database Kind
    // "postgresql" reads go to the shared store, through a queue in the local database.
    bool openDatabase();
    QString databaseError() const;
    // The database; null before openDatabase().
    CardDatabase *database() const { return m_database.get(); }

    // Loads the fill profile and the delays it sets; a refused write-back of a corrected
    // value throws IniWriteError after everything was read.
    void loadProfile();
    // Saves the fill profile; throws IniWriteError when the file cannot be written.
    void saveProfile();
    FillComponent &profile() { return m_profile; }
    const FillComponent &profile() const { return m_profile; }

    ReaderConnection &reader() const { return *m_reader; }
    ReadingCycle &cycle() const { return *m_cycle; }
    Desktop &desktop() const { return *m_desktop; }
    TargetFiller &filler() const { return *m_filler; }
    // Replaces the access to other programs' windows (tests use a fake).
    void setDesktop(std::unique_ptr<Desktop> desktop);

    // The local service that hands each read to the web pages the operator allows.
    WebBridge &webBridge() const { return *m_web; }
    // Starts, moves or stops the service as the settings file's "WebBridge" section says;
    // false when it should listen and cannot (webBridgeFailed tells why).
    bool applyWebBridgeSettings();

signals:
    // A web page of `origin`, not on the allow-list, was refused (once for each origin).
    void webPageRefused(const QString &origin);
    // The web service could not listen on its port.
    void webBridgeFailed(const QString &error);

private:
    void connectWebBridge();
    void publishWhenReadDone();

    QString m_appDir;
    FillComponent m_profile;
    std::unique_ptr<ReaderLibrary> m_library;
    std::unique_ptr<ReaderConnection> m_reader;
    std::unique_ptr<PhotoDecoder> m_photos;
    std::unique_ptr<Desktop> m_desktop;
    std::unique_ptr<TargetFiller> m_filler;
    std::unique_ptr<CardDatabase> m_database;
    std::unique_ptr<CardStore> m_store;
    std::unique_ptr<SharedStoreService> m_shared;
    std::unique_ptr<ReadingCycle> m_cycle;
    std::unique_ptr<WebBridge> m_web;
    // The read under way, as far as the web pages are concerned.
    bool m_webReadDue = false;
    bool m_webCheckQueued = false;
    bool m_webExpired = false;
    QByteArray m_webPhoto;
};
