#pragma once

#include <QByteArray>
#include <QString>

// Writes `data` to `path` whole or not at all: into a new file beside it first, which then
// replaces the old one in a single rename. Nothing is flushed to the disk: for work files
// and copies that need not outlive a power cut, where a flush would cost more than the rest
// of a card read. False, with `error` set when given, when any byte could not be written;
// the file at `path` is then unchanged.
bool writeWorkFile(const QString &path, const QByteArray &data, QString *error = nullptr);
