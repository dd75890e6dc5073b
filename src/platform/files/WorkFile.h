#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Writes `data` to `path` whole or not at all: into a new file beside it first, which then
// replaces the old one in a single rename. Nothing is flushed to the disk: for work files
// and copies that need not outlive a power cut, where a flush would cost more than the rest
// of a card read. False, with `error` set to the reason when given, when any byte could not
// be written; the file at `path` is then unchanged. Whatever has the name (a symbolic link
// too) is replaced, never written through: in a folder other accounts may write, a link
// planted at a name the station writes must not lead its bytes into another file.
bool writeWorkFile(const QString &path, const QByteArray &data, QString *error = nullptr);

// Creates a new file for writing beside `path`, under a hidden random name (".NAME.XXXXXX"),
// mode 0660 whatever the umask. Never opens a file or link that was already there. Returns
// the descriptor and sets `name`, or -1 with errno set.
int createWorkFile(const QString &path, QByteArray *name);

// Writes all of `data` to the descriptor, going on after interruptions and short writes;
// false, with errno set, when the system refused a byte.
bool writeAll(int fd, const QByteArray &data);

// Gives the finished file `from` the name `to` without ever replacing what has that name (a
// link too, which is not followed either). Where the file system renames without replacing,
// one rename; where it cannot (FAT and exFAT through FUSE, an old kernel), `to` is created new,
// `from` copied into it and flushed to the disk, then `from` removed. `copied` (may be empty)
// is called after each piece of such a copy with the bytes done and the total; false stops
// it. Whatever fails, nothing this made is left at `to` and `from` stays: false with errno
// set (EEXIST: the name was taken, ECANCELED: stopped, EFBIG: too large for the file system).
bool renameNoReplace(const QString &from, const QString &to,
                     const std::function<bool(qint64 done, qint64 total)> &copied = {});
