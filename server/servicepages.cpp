/*
 * Answers the service's web requests: the registration form and its post, the order page, and
 * payment confirmations. handle() passes a request to route(), which picks a handler by path and
 * method, and turns a StoreUnavailable thrown on the way into a 503 page. Pages that show a form
 * issue a token bound to a purpose, and the handler of the post checks it under the same purpose.
 * Registration runs in two steps: registration() makes the cheap checks and returns a reply whose
 * rest calls createAccount() later. The demo button and the provider's callback both end in the
 * store's confirmOrder(), whose result tells a first payment from a repeated one.
 */
#include "server/servicepages.h"

#include "server/accountstore.h"
#include "server/priceoptions.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QUrl>

#include <openssl/crypto.h>

namespace {

// Passed to both issue() and check() for the registration form. It must differ from what
// orderPurpose() returns, so that the two kinds of form do not share a purpose.
const QString registerPurpose = QStringLiteral("register");
constexpr qint64 formMaxAgeSeconds = 2 * 3600;

// Group 1 captures the order id, 32 lower-case hex digits; upper-case digits do not match. The
// pattern is built once, on first use, and serves routing as well as the check of the id in a
// payment callback.
const QRegularExpression &orderPath()
{
    static const QRegularExpression pattern(QStringLiteral("^/mathocr/order/([0-9a-f]{32})$"));
    return pattern;
}

// Puts the id into the purpose, so that a token is issued for, and checked against, one particular
// order.
QString orderPurpose(const QString &orderId)
{
    return QStringLiteral("order ") + orderId;
}

// The fields of an application/x-www-form-urlencoded body; a repeated field keeps its first value.
QHash<QString, QString> formFields(const QByteArray &body)
{
    QHash<QString, QString> fields;
    for (const QByteArray &pair : body.split('&')) {
        const int equals = pair.indexOf('=');
        // Skips a pair without '=' (index -1) and one with an empty name (index 0). "email=" is
        // kept, with an empty value.
        if (equals <= 0)
            continue;
        // Every byte is kept, a NUL too, so that the caller can refuse it rather than see a cut text.
        const auto decode = [](QByteArray part) {
            // '+' must become a space before percent-decoding, or an encoded plus would be lost:
            // "a%2Bb+c" gives "a+b c", while the other order would give "a b c".
            const QByteArray bytes = QByteArray::fromPercentEncoding(part.replace('+', ' '));
            return QString::fromUtf8(bytes.constData(), bytes.size());
        };
        // The name is decoded before the lookup, so "a" and "%61" count as the same field and the
        // first one wins.
        const QString name = decode(pair.left(equals));
        if (!fields.contains(name))
            fields.insert(name, decode(pair.mid(equals + 1)));
    }
    return fields;
}

bool holdsNul(const QHash<QString, QString> &fields)
{
    for (auto field = fields.begin(); field != fields.end(); ++field) {
        if (field.key().contains(QChar(0)) || field.value().contains(QChar(0)))
            return true;
    }
    return false;
}

// Puts body into the reply as it is, so callers must have escaped any outside text in it.
ServicePages::Reply html(int status, const QByteArray &body)
{
    ServicePages::Reply reply;
    reply.status = status;
    reply.contentType = QByteArrayLiteral("text/html;charset=UTF-8");
    // default-src 'none' blocks scripts, images and other loads; 'unsafe-inline' is needed for the
    // style block that page() writes into the document. no-store matters because pages can hold a
    // form token or an order's state.
    reply.headers = {
        {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                                    "frame-ancestors 'none'; base-uri 'none'"},
        {"X-Frame-Options", "DENY"},
        {"X-Content-Type-Options", "nosniff"},
        // Not "no-referrer": with it browsers send "Origin: null" even on the page's own form posts.
        {"Referrer-Policy", "same-origin"},
        {"Cache-Control", "no-store"},
    };
    reply.body = body;
    return reply;
}

// A small page in the style of the registration form; CONTENT is HTML, already escaped.
ServicePages::Reply page(int status, const QString &title, const QString &content)
{
    // One arg() call with both strings replaces the markers in a single pass. With two chained
    // calls, a "%2" inside the title would be taken for the content's place.
    return html(
        status,
        QStringLiteral(
            "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>%1</title>"
            "<style>body{font-family:sans-serif;background:#f4f6f8;color:#2c3e50}"
            "main{max-width:420px;margin:60px auto;background:#fff;padding:24px 32px;"
            "border-radius:8px}table{border-collapse:collapse;width:100%}"
            "td{padding:6px 0}td:first-child{color:#7f8c8d;width:40%}"
            "button{margin-top:22px;width:100%;padding:10px;font-size:16px;color:#fff;"
            "background:#f5a623;border:none;border-radius:4px;cursor:pointer}</style></head>"
            "<body><main><h1>%1</h1>%2</main></body></html>")
            .arg(title.toHtmlEscaped(), content)
            .toUtf8());
}

// Escapes text, linkText and link itself, so callers pass plain text. Without a link the second
// paragraph is left out.
ServicePages::Reply message(int status, const QString &title, const QString &text,
                            const QString &linkText = QString(), const QString &link = QString())
{
    QString content = QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped());
    if (!link.isEmpty())
        content += QStringLiteral("<p><a href=\"%1\">%2</a></p>")
                       .arg(link.toHtmlEscaped(), linkText.toHtmlEscaped());
    return page(status, title, content);
}

// For the payment provider, which is a program and gets no HTML. A newline is added, so "OK" is
// sent as "OK\n".
ServicePages::Reply plainText(int status, const QByteArray &text)
{
    ServicePages::Reply reply;
    reply.status = status;
    reply.contentType = QByteArrayLiteral("text/plain;charset=UTF-8");
    reply.headers = {{"Cache-Control", "no-store"}};
    reply.body = text + '\n';
    return reply;
}

ServicePages::Reply unavailable()
{
    return message(503, QStringLiteral("服务暂时不可用"), QStringLiteral("服务暂时不可用，请稍后再试。"));
}

// The origin ("scheme://host[:port]") of an absolute URL, as a browser writes it in Origin.
QString originOf(QUrl url)
{
    // The empty result cannot match in fromOwnOrigin(), which has already dealt with an empty
    // Origin header.
    if (!url.isValid() || url.host().isEmpty())
        return QString();
    if (url.port() == (url.scheme() == QLatin1String("https") ? 443 : 80))
        url.setPort(-1);
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString(QUrl::FullyEncoded)
        .toLower();
}

} // namespace

// The configuration values are copied, but api and store are held by reference and must outlive
// this object. An empty clock is replaced by the system time in seconds; passing one lets a caller
// control token ages and the registration window.
ServicePages::ServicePages(const ServiceConfig &config, ServiceApi &api, AccountStore &store,
                           ServiceApi::Clock clock)
    : registrationLimit(config.registrationLimit),
      registrationWindowSeconds(config.registrationWindowSeconds),
      paymentSecret(config.paymentCallbackSecret), checkoutUrl(config.paymentCheckoutUrl),
      demoPayments(config.demoPayments), api(api), store(store),
      clock(clock ? std::move(clock) : [] { return QDateTime::currentSecsSinceEpoch(); }),
      forms(config.secretKey)
{
    // Qt needs this explicit call when resources are linked in from a static library;
    // registrationForm() reads its page from them.
    Q_INIT_RESOURCE(www);
}

QByteArray ServicePages::paymentSignature(const QByteArray &secret, const QString &orderId,
                                          const QString &amount)
{
    return QMessageAuthenticationCode::hash((orderId + QLatin1Char(':') + amount).toUtf8(), secret,
                                            QCryptographicHash::Sha256)
        .toHex();
}

// Looks at the path only. handle() may still answer such a path with 405 for a wrong method, or
// with 404 for an unknown order or when no payment secret is set.
bool ServicePages::serves(const QString &path)
{
    return path == QLatin1String("/") || path == QLatin1String("/register.html") ||
           path == QLatin1String("/register") || path == paymentCallbackPath() ||
           orderPath().match(path).hasMatch();
}

ServicePages::Reply ServicePages::handle(const Request &request)
{
    try {
        Reply reply = route(request);
        if (reply.rest) {
            // rest runs after handle() has returned, out of reach of the outer catch, so it is
            // wrapped in one of its own. The original function is moved into the wrapper;
            // capturing reply by reference would leave it dangling.
            reply.rest = [rest = std::move(reply.rest)] {
                try {
                    return rest();
                } catch (const StoreUnavailable &failure) {
                    AccountStore::report(failure);
                    return unavailable();
                }
            };
        }
        return reply;
    } catch (const StoreUnavailable &failure) {
        AccountStore::report(failure);
        return unavailable();
    }
}

ServicePages::Reply ServicePages::route(const Request &request)
{
    // HEAD gets the same reply as GET, body included.
    const bool get = request.method == "GET" || request.method == "HEAD";
    const bool post = request.method == "POST";
    if (request.path == QLatin1String("/") || request.path == QLatin1String("/register.html")) {
        if (get)
            return registrationForm();
    } else if (request.path == QLatin1String("/register")) {
        if (post)
            return registration(request);
    } else if (request.path == paymentCallbackPath()) {
        // Without a secret the callback does not exist for any method, since a signature under an
        // empty key would prove nothing.
        if (paymentSecret.isEmpty())
            return message(404, QStringLiteral("页面不存在"), QStringLiteral("没有这个页面。"));
        if (post)
            return paymentCallback(request);
    } else if (const QRegularExpressionMatch order = orderPath().match(request.path); order.hasMatch()) {
        if (get)
            return orderPage(order.captured(1));
        if (post)
            return confirmOrder(request, order.captured(1));
    } else {
        return message(404, QStringLiteral("页面不存在"), QStringLiteral("没有这个页面。"));
    }
    // Reached only when the path is known but no branch took the method. Allow then names what the
    // path accepts: PUT on an order gives "GET, POST", GET on /register gives "POST", POST on /
    // gives "GET".
    Reply refused = message(405, QStringLiteral("不支持的请求"), QStringLiteral("不支持这种请求方式。"));
    const bool order = orderPath().match(request.path).hasMatch();
    const bool postOnly = request.path == QLatin1String("/register") || request.path == paymentCallbackPath();
    refused.headers.append(qMakePair(QByteArrayLiteral("Allow"), QByteArray(order      ? "GET, POST"
                                                                            : postOnly ? "POST"
                                                                                       : "GET")));
    return refused;
}

ServicePages::Reply ServicePages::registrationForm()
{
    QFile file(QStringLiteral(":/www/register.html"));
    if (!file.open(QIODevice::ReadOnly))
        return message(500, QStringLiteral("服务器内部错误"), QStringLiteral("注册页面无法读取。"));
    QByteArray body = file.readAll();
    // Each view gets its own token, stamped with the current time, so its age counts from when the
    // page was served.
    body.replace("{{form_token}}", forms.issue(registerPurpose, clock()).toLatin1());
    return html(200, body);
}

bool ServicePages::fromOwnOrigin(const Request &request) const
{
    // Browsers send Origin with every form post; a form posted from another site names that site.
    // Without it (a program rather than a browser) the form token alone decides.
    if (request.origin.isEmpty())
        return true;
    // Lower-cased to match originOf(). An Origin of "null" fails both comparisons, because a
    // non-empty result of originOf() contains a scheme and a host.
    const QString origin = QString::fromLatin1(request.origin).toLower();
    if (origin == originOf(QUrl(api.publicBase())))
        return true;
    // The host that the browser asked for: a page served under another name of this service.
    return !request.host.isEmpty() &&
           origin == originOf(QUrl(QString::fromLatin1(request.scheme + "://" + request.host)));
}

// The checks run from cheap to costly, and the attempt is counted last, so a post refused for its
// origin, type, content or token does not use up the client's allowance.
ServicePages::Reply ServicePages::registration(const Request &request)
{
    const QString title = QStringLiteral("注册未完成");
    const QString back = QStringLiteral("返回修改");
    // Relative to /register, so the link leads to /register.html.
    const QString form = QStringLiteral("register.html");
    if (!fromOwnOrigin(request))
        return message(403, title, QStringLiteral("请求来源无效，请在本站的注册页面中提交。"), back, form);
    if (!request.contentType.trimmed().toLower().startsWith("application/x-www-form-urlencoded"))
        return message(415, title, QStringLiteral("请使用注册页面提交。"), back, form);
    const QHash<QString, QString> fields = formFields(request.body);
    if (holdsNul(fields))
        return message(400, title, QStringLiteral("输入内容不能包含空字符。"), back, form);
    if (!forms.check(fields.value(QStringLiteral("form_token")), registerPurpose, clock(), formMaxAgeSeconds))
        return message(403, title, QStringLiteral("页面已过期，请刷新注册页面后重新提交。"), back, form);
    if (!store.allowAttempt(QStringLiteral("register ") + ServiceApi::clientOf(request.clientAddress),
                            clock(), registrationWindowSeconds, registrationLimit))
        return message(429, title, QStringLiteral("注册过于频繁，请稍后再试。"), back, form);
    // Only a registration within the limit waits for the hashing pool.
    Reply pending;
    // The fields are copied because the request may be gone when this runs. this is captured as a
    // plain pointer, so the object must live until the pending work is done.
    pending.rest = [this, fields] { return createAccount(fields); };
    return pending;
}

ServicePages::Reply ServicePages::createAccount(const QHash<QString, QString> &fields)
{
    const QString title = QStringLiteral("注册未完成");
    const QString back = QStringLiteral("返回修改");
    const QString form = QStringLiteral("register.html");
    const ServiceApi::Registration result =
        api.registerAccount(fields.value(QStringLiteral("account")), fields.value(QStringLiteral("name")),
                            fields.value(QStringLiteral("email")), fields.value(QStringLiteral("password")),
                            fields.value(QStringLiteral("password2")));
    // Tested before created, so that an outage gives a 503 and not the 400 meant for input the
    // user can correct.
    if (result.unavailable)
        return unavailable();
    if (!result.created)
        return message(400, title, result.message, back, form);
    return message(200, QStringLiteral("注册成功"), result.message, QStringLiteral("再注册一个账号"), form);
}

ServicePages::Reply ServicePages::orderPage(const QString &orderId)
{
    const std::optional<Order> order = store.findOrder(orderId);
    if (!order)
        return message(404, QStringLiteral("订单不存在"), QStringLiteral("没有这个订单。"));
    const bool paid = order->state == Order::State::Paid;
    // Built from the fee and count stored in the order, so the page shows what was ordered.
    const PriceOption option{order->fee, order->recognitions};
    QString content =
        QStringLiteral("<table><tr><td>订单号</td><td>%1</td></tr><tr><td>账号</td><td>%2</td></tr>"
                       "<tr><td>充值选项</td><td>%3</td></tr><tr><td>金额</td><td>¥%4</td></tr>"
                       "<tr><td>状态</td><td>%5</td></tr></table>")
            .arg(order->id, order->accountLogin.toHtmlEscaped(), option.text().toHtmlEscaped())
            .arg(order->fee)
            .arg(paid ? QStringLiteral("已支付") : QStringLiteral("待支付"));
    // Demo payment takes precedence over a configured checkout URL. A paid order gets neither,
    // only the table.
    if (!paid && demoPayments) {
        // The form posts back to this very page.
        content += QStringLiteral("<p>本地演示服务：确认后识别次数立即到账，不会产生真实扣费。</p>"
                                  "<form method=\"post\" action=\"%1\">"
                                  "<input type=\"hidden\" name=\"form_token\" value=\"%2\">"
                                  "<button type=\"submit\">确认支付</button></form>")
                       .arg(order->id, forms.issue(orderPurpose(order->id), clock()));
    } else if (!paid && !checkoutUrl.isEmpty()) {
        // replace() changes the string in place, so it works on a copy and the member stays a
        // template for the next order. For a fee of 30, "{amount}" becomes "30"; the finished link
        // is escaped when it goes into the href.
        QString link = checkoutUrl;
        link.replace(QLatin1String("{order}"), order->id)
            .replace(QLatin1String("{amount}"), QString::number(order->fee));
        content += QStringLiteral("<p><a href=\"%1\">前往支付</a></p><p>支付完成后识别次数自动到账。</p>")
                       .arg(link.toHtmlEscaped());
    } else if (!paid) {
        content += QStringLiteral("<p>支付完成后识别次数自动到账。</p>");
    }
    return page(200, QStringLiteral("充值订单"), content);
}

ServicePages::Reply ServicePages::confirmOrder(const Request &request, const QString &orderId)
{
    const QString title = QStringLiteral("支付未确认");
    const QString back = QStringLiteral("返回订单");
    // Unlike paymentCallback(), this path has no signature or amount to check, so it must stay
    // closed unless demo payments are on.
    if (!demoPayments)
        return message(403, title, QStringLiteral("订单只能由支付服务商确认。"), back, orderId);
    // orderId serves as a relative link: from /mathocr/order/ID it resolves to the same order
    // page.
    if (!fromOwnOrigin(request))
        return message(403, title, QStringLiteral("请求来源无效，请在订单页面中确认。"), back, orderId);
    const QHash<QString, QString> fields = formFields(request.body);
    if (!forms.check(fields.value(QStringLiteral("form_token")), orderPurpose(orderId), clock(),
                     formMaxAgeSeconds))
        return message(403, title, QStringLiteral("页面已过期，请刷新订单页面后重新确认。"), back, orderId);
    // The store's answer decides, not an earlier read of the order, so a second click on the
    // button is told AlreadyPaid.
    switch (store.confirmOrder(orderId, clock())) {
    case AccountStore::Confirmation::NoSuchOrder:
        return message(404, QStringLiteral("订单不存在"), QStringLiteral("没有这个订单。"));
    case AccountStore::Confirmation::AlreadyPaid:
        return message(200, QStringLiteral("订单已支付"),
                       QStringLiteral("该订单已经支付过，识别次数不会重复增加。"), back, orderId);
    case AccountStore::Confirmation::Confirmed:
        break;
    }
    // Read again only for the text of the page. The payment is already confirmed, so a missing
    // order gives an empty name and 0 rather than an error.
    const std::optional<Order> order = store.findOrder(orderId);
    return message(200, QStringLiteral("支付成功"),
                   QStringLiteral("已为账号 %1 增加 %2 次识别。")
                       .arg(order ? order->accountLogin : QString())
                       .arg(order ? order->recognitions : 0),
                   back, orderId);
}

// The provider's proof of payment: the order, the amount paid and their signature under the shared
// secret. Paid once; a repeated callback is answered as a success too, so the provider stops
// retrying, and adds nothing.
ServicePages::Reply ServicePages::paymentCallback(const Request &request)
{
    if (!request.contentType.trimmed().toLower().startsWith("application/x-www-form-urlencoded"))
        return plainText(415, "expected application/x-www-form-urlencoded");
    const QHash<QString, QString> fields = formFields(request.body);
    const QString orderId = fields.value(QStringLiteral("order"));
    const QString amount = fields.value(QStringLiteral("amount"));
    // paymentSignature() returns lower-case hex, so lowering the received value accepts upper-case
    // digits too.
    const QByteArray signature = fields.value(QStringLiteral("signature")).toLatin1().toLower();
    // A whole number of up to nine digits without a leading zero: "30" passes, while "0", "030"
    // and "30.00" do not.
    static const QRegularExpression amountPattern(QStringLiteral("^[1-9][0-9]{0,8}$"));
    if (holdsNul(fields) || !orderPath().match(QStringLiteral("/mathocr/order/") + orderId).hasMatch() ||
        !amountPattern.match(amount).hasMatch())
        return plainText(400, "malformed callback");
    const QByteArray expected = paymentSignature(paymentSecret, orderId, amount);
    // The sizes must be compared first, because CRYPTO_memcmp reads expected.size() bytes from
    // both buffers. Its running time does not depend on where the bytes differ, so it does not
    // reveal how much of a guess was right.
    if (signature.size() != expected.size() ||
        CRYPTO_memcmp(signature.constData(), expected.constData(), size_t(expected.size())) != 0)
        return plainText(403, "bad signature");
    // Looked up only after the signature matched, so an unsigned request cannot learn which orders
    // exist.
    const std::optional<Order> order = store.findOrder(orderId);
    if (!order)
        return plainText(404, "no such order");
    // A valid signature shows what was paid, not that it was enough: "29" for an order of 30 is
    // answered with 409 and the order stays unpaid.
    if (amount != QString::number(order->fee))
        return plainText(409, "amount differs from the order");
    switch (store.confirmOrder(orderId, clock())) {
    // The lookup and the confirmation are separate calls, so the order can still be missing here.
    case AccountStore::Confirmation::NoSuchOrder:
        return plainText(404, "no such order");
    case AccountStore::Confirmation::AlreadyPaid:
    case AccountStore::Confirmation::Confirmed:
        break;
    }
    return plainText(200, "OK");
}
