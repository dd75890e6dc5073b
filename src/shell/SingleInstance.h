#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

// Keeps the station to one running instance per user: a lock file named "QZ417"
// in the user's runtime folder. A lock left by a crashed instance is taken over.
class SingleInstance {
public:
    explicit SingleInstance(const QString &folder);
    // True when this process now holds the lock.
    bool acquire();
    static QString defaultFolder();

private:
    std::unique_ptr<QLockFile> m_lock;
};
