#pragma once

#include <QString>

// The reader library's calls, as the station uses them. SdtApi forwards them to the loaded
// libsdtapi.so; tests put a fake in its place. Codes are those of the library (144 success).
// An implementation may throw: the port search treats that as a port it could not use.
class ReaderLibrary {
public:
    virtual ~ReaderLibrary() = default;

    // Why the library cannot be used; empty when it can.
    virtual QString errorString() const { return {}; }
    // Whether calls on different ports may run at the same time from different threads.
    virtual bool portsSideBySide() const { return false; }

    virtual int OpenPort(int port) = 0;
    virtual int ClosePort(int port) = 0;
    virtual int GetSAMStatus(int port, int ifOpen) = 0;
    virtual int ResetSAM(int port, int ifOpen) = 0;
    virtual int StartFindIDCard(int port, unsigned char *buf, int ifOpen) = 0;
    virtual int SelectIDCard(int port, unsigned char *buf, int ifOpen) = 0;
    virtual int ReadBaseMsg(int port, unsigned char *text, unsigned int *textLen,
                            unsigned char *photo, unsigned int *photoLen, int ifOpen) = 0;
    virtual int ReadNewAppMsg(int port, unsigned char *buf, unsigned int *len, int ifOpen) = 0;
    virtual int ReadMngInfo(int port, unsigned char *buf, int ifOpen) = 0;
    virtual int GetCOMBaud(int port, unsigned int *baud) = 0;
    virtual int SetCOMBaud(int port, unsigned int cur, unsigned int next) = 0;
};
