#pragma once

#include <QImage>

// The station's own design pictures, drawn in code so that every size stays sharp.
namespace Artwork {

QImage background(int width = 792, int height = 573); // Image3, default "bkPic.jpg"
QImage cardFace(int width = 415, int height = 259);   // Image2
QImage logo(int width = 153, int height = 166);       // Image4, default "logoPic.bmp"
QImage smallPicture(int width = 83, int height = 39); // Image5
QImage aboutPicture(int width = 96, int height = 96); // about box
QImage trayIcon(int size = 32);

} // namespace Artwork
