/*
 * Loads the reader library from the application folder when constructed and binds its entry points
 * into a table of function pointers. The steps run in order: the file must exist, then it must
 * load, then every symbol must resolve. The first failing step sets the operator's message and
 * stops. The handle and the table are kept only when all steps succeed, so an object is either
 * fully bound or not bound at all. Each forwarding method checks that handle before calling
 * through the table.
 */
#include "SdtApi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace {
// Not the library's success code 144, so callers read it as a failure.
constexpr int kPortError = 1;
}

SdtApi::SdtApi(const QString &appDir)
    : m_path(QDir(appDir).filePath(QLatin1String(kFileName)))
{
    if (!QFileInfo::exists(m_path)) {
        m_error = QStringLiteral("找不到读卡库 %1，无法连接验证机具。").arg(m_path);
        return;
    }
    // RTLD_NOW resolves the library's own references here, so missing dependencies fail at load
    // rather than during a read.
    void *handle = dlopen(QFile::encodeName(m_path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        m_error = QStringLiteral("读卡库 %1 无法加载：%2").arg(m_path, QString::fromLocal8Bit(dlerror()));
        return;
    }
    Functions fn{};
    QString missing;
    // Only the first missing name is recorded. A null pointer is still stored, but the whole table
    // is discarded in that case.
    auto bind = [&](auto &slot, const char *name) {
        void *sym = dlsym(handle, name);
        if (!sym && missing.isEmpty())
            missing = QLatin1String(name);
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(sym);
    };
    bind(fn.OpenPort, "SDT_OpenPort");
    bind(fn.ClosePort, "SDT_ClosePort");
    bind(fn.GetSAMStatus, "SDT_GetSAMStatus");
    bind(fn.ResetSAM, "SDT_ResetSAM");
    bind(fn.StartFindIDCard, "SDT_StartFindIDCard");
    bind(fn.SelectIDCard, "SDT_SelectIDCard");
    bind(fn.ReadBaseMsg, "SDT_ReadBaseMsg");
    bind(fn.ReadNewAppMsg, "SDT_ReadNewAppMsg");
    bind(fn.ReadMngInfo, "SDT_ReadMngInfo");
    bind(fn.GetCOMBaud, "SDT_GetCOMBaud");
    bind(fn.SetCOMBaud, "SDT_SetCOMBaud");
    if (!missing.isEmpty()) {
        m_error = QStringLiteral("读卡库 %1 缺少函数 %2，无法连接验证机具。").arg(m_path, missing);
        // m_handle stays null, so every call answers kPortError.
        dlclose(handle);
        return;
    }
    // isLoaded() and portsSideBySide() turn true only from here.
    m_handle = handle;
    m_fn = fn;
}

SdtApi::~SdtApi()
{
    if (m_handle)
        dlclose(m_handle);
}

int SdtApi::OpenPort(int port)
{
    // Every forwarder shares this guard; without a handle the table's pointers are null.
    return m_handle ? m_fn.OpenPort(port) : kPortError;
}

int SdtApi::ClosePort(int port)
{
    return m_handle ? m_fn.ClosePort(port) : kPortError;
}

int SdtApi::GetSAMStatus(int port, int ifOpen)
{
    return m_handle ? m_fn.GetSAMStatus(port, ifOpen) : kPortError;
}

int SdtApi::ResetSAM(int port, int ifOpen)
{
    return m_handle ? m_fn.ResetSAM(port, ifOpen) : kPortError;
}

int SdtApi::StartFindIDCard(int port, unsigned char *buf, int ifOpen)
{
    return m_handle ? m_fn.StartFindIDCard(port, buf, ifOpen) : kPortError;
}

int SdtApi::SelectIDCard(int port, unsigned char *buf, int ifOpen)
{
    return m_handle ? m_fn.SelectIDCard(port, buf, ifOpen) : kPortError;
}

int SdtApi::ReadBaseMsg(int port, unsigned char *text, unsigned int *textLen, unsigned char *photo,
                        unsigned int *photoLen, int ifOpen)
{
    return m_handle ? m_fn.ReadBaseMsg(port, text, textLen, photo, photoLen, ifOpen) : kPortError;
}

int SdtApi::ReadNewAppMsg(int port, unsigned char *buf, unsigned int *len, int ifOpen)
{
    return m_handle ? m_fn.ReadNewAppMsg(port, buf, len, ifOpen) : kPortError;
}

int SdtApi::ReadMngInfo(int port, unsigned char *buf, int ifOpen)
{
    return m_handle ? m_fn.ReadMngInfo(port, buf, ifOpen) : kPortError;
}

int SdtApi::GetCOMBaud(int port, unsigned int *baud)
{
    return m_handle ? m_fn.GetCOMBaud(port, baud) : kPortError;
}

int SdtApi::SetCOMBaud(int port, unsigned int cur, unsigned int next)
{
    return m_handle ? m_fn.SetCOMBaud(port, cur, next) : kPortError;
}
