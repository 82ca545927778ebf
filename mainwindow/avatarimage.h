#ifndef LUMOMATH_AVATARIMAGE_H
#define LUMOMATH_AVATARIMAGE_H

#include <QByteArray>
#include <QImage>
#include <QUrl>

// The rules for the avatar picture named by a sign-in answer.
class AvatarImage
{
public:
    static constexpr qint64 kMaxBytes = 4 * 1024 * 1024;
    static constexpr int kMaxSide = 4096;

    // Only a web address is fetched; "file:", "qrc:", "data:" and the like are not.
    static bool isFetchable(const QUrl &url);
    // The picture in data (format detected from the data), or a null image when data is no
    // picture, is larger than kMaxBytes or would decode to more than kMaxSide pixels a side.
    static QImage decode(const QByteArray &data);
};

#endif
