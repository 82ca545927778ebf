#ifndef LUMOMATH_REMOTEIMAGE_H
#define LUMOMATH_REMOTEIMAGE_H

#include <QByteArray>
#include <QImage>
#include <QUrl>

#include <optional>

class QNetworkReply;

// The rules for pictures the service names or sends (the avatar, the payment code): they are
// untrusted input, so their scheme, size and dimensions are bounded.
class RemoteImage
{
public:
    static constexpr qint64 kMaxBytes = 4 * 1024 * 1024;
    static constexpr int kMaxSide = 4096;

    // Only a web address is fetched; "file:", "qrc:", "data:" and the like are not.
    static bool isFetchable(const QUrl &url);
    // The picture in data (format detected from the data), or a null image when data is no
    // picture, is larger than kMaxBytes or would decode to more than kMaxSide pixels a side.
    static QImage decode(const QByteArray &data);
    // Stops the download of reply as soon as its body is known to exceed kMaxBytes, or once it has
    // taken timeoutMs.
    static void limitDownload(QNetworkReply *reply, int timeoutMs);
    // The picture of a finished download (a null image when the body is no picture), or nothing
    // after a transport error or an oversized body.
    static std::optional<QImage> fromReply(QNetworkReply *reply);
};

#endif
