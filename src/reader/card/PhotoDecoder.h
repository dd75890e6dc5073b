#pragma once

#include <QString>

// The photo decoder library libWltRS.so of the application folder, loaded at run time.
class PhotoDecoder {
public:
    explicit PhotoDecoder(const QString &appDir);
    ~PhotoDecoder();
    PhotoDecoder(const PhotoDecoder &) = delete;
    PhotoDecoder &operator=(const PhotoDecoder &) = delete;

    bool loaded() const { return getBmp_ != nullptr; }
    QString errorString() const { return error_; }
    // GetBmp of the library; 0 when the library could not be used.
    int GetBmp(const QString &wltPath, int type) const;

private:
    void *handle_ = nullptr;
    int (*getBmp_)(const char *, int) = nullptr;
    QString error_;
};
