/*
 * Puts a timer and a progress check on a reply; both end it through abortFor(), which leaves the
 * reason as a property on the reply for abortOf() to read afterwards.
 */
#include "client/replybounds.h"

#include <QNetworkReply>
#include <QTimer>

namespace {

const char *const kAbortProperty = "lumoAbort";

void abortFor(QNetworkReply *reply, ReplyBounds::Abort why)
{
    if (reply->isFinished())
        return;
    // Set before abort(), because that emits finished() and a handler may ask for the reason at
    // once.
    reply->setProperty(kAbortProperty, int(why));
    reply->abort();
}

} // namespace

void ReplyBounds::apply(QNetworkReply *reply, int timeoutMs, qint64 maxBodyBytes)
{
    // Owned by the reply, so it is deleted along with it.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply] { abortFor(reply, Abort::TimedOut); });
    QObject::connect(reply, &QNetworkReply::finished, deadline, &QTimer::stop);
    deadline->start(timeoutMs);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, maxBodyBytes](qint64 received, qint64 total) {
                         // An announced length over the limit aborts early; an unknown length is
                         // reported as -1, leaving the received count to decide.
                         if (received > maxBodyBytes || total > maxBodyBytes)
                             abortFor(reply, Abort::TooLarge);
                     });
}

ReplyBounds::Abort ReplyBounds::abortOf(const QNetworkReply *reply)
{
    // An unset property converts to 0, which is None.
    return Abort(reply->property(kAbortProperty).toInt());
}
