#pragma once

// Photo decoder library libWltRS.so.
//
// The card's compressed photo is a JPEG 2000 codestream of the 102 x 126 colour
// photo, at most 1024 bytes, zero-padded to 1024. GetBmp decodes the ".wlt" file
// at `path` and writes the photo as a 24-bit bitmap beside it: same path with the
// extension ".bmp" in place of ".wlt". The bitmap is written completely or not at all.
//
// `type` is the reader's interface type: 1 serial, 2 USB.

#ifdef __cplusplus
extern "C" {
#endif

int GetBmp(const char *path, int type);

typedef int (*GetBmpFn)(const char *path, int type);

#ifdef __cplusplus
}

namespace WltRS {
// Results of GetBmp.
enum Result : int {
    Ok = 1,
    WriteFailed = -1,   // the bitmap could not be written
    BadSuffix = -2,     // the path does not end in ".wlt"
    OpenFailed = -3,    // the file cannot be opened or is not a regular file
    BadFormat = -4,     // not a decodable 102 x 126 colour photo
    BadInterface = -6,  // interface type other than 1 or 2
};

constexpr int PhotoWidth = 102;
constexpr int PhotoHeight = 126;
constexpr int PhotoBytes = 1024;
} // namespace WltRS
#endif
