#pragma once

#include <QString>

#include <functional>

// The folder where the station keeps what it writes: its settings, the card database, the
// photo work files, Data/ and the reader's line rates.
//
// A portable copy keeps them beside the program, as always. An installed program cannot
// write its own folder; its data live in a shared folder instead (/var/lib/zvid, one record
// store for every operator of the machine). The installed program folder says so with a file
// named "zvid.datafolder" holding the shared folder's path, so that a station started by the
// administrator stores into the same place as everyone else's; a program folder that is not
// writable points there too.
//
// The shared folder is filled from the program folder at each start without replacing
// anything: the database is copied, since the station changes it in place; pictures and
// templates are linked, so that the next program version's files take effect. Libraries are
// never linked there: code is loaded from the program folder alone.
class DataFolder {
public:
    // True when this process can create files in `folder`.
    using WritableCheck = std::function<bool(const QString &folder)>;

    static QString markerName() { return QStringLiteral("zvid.datafolder"); }
    static QString defaultSharedFolder() { return QStringLiteral("/var/lib/zvid"); }
    // Tries to create a file there: ownership, groups, access lists and read-only mounts
    // all count, as they do for the station's own writes.
    static bool canCreateFiles(const QString &folder);

    explicit DataFolder(const QString &programDir, const QString &sharedFolder = defaultSharedFolder(),
                        WritableCheck writable = canCreateFiles);

    QString programDir() const { return m_programDir; }
    // Where the station reads and writes its data.
    QString path() const { return m_path; }
    // The data live apart from the program, shared by the machine's accounts.
    bool isShared() const { return m_shared; }

    // Makes the shared folder ready: created when missing, checked for writing, filled from
    // the program folder without replacing anything, links to program files that are gone
    // removed. Nothing to do for a portable copy. False, with `error` set when given, when
    // the folder cannot be used.
    bool prepare(QString *error = nullptr) const;

private:
    bool fill(QString *error) const;

    QString m_programDir;
    QString m_path;
    bool m_shared = false;
    WritableCheck m_writable;
};
