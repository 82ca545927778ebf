/*
 * Bounds a picture at each stage: isFetchable() before the request, limitDownload() while the body
 * arrives, and fromReply() with decode() once it has finished.
 */
#include "client/remoteimage.h"
#include "client/replybounds.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkReply>

bool RemoteImage::isFetchable(const QUrl &url)
{
    return url.isValid() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
           !url.host().isEmpty();
}

QImage RemoteImage::decode(const QByteArray &data)
{
    if (data.size() > kMaxBytes)
        return {};
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A format that cannot report its size without decoding gives an invalid size and is refused
    // as well.
    const QSize size = reader.size();
    // The size is checked before decoding, so a small file cannot unpack into a huge picture.
    if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide)
        return {};
    return reader.read();
}

void RemoteImage::limitDownload(QNetworkReply *reply, int timeoutMs)
{
    ReplyBounds::apply(reply, timeoutMs, kMaxBytes);
}

std::optional<QImage> RemoteImage::fromReply(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    // The one extra byte tells a full body from an oversized one: 4194304 bytes pass, 4194305 do
    // not.
    const QByteArray data = reply->read(kMaxBytes + 1);
    if (data.size() > kMaxBytes)
        return std::nullopt;
    return decode(data);
}
