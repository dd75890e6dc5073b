#pragma once

#include <QString>

// The photo decoder library libWltRS.so of the application folder, loaded at run time.
class PhotoDecoder {
public:
    explicit PhotoDecoder(const QString &appDir);
    ~PhotoDecoder();
    PhotoDecoder(const PhotoDecoder &) = delete;
    PhotoDecoder &operator=(const PhotoDecoder &) = delete;

    bool loaded() const { return m_getBmp != nullptr; }
    QString errorString() const { return m_error; }
    // GetBmp of the library; 0 when the library could not be used.
    int GetBmp(const QString &wltPath, int type) const;

private:
    void *m_handle = nullptr;
    int (*m_getBmp)(const char *, int) = nullptr;
    QString m_error;
};
