#pragma once

#include <QString>

#include <stdexcept>

// Failure of BmpToJpeg: the bitmap could not be read or the JPEG not written.
class JpegError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Converts the bitmap file into a colour baseline JFIF JPEG of quality 90 at
// jpgPath, replacing an existing file; the file is written whole or not at all.
// Returns 1; throws JpegError on any failure.
int BmpToJpeg(const QString &bmpPath, const QString &jpgPath);
