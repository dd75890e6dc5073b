#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

// Keeps the station to one running instance: a lock file named "QZ417" in `folder`, the
// user's runtime folder (one station per user) or the machine's shared data folder (one
// station per machine). A lock left by a crashed instance is taken over.
class SingleInstance {
public:
    explicit SingleInstance(const QString &folder);
    // True when this process now holds the lock.
    bool acquire();
    // The user's runtime folder.
    static QString defaultFolder();

private:
    std::unique_ptr<QLockFile> m_lock;
};
