#pragma once

#include "ReaderLibrary.h"

#include <QString>

// libsdtapi.so loaded at run time from the application folder. When the file is missing or
// lacks one of the calls, nothing is bound, errorString() says why and every call answers 1
// (port cannot be opened), so the station stays usable without a reader.
class SdtApi final : public ReaderLibrary {
public:
    static constexpr const char *kFileName = "libsdtapi.so";

    explicit SdtApi(const QString &appDir);
    ~SdtApi() override;
    SdtApi(const SdtApi &) = delete;
    SdtApi &operator=(const SdtApi &) = delete;

    bool isLoaded() const { return m_handle != nullptr; }
    QString errorString() const override { return m_error; }
    // libsdtapi.so locks each port on its own.
    bool portsSideBySide() const override { return m_handle != nullptr; }
    QString path() const { return m_path; }

    int OpenPort(int port) override;
    int ClosePort(int port) override;
    int GetSAMStatus(int port, int ifOpen) override;
    int ResetSAM(int port, int ifOpen) override;
    int StartFindIDCard(int port, unsigned char *buf, int ifOpen) override;
    int SelectIDCard(int port, unsigned char *buf, int ifOpen) override;
    int ReadBaseMsg(int port, unsigned char *text, unsigned int *textLen, unsigned char *photo,
                    unsigned int *photoLen, int ifOpen) override;
    int ReadNewAppMsg(int port, unsigned char *buf, unsigned int *len, int ifOpen) override;
    int ReadMngInfo(int port, unsigned char *buf, int ifOpen) override;
    int GetCOMBaud(int port, unsigned int *baud) override;
    int SetCOMBaud(int port, unsigned int cur, unsigned int next) override;

private:
    struct Functions {
        int (*OpenPort)(int);
        int (*ClosePort)(int);
        int (*GetSAMStatus)(int, int);
        int (*ResetSAM)(int, int);
        int (*StartFindIDCard)(int, unsigned char *, int);
        int (*SelectIDCard)(int, unsigned char *, int);
        int (*ReadBaseMsg)(int, unsigned char *, unsigned int *, unsigned char *, unsigned int *, int);
        int (*ReadNewAppMsg)(int, unsigned char *, unsigned int *, int);
        int (*ReadMngInfo)(int, unsigned char *, int);
        int (*GetCOMBaud)(int, unsigned int *);
        int (*SetCOMBaud)(int, unsigned int, unsigned int);
    };

    void *m_handle = nullptr;
    Functions m_fn{};
    QString m_path;
    QString m_error;
};
