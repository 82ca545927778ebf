#ifndef LUMOMATH_REPLYBOUNDS_H
#define LUMOMATH_REPLYBOUNDS_H

#include <QtGlobal>

class QNetworkReply;

// Bounds on one network reply: a time for the whole transfer and a largest body. A reply past
// either is aborted (it then finishes with an error, as a network error), and tells which bound it
// crossed.
class ReplyBounds
{
public:
    static constexpr qint64 kMaxApiBodyBytes = 8 * 1024 * 1024;

    enum class Abort
    {
        None,
        TimedOut,
        TooLarge,
    };

    static void apply(QNetworkReply *reply, int timeoutMs, qint64 maxBodyBytes);
    static Abort abortOf(const QNetworkReply *reply);
};

#endif
