#ifndef LUMOMATH_PICTUREINTAKE_H
#define LUMOMATH_PICTUREINTAKE_H

#include "recognitionpicture.h"

#include <QByteArray>
#include <QImage>
#include <QString>

class QIODevice;
class QMimeData;

// Checks a picture that comes from outside (a pasted clipboard, a dropped file or dropped data)
// before it is decoded: only PNG, JPEG, BMP and WebP, judged by content rather than by name, at
// most kMaxFileBytes bytes and at most kMaxPixels pixels as the header states them: no more than the
// service takes, so what is taken can be sent as it is, and a decoded picture costs at most 64 MB.
class PictureIntake
{
public:
    static constexpr qint64 kMaxFileBytes = 50LL * 1024 * 1024;
    static constexpr qint64 kMaxPixels = RecognitionPicture::kMaxPixels;

    struct Result
    {
        QImage picture;  // null when refused
        QString refusal; // why it was refused, for the user; empty when accepted

        bool accepted() const { return !picture.isNull(); }
    };

    static Result fromFile(const QString &path);
    static Result fromData(const QByteArray &data);
    // The first usable content of clipboard or drag data: one local file, then encoded picture data
    // (a browser drags a picture as its link and its data), then a picture the data already holds
    // decoded (from inside this program).
    static Result fromMimeData(const QMimeData *mime);

private:
    static Result fromDevice(QIODevice *device);
    static Result refused(const QString &why);
};

#endif
