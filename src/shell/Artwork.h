#pragma once

#include <QImage>

// The station's own design pictures, drawn in code so that every size stays sharp.
namespace Artwork {

QImage background(int width = 792, int height = 573); // the window's background, default "bkPic.jpg"
QImage cardFace(int width = 415, int height = 259);   // the card face
QImage logo(int width = 153, int height = 166);       // the logo, default "logoPic.bmp"
QImage smallPicture(int width = 83, int height = 39); // the small picture
QImage aboutPicture(int width = 96, int height = 96); // about box
QImage trayIcon(int size = 32);

} // namespace Artwork
