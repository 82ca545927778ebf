#pragma once

#include <QByteArray>
#include <QString>

// The service's generated pictures, as PNG file bytes. Drawn pixel by pixel, so no font or display
// is needed.
class PictureMaker
{
public:
    // A QR code of TEXT with a quiet zone, each module SCALE pixels; empty if TEXT does not fit.
    static QByteArray qrCode(const QString &text, int scale = 8);
    // A symmetric five-by-five pattern in a colour, both derived from SEED: a default avatar that
    // tells accounts apart.
    static QByteArray avatar(const QString &seed, int size = 120);
};
