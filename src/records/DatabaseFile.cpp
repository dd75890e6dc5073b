#include "DatabaseFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QUrl>

#include <sqlite3.h>

#include <cstdlib>

namespace {

constexpr const char *kVfsName = "zvid-nofollow";
sqlite3_vfs *g_base = nullptr;

// The full name of a database file: its folder with every link resolved, as the engine
// does, and the file's own name as given. The engine's lookup of that name then reports
// a link at it, and opens every file with O_NOFOLLOW, so a link planted after this look
// fails the open as well.
int fullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    const QByteArray given(name);
    const qsizetype slash = given.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : given.left(slash);
    char *real = ::realpath(folder.constData(), nullptr);
    if (!real)
        return SQLITE_CANTOPEN;
    QByteArray resolved(real);
    std::free(real);
    if (!resolved.endsWith('/'))
        resolved += '/';
    resolved += given.mid(slash + 1);
    const int rc = g_base->xFullPathname(g_base, resolved.constData(), size, out);
    return rc == SQLITE_OK_SYMLINK ? SQLITE_CANTOPEN_SYMLINK : rc;
}

} // namespace

namespace DatabaseFile {

const char *noFollowVfs()
{
    static const char *const name = [] {
        if (sqlite3_initialize() != SQLITE_OK)
            return static_cast<const char *>(nullptr);
        g_base = sqlite3_vfs_find(nullptr);
        if (!g_base)
            return static_cast<const char *>(nullptr);
        // The default layer in every other respect: its methods find their state through
        // pAppData, which the copy keeps.
        static sqlite3_vfs vfs = *g_base;
        vfs.pNext = nullptr;
        vfs.zName = kVfsName;
        vfs.xFullPathname = fullPathname;
        return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? kVfsName : nullptr;
    }();
    return name;
}

void setFile(QSqlDatabase db, const QString &path, const QString &options)
{
    QUrl uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    if (const char *vfs = noFollowVfs())
        uri.setQuery(QStringLiteral("vfs=") + QLatin1String(vfs));
    db.setDatabaseName(uri.toString(QUrl::FullyEncoded));
    db.setConnectOptions(options.isEmpty() ? QStringLiteral("QSQLITE_OPEN_URI")
                                           : QStringLiteral("QSQLITE_OPEN_URI;") + options);
}

QString linkAmong(const QString &path)
{
    for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
        const QString name = path + QLatin1String(suffix);
        if (QFileInfo(name).isSymLink())
            return name;
    }
    return {};
}

sqlite3 *engineHandle(const QSqlDatabase &db)
{
    if (db.driverName() != QLatin1String("QSQLITE") || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

} // namespace DatabaseFile
