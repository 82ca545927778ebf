#include "avatarimage.h"

#include <QBuffer>
#include <QImageReader>

bool AvatarImage::isFetchable(const QUrl &url)
{
    return url.isValid() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
           !url.host().isEmpty();
}

QImage AvatarImage::decode(const QByteArray &data)
{
    if (data.size() > kMaxBytes)
        return {};
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // The size is checked before decoding, so a small file cannot unpack into a huge picture.
    if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide)
        return {};
    return reader.read();
}
