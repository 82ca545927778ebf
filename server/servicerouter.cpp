/*
 * Turns one parsed request into one response. handle wraps route, which offers the path to the web
 * pages first, then matches the API and payment paths for POST and avatar pictures for GET and
 * HEAD; what matches nothing gets a 404. When a page or an API call leaves work to be done, the
 * response is a placeholder whose followUp holds a pool and a function, and the real answer is
 * what that function returns. busy builds the refusal for a full pool without calling either
 * service.
 */
#include "server/servicerouter.h"

#include "protocol/serviceprotocol.h"
#include "server/serviceapi.h"
#include "server/servicepages.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

const QByteArray jsonType = QByteArrayLiteral("application/json;charset=UTF-8");
const QByteArray htmlType = QByteArrayLiteral("text/html;charset=UTF-8");
const QString msgBusy = QStringLiteral("服务繁忙，请稍后再试");

// The leading slash is added here because pathOf returns the path with it, and route compares the
// two byte for byte.
const QByteArray apiPath = '/' + QByteArray(ServicePath::api.data());
const QByteArray payPath = '/' + QByteArray(ServicePath::pay.data());

QByteArray pathOf(const QByteArray &target)
{
    // Cuts the query string off: "/x?a=1" gives "/x", and a target without '?' comes back whole.
    // Nothing is percent-decoded, so an encoded spelling of a path does not match the plain one.
    const int query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

WebResponse json(int status, const QJsonObject &object)
{
    return WebResponse{status, jsonType, QJsonDocument(object).toJson(QJsonDocument::Compact), {}};
}

WebResponse internalError()
{
    return json(
        500, QJsonObject{{ServiceKey::success, false}, {ServiceKey::msg, QStringLiteral("服务器内部错误")}});
}

WebResponse notFound()
{
    return WebResponse{
        404, QByteArrayLiteral("text/plain;charset=UTF-8"), QByteArrayLiteral("Not Found\n"), {}};
}

ServiceApi::Request apiRequest(const WebRequest &request)
{
    ServiceApi::Request call;
    // The action keeps its default when the request carried none.
    if (request.hasAction)
        call.action = request.action;
    // Every byte is kept, a NUL too, so that the service can refuse it rather than see a cut text.
    const auto text = [](const QByteArray &bytes) {
        return QString::fromUtf8(bytes.constData(), bytes.size());
    };
    call.token = text(request.token);
    call.userId = text(request.userId);
    call.email = text(request.email);
    call.body = request.body;
    call.clientAddress = QString::fromLatin1(request.clientAddress);
    return call;
}

bool isApiCall(const WebRequest &request)
{
    return request.method == "POST" && pathOf(request.target) == apiPath;
}

int actionOf(const WebRequest &request)
{
    // At most four digits, so toInt stays within 9999 and cannot overflow. " 12 " gives 12, while
    // "12a", "12345" and a missing action all give 0.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,4}$"));
    const QString text = QString::fromLatin1(request.action.trimmed());
    return request.hasAction && digits.match(text).hasMatch() ? text.toInt() : 0;
}

} // namespace

ServiceRouter::ServiceRouter(ServiceApi &api, ServicePages &pages) : api(api), pages(pages) {}

// Every call starts on the general pool; those with costly work go on in its pool from there.
ServiceRouter::Lane ServiceRouter::laneFor(const WebRequest &)
{
    return Lane::General;
}

WebResponse ServiceRouter::busy(const WebRequest &request)
{
    // An API caller gets status 200 with the refusal inside the JSON, the same shape as route's
    // normal API answers; 503 is for everything else.
    if (isApiCall(request))
        return json(200, QJsonObject{{ServiceKey::action, actionOf(request)},
                                     {ServiceKey::success, false},
                                     {ServiceKey::msg, msgBusy}});
    WebResponse response{503, QByteArrayLiteral("text/plain;charset=UTF-8"), msgBusy.toUtf8() + '\n', {}};
    response.headers.append(qMakePair(QByteArrayLiteral("Retry-After"), QByteArrayLiteral("5")));
    return response;
}

WebResponse ServiceRouter::handle(const WebRequest &request) const
{
    try {
        return route(request);
    } catch (...) {
        return internalError();
    }
}

WebResponse ServiceRouter::route(const WebRequest &request) const
{
    const QByteArray path = pathOf(request.target);
    // This comes before any look at the method, so ServicePages receives whatever method was sent
    // to one of its paths.
    if (ServicePages::serves(QString::fromLatin1(path))) {
        ServicePages::Request page;
        page.method = request.method;
        page.path = QString::fromLatin1(path);
        page.origin = request.origin;
        page.host = request.host;
        page.contentType = request.contentType;
        page.body = request.body;
        page.clientAddress = QString::fromLatin1(request.clientAddress);
        const ServicePages::Reply reply = pages.handle(page);
        if (!reply.rest)
            return WebResponse{reply.status, reply.contentType, reply.body, reply.headers};
        // Status and body stay at their defaults here; the answer to send is the one the follow-up
        // returns.
        WebResponse pending;
        pending.followUp = std::make_shared<WebFollowUp>(
            WebFollowUp{Lane::Hashing, [rest = reply.rest] {
                            const ServicePages::Reply done = rest();
                            return WebResponse{done.status, done.contentType, done.body, done.headers};
                        }});
        return pending;
    }
    if (request.method == "POST") {
        if (path == apiPath) {
            // begin does the first part of the call on the current thread. It either finishes with
            // a reply or hands back the rest, which is moved into the follow-up below.
            ServiceApi::Answer call = api.begin(apiRequest(request));
            if (!call.rest)
                return json(200, call.reply);
            WebResponse pending;
            pending.followUp = std::make_shared<WebFollowUp>(
                WebFollowUp{ServiceAction(actionOf(request)) == ServiceAction::Recognize ? Lane::Recognition
                                                                                         : Lane::Hashing,
                            [rest = std::move(call.rest)] {
                                // The follow-up runs after handle has returned, so handle's catch
                                // no longer covers it and failures become a 500 here.
                                try {
                                    return json(200, rest());
                                } catch (...) {
                                    return internalError();
                                }
                            }});
            return pending;
        }
        if (path == payPath) {
            // The payment picture is made in one go on the calling pool and brings its own status,
            // with no follow-up.
            const ServiceApi::Picture picture = api.payCode(apiRequest(request));
            return WebResponse{picture.status, picture.contentType, picture.body, {}};
        }
        return notFound();
    }
    if (request.method != "GET" && request.method != "HEAD")
        return notFound();
    // Exactly 32 lowercase hex digits are accepted, and the captured key is what the API looks up.
    // A HEAD request takes the same way as GET and gets the same response from here, body
    // included.
    static const QRegularExpression avatarPath(QStringLiteral("^/mathocr/avatar/([0-9a-f]{32})\\.png$"));
    const QRegularExpressionMatch avatar = avatarPath.match(QString::fromLatin1(path));
    if (avatar.hasMatch()) {
        const QByteArray png = api.avatar(avatar.captured(1));
        // An empty picture means there is nothing to show for this key, so the caller sees the
        // same 404 as for an unknown path.
        if (png.isEmpty())
            return notFound();
        return WebResponse{200, QByteArrayLiteral("image/png"), png, {{"Cache-Control", "max-age=3600"}}};
    }
    return notFound();
}
