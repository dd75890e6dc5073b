#pragma once

#include <QByteArray>
#include <QImage>

// Encodes a card photo as the card holds it: a lossy JPEG 2000 codestream of the
// 102 x 126 colour picture in at most 1024 bytes, zero-padded to exactly 1024.
// A picture of another size is scaled to 102 x 126 first. Returns an empty array
// when the picture is null or cannot be brought under 1024 bytes.
QByteArray encodeCardPhoto(const QImage &photo102x126);
