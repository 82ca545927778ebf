/*
 * Answers the client's calls for sign-in, session, prices, payment codes, recognition and
 * registration on top of an account store. A JSON call has two halves: begin() makes the cheap
 * checks and returns either a finished reply or a rest closure with the costly work, which the
 * caller may run later and elsewhere; api() runs both at once. The closures hold counted guesses
 * and recognition places, which their destruction settles, and they point back to this object, so
 * it must outlive them. Request handlers let StoreUnavailable pass, and the entry points around
 * them turn it into an answer.
 */
#include "server/serviceapi.h"

#include "server/passwordhasher.h"
#include "server/picturemaker.h"
#include "server/priceoptions.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <arpa/inet.h>

namespace {

const QString msgBadRequest = QStringLiteral("请求格式错误");
const QString msgNoAction = QStringLiteral("缺少请求类型");
const QString msgUnknownAction = QStringLiteral("不支持的请求类型");
const QString msgStaleTime = QStringLiteral("请求时间无效，请校准系统时间后重试");
const QString msgBadSignature = QStringLiteral("签名校验失败");
const QString msgWrongCredentials = QStringLiteral("账号或密码错误");
const QString msgSessionInvalid = QStringLiteral("登录已失效，请重新登录");
const QString msgInternal = QStringLiteral("服务器内部错误，请稍后重试");
const QString msgUnavailable = QStringLiteral("服务暂时不可用，请稍后再试");
const QString msgNothingFound = QStringLiteral("未识别出内容");
const QString msgNoCredit = QStringLiteral("识别次数已用完，请充值后再试");
const QString msgRecognitionFailed = QStringLiteral("识别失败，请稍后重试");
const QString msgNotAFormula = QStringLiteral("图片中没有公式，请只框选公式后再识图");
static_assert(Recognition::doubtfulBelow == ServiceConfidence::doubtfulBelow,
              "the client flags readings where the engine doubts them");
const QString msgBusy = QStringLiteral("服务繁忙，请稍后再试");

// The service reads and echoes actions as the integers of the wire, also ones it does not know.
constexpr int Login = int(ServiceAction::Login);
constexpr int Pay = int(ServiceAction::Pay);
constexpr int Logout = int(ServiceAction::Logout);
constexpr int AutoLogin = int(ServiceAction::AutoLogin);
constexpr int Recognize = int(ServiceAction::Recognize);

// The three fields each JSON reply starts from; successful calls insert their own on top.
QJsonObject answer(int action, bool success, const QString &msg)
{
    return QJsonObject{{ServiceKey::action, action}, {ServiceKey::success, success}, {ServiceKey::msg, msg}};
}

QJsonObject refusal(int action, const QString &msg)
{
    return answer(action, false, msg);
}

// Gives nothing for malformed JSON and also for a valid document that is an array, so callers can
// go straight to looking up fields.
std::optional<QJsonObject> parseObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// True when any text of the value, a key included, holds a NUL character. Such text is refused
// before anything else: the stores cannot keep it alike.
bool holdsNul(const QJsonValue &value)
{
    if (value.isString())
        return value.toString().contains(QChar(0));
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(), [](const QJsonValue &item) { return holdsNul(item); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto field = object.begin(); field != object.end(); ++field) {
            if (field.key().contains(QChar(0)) || holdsNul(field.value()))
                return true;
        }
    }
    return false;
}

// The header fields reach the store as well, so they are held to the same rule as the body.
bool callHoldsNul(const ServiceApi::Request &request, const QJsonObject &body)
{
    return request.token.contains(QChar(0)) || request.userId.contains(QChar(0)) ||
           request.email.contains(QChar(0)) || holdsNul(body);
}

// A missing key, a value of another type and an over-long text all give nothing, while an empty
// string passes; a caller that needs content has to test for it. The length counts UTF-16 units.
std::optional<QString> stringField(const QJsonObject &body, const QString &key, int maxLength)
{
    const QJsonValue value = body.value(key);
    if (!value.isString() || value.toString().size() > maxLength)
        return std::nullopt;
    return value.toString();
}

// A whole number of seconds that fits the 32-bit time the client sends.
std::optional<qint32> timeField(const QJsonObject &body)
{
    const QJsonValue value = body.value(ServiceKey::time);
    if (!value.isDouble())
        return std::nullopt;
    const double seconds = value.toDouble();
    // The range is tested before the cast because converting a double outside the range of qint32
    // is undefined. A fraction such as 1.5 fails the comparison with its floor.
    if (std::floor(seconds) != seconds || seconds < std::numeric_limits<qint32>::min() ||
        seconds > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(seconds);
}

// "1" as the sign-in form sends it; also 1 or true.
bool flagField(const QJsonObject &body, const QString &key)
{
    const QJsonValue value = body.value(key);
    // On a value of another type toString() gives an empty text and toBool() gives false, so each
    // test matches its own JSON type only. The text "true" therefore counts as not set.
    return value.toString() == QLatin1String("1") || value.toBool() ||
           (value.isDouble() && value.toDouble() == 1);
}

// Accepts one to four digits with white space around them. The length limit keeps toInt() from
// overflowing: "0007" gives 7, while "-1", "12345" and an empty header give nothing.
std::optional<int> parseAction(const QByteArray &header)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,4}$"));
    const QString text = QString::fromLatin1(header.trimmed());
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return text.toInt();
}

// Login names and e-mail addresses match whatever their case, so a client may send them as the
// user typed them.
bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Returns the message for the first rule broken, or an empty string when the fields pass. The
// caller trims login, name and e-mail beforehand; the password arrives as typed.
QString checkNewAccount(const QString &login, const QString &name, const QString &email,
                        const QString &password)
{
    // Goes first because the e-mail pattern and the password's length rule would both let a NUL
    // through.
    for (const QString *field : {&login, &name, &email, &password}) {
        if (field->contains(QChar(0)))
            return QStringLiteral("输入内容不能包含空字符");
    }
    static const QRegularExpression loginPattern(QStringLiteral("^[A-Za-z0-9_.-]{3,32}$"));
    static const QRegularExpression emailPattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    if (!loginPattern.match(login).hasMatch())
        return QStringLiteral("账号需为 3 到 32 位字母、数字、下划线、点或短横线");
    if (name.isEmpty() || name.size() > 32 ||
        name.contains(QRegularExpression(QStringLiteral("[\\x00-\\x1f]"))))
        return QStringLiteral("昵称需为 1 到 32 个字符");
    if (email.size() > 100 || !emailPattern.match(email).hasMatch())
        return QStringLiteral("邮箱格式不正确");
    if (password.size() < 6 || password.size() > 64)
        return QStringLiteral("密码需为 6 到 64 位");
    // Spaces at the ends are refused, not cut off, so the hash is made from exactly what the user
    // typed.
    if (password.trimmed() != password)
        return QStringLiteral("密码首尾不能有空格");
    return QString();
}

} // namespace

// Gives the key under which a client's guesses are counted. Text that is not IPv6 comes back
// unchanged, and an IPv6 address is reduced to its /64 network, because one host can usually pick
// freely among the addresses of such a network and would otherwise get a new count with each.
QString ServiceApi::clientOf(const QString &address)
{
    in6_addr ipv6;
    if (::inet_pton(AF_INET6, address.toLatin1().constData(), &ipv6) != 1)
        return address;
    // In the dotted notation the IPv4 address follows the last colon, so a client seen through a
    // dual-stack socket shares its count with the same client seen over IPv4.
    if (IN6_IS_ADDR_V4MAPPED(&ipv6))
        return address.mid(address.lastIndexOf(QLatin1Char(':')) + 1);
    // Bytes 8 to 15 are the host half of the address; with them zeroed, all addresses of one
    // network print as the same text.
    std::fill(ipv6.s6_addr + 8, ipv6.s6_addr + 16, 0);
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &ipv6, text, sizeof text);
    return QString::fromLatin1(text) + QStringLiteral("/64");
}

// An empty clock stands for the system time in seconds since the epoch; passing another puts token
// lifetimes, the sign-in time window and the guess delays under the caller's control.
ServiceApi::ServiceApi(const ServiceConfig &config, AccountStore &store, Clock clock)
    : config(config), store(store),
      signer(config.signingKey, config.signingSalt, config.signingModulus1, config.signingModulus2),
      clock(clock ? std::move(clock) : [] { return QDateTime::currentSecsSinceEpoch(); }),
      publicBaseUrl(config.publicBaseUrl)
{}

qint64 ServiceApi::tokenLifetime() const
{
    // The conversion comes before the multiplication so that it runs in 64 bits: 30000 days are
    // 2592000000 seconds, more than a 32-bit int holds.
    return qint64(config.tokenLifetimeDays) * 24 * 3600;
}

// Runs both halves in the calling thread. An empty rest means the reply is already final.
QJsonObject ServiceApi::api(const Request &request)
{
    const Answer call = begin(request);
    return call.rest ? call.rest() : call.reply;
}

// Turns a store failure in either half into a refusal. The rest runs after this function has
// returned, outside its try block, so it is wrapped in one of its own.
ServiceApi::Answer ServiceApi::begin(const Request &request)
{
    // The request is captured by value because the handler may run with the rest, when the
    // caller's object may be gone. An action that is missing or unreadable is echoed as 0.
    const auto unavailable = [request](const StoreUnavailable &failure) {
        AccountStore::report(failure);
        const std::optional<int> action = request.action ? parseAction(*request.action) : std::nullopt;
        return refusal(action.value_or(0), msgUnavailable);
    };
    try {
        Answer answer = dispatch(request);
        if (answer.rest) {
            // The initializer moves the old closure into the new one before the assignment
            // replaces it, so the wrapper calls the original and not itself.
            answer.rest = [rest = std::move(answer.rest), unavailable] {
                try {
                    return rest();
                } catch (const StoreUnavailable &failure) {
                    return unavailable(failure);
                }
            };
        }
        return answer;
    } catch (const StoreUnavailable &failure) {
        return {unavailable(failure), {}};
    }
}

// Picks the handler by action. A missing action header and an unreadable one get the same answer,
// with action 0.
ServiceApi::Answer ServiceApi::dispatch(const Request &request)
{
    if (!request.action)
        return {refusal(0, msgNoAction), {}};
    const std::optional<int> action = parseAction(*request.action);
    if (!action)
        return {refusal(0, msgNoAction), {}};
    // A recognition's body, the picture, is read on the recognition pool only: parsing it is the one
    // costly step before the picture is decoded.
    if (*action == Recognize)
        return recognize(request);
    const std::optional<QJsonObject> body = parseObject(request.body);
    // The body is judged before the action, so an unknown action with a broken body is answered as
    // a bad request.
    if (!body || callHoldsNul(request, *body))
        return {refusal(*action, msgBadRequest), {}};
    // Of these calls only the sign-in can leave a rest; the others are complete when they return.
    switch (*action) {
    case Login:
        return login(*body, request.clientAddress);
    case AutoLogin:
        return {autoLogin(*body), {}};
    case Logout:
        return {logout(request), {}};
    case Pay:
        return {priceList(request, *body), {}};
    default:
        return {refusal(*action, msgUnknownAction), {}};
    }
}

// The guesses of a typed sign-in are counted per account (per name typed, when there is no such
// account, so that the answer does not tell) and per client address.
QList<GuessLimit> ServiceApi::guessLimits(const std::optional<Account> &account, const QString &userId,
                                          const QString &clientAddress) const
{
    GuessLimit perAccount;
    // With the account's id as key, guesses by login name and by e-mail share one count. A name
    // without an account is lowercased, so that changing its case does not open a fresh count.
    perAccount.key = account ? QStringLiteral("sign-in account %1").arg(account->id)
                             : QStringLiteral("sign-in name ") + userId.toLower();
    perAccount.freeAttempts = config.signInAttemptsPerAccount;
    perAccount.firstDelaySeconds = config.signInBackoffSeconds;
    perAccount.maxDelaySeconds = config.signInMaxBackoffSeconds;
    // With a longest delay of 900 seconds this is 3600, so sitting out a single delay does not
    // reach the time at which the count is forgotten.
    perAccount.forgetAfterSeconds = 4 * config.signInMaxBackoffSeconds;
    // The account's limit comes first, and login() depends on it: it clears the first entry and
    // refunds those after it.
    QList<GuessLimit> limits{perAccount};
    if (!clientAddress.isEmpty()) {
        // Copies the delays of the account's limit; only the key and the number of free attempts
        // differ, as several people may share an address.
        GuessLimit perAddress = perAccount;
        perAddress.key = QStringLiteral("sign-in address ") + clientOf(clientAddress);
        perAddress.freeAttempts = config.signInAttemptsPerAddress;
        limits.append(perAddress);
    }
    return limits;
}

// A guess counted before its password is checked; a guess never checked (its pool had no room) is
// given back.
class ServiceApi::GuessTicket
{
public:
    GuessTicket(AccountStore &store, QList<GuessLimit> limits) : limits(std::move(limits)), store(store) {}
    // Runs when the last copy of the sign-in's rest is destroyed. If that rest never ran, each
    // limit counted for it gets its guess back.
    ~GuessTicket()
    {
        if (checked)
            return;
        // An exception leaving a destructor would end the program, so a store failure is reported
        // here and the refunds still to come are given up.
        try {
            for (const GuessLimit &limit : limits)
                store.refundGuess(limit.key);
        } catch (const StoreUnavailable &failure) {
            AccountStore::report(failure);
        }
    }
    // A second copy would refund the same guess again.
    GuessTicket(const GuessTicket &) = delete;
    GuessTicket &operator=(const GuessTicket &) = delete;

    const QList<GuessLimit> limits;
    // Once this is set the destructor does nothing, and the rest itself decides which counts are
    // lowered.
    bool checked = false;

private:
    AccountStore &store;
};

// The cheap part of a typed sign-in: the fields, the time, the signature and the guess limits, all
// decided before any password is hashed; the hashing is the rest.
ServiceApi::Answer ServiceApi::login(const QJsonObject &body, const QString &clientAddress)
{
    const auto userId = stringField(body, ServiceKey::userId, 100);
    const auto password = stringField(body, ServiceKey::password, 128);
    const auto signature = stringField(body, ServiceKey::sign, 128);
    const auto time = timeField(body);
    if (!userId || !password || !signature || !time || userId->isEmpty())
        return {refusal(Login, msgBadRequest), {}};
    // The client's clock may be off in either direction. With a window of 300 seconds a difference
    // of 300 still passes and 301 is refused.
    if (std::llabs(clock() - *time) > config.timeWindowSeconds)
        return {refusal(Login, msgStaleTime), {}};
    // Checked before the store is asked, so a call with a wrong signature costs no lookup and does
    // not count as a guess.
    if (!signer.verify(*userId, *password, *time, *signature))
        return {refusal(Login, msgBadSignature), {}};

    const std::optional<Account> account = store.findByLoginOrEmail(*userId);
    const QList<GuessLimit> limits = guessLimits(account, *userId, clientAddress);
    // Counting now, and not after the hashing, keeps parallel calls from all passing the limit
    // while their passwords are still being checked. A positive result is the number of seconds to
    // wait; no ticket exists yet in that case, so nothing is refunded.
    const qint64 wait = store.admitGuess(limits, clock());
    if (wait > 0)
        return {refusal(Login, QStringLiteral("尝试次数过多，请 %1 秒后再试").arg(wait)), {}};
    const bool autoSignIn = flagField(body, ServiceKey::autoSignIn);
    // The ticket cannot be copied, but copies of the closure can share it through the pointer, so
    // it is settled once, when the last of them goes.
    auto ticket = std::make_shared<GuessTicket>(store, limits);
    // The account is captured as it was looked up in the first half, so the password is compared
    // with the hash read then.
    return {{}, [this, account, password = *password, ticket, autoSignIn]() {
                // Set before anything can fail: a wrong password, or a store failure from here on,
                // leaves the guess counted.
                ticket->checked = true;
                const QList<GuessLimit> &counted = ticket->limits;
                if (!account) {
                    // Takes the place of the password check when there is no account. The refusal
                    // is the one for a wrong password, so its text does not reveal whether the
                    // name exists.
                    PasswordHasher::verifyNothing(password);
                    return refusal(Login, msgWrongCredentials);
                }
                if (!PasswordHasher::verify(password, account->passwordHash))
                    return refusal(Login, msgWrongCredentials);
                // A right password clears the account's count and gives its address the guess back.
                store.forgetGuesses(counted.first().key);
                // Starts at 1 because entry 0, the account's, was just cleared. The loop does
                // nothing when the client's address was empty and only one limit was made.
                for (int i = 1; i < counted.size(); ++i)
                    store.refundGuess(counted.at(i).key);
                const QString token =
                    store.issueToken(account->id, clock(), tokenLifetime(), config.maxTokensPerAccount);
                return signedIn(Login, *account, token, autoSignIn);
            }};
}

// Resumes a session from the fields of the body. The token finds the account, and the login and
// e-mail sent along must match it; a missing or non-text field reads as empty. No new token is
// issued: the reply returns the one received.
QJsonObject ServiceApi::autoLogin(const QJsonObject &body)
{
    const QString userId = body.value(ServiceKey::userId).toString();
    const QString token = body.value(ServiceKey::token).toString();
    const QString email = body.value(ServiceKey::email).toString();
    const std::optional<Account> account = store.accountForToken(token, clock());
    if (!account || !sameText(account->login, userId) || !sameText(account->email, email))
        return refusal(AutoLogin, msgSessionInvalid);
    return signedIn(AutoLogin, *account, token, flagField(body, ServiceKey::autoSignIn));
}

// Builds the reply shared by the typed and the automatic sign-in, so the client reads the same
// fields after both.
QJsonObject ServiceApi::signedIn(int action, const Account &account, const QString &token,
                                 bool autoSignIn) const
{
    QJsonObject reply = answer(action, true, QStringLiteral("登录成功"));
    reply.insert(ServiceKey::userName, account.name);
    reply.insert(ServiceKey::userId, account.login);
    reply.insert(ServiceKey::userEmail, account.email);
    reply.insert(ServiceKey::token, token);
    reply.insert(ServiceKey::autoSignIn, autoSignIn);
    // The path is appended as it stands, here and in orderUrl(), so the base URL has to end with a
    // slash.
    reply.insert(ServiceKey::avatarUrl, publicBaseUrl + QStringLiteral("mathocr/avatar/") +
                                            account.avatarKey + QStringLiteral(".png"));
    return reply;
}

// Checks the session of calls that carry it beside the body: the token must lead to an account,
// and both login and e-mail must match. The result does not say which test failed. The account
// returned is a snapshot, so its credit may be out of date by the time a caller uses it.
std::optional<Account> ServiceApi::authenticate(const Request &request)
{
    std::optional<Account> account = store.accountForToken(request.token, clock());
    if (!account || !sameText(account->login, request.userId) || !sameText(account->email, request.email))
        return std::nullopt;
    return account;
}

QJsonObject ServiceApi::logout(const Request &request)
{
    const std::optional<Account> account = authenticate(request);
    // A token that the store does not revoke is answered like a failed authentication, so success
    // is reported only after revokeToken() has confirmed it.
    if (!account || !store.revokeToken(request.token, account->id))
        return refusal(Logout, msgSessionInvalid);
    return answer(Logout, true, QStringLiteral("已退出登录"));
}

// Lists the options and creates no order; orders are made in makePayCode(), which requires the
// other method value.
QJsonObject ServiceApi::priceList(const Request &request, const QJsonObject &body)
{
    const std::optional<Account> account = authenticate(request);
    if (!account)
        return refusal(Pay, msgSessionInvalid);
    if (body.value(ServiceKey::method).toString() != ServiceMethod::get)
        return refusal(Pay, msgBadRequest);

    QJsonArray options;
    for (const PriceOption &option : priceOptions)
        options.append(QJsonObject{{ServiceKey::text, option.text()}, {ServiceKey::fee, option.fee}});
    QJsonObject reply = answer(
        Pay, true,
        config.demoPayments ? QStringLiteral("本地演示服务：扫码打开订单页，确认后即到账，不会产生真实扣费。")
                            : QStringLiteral("扫码打开订单页完成支付，支付后识别次数自动到账。"));
    reply.insert(ServiceKey::method, ServiceMethod::get);
    reply.insert(ServiceKey::data, options);
    // At this level the fee field is a sentence with the remaining credit, whereas inside each
    // option it is the amount that makePayCode() expects back.
    reply.insert(ServiceKey::fee, QStringLiteral("剩余识别 %1 次").arg(account->credit));
    return reply;
}

// Holds one of an account's places among the recognitions running or waiting, until destroyed.
class ServiceApi::RecognitionShare
{
public:
    // Does not count the place itself: takeRecognitionShare() has raised the number before it
    // makes the object.
    RecognitionShare(ServiceApi &api, qint64 accountId) : api(api), accountId(accountId) {}
    ~RecognitionShare()
    {
        // Takes the same mutex as takeRecognitionShare(), so the last reference to a share must
        // not be dropped by code that already holds it.
        std::lock_guard<std::mutex> lock(api.sharesMutex);
        // Erasing the entry at zero keeps the map from growing with each account that ever sent a
        // picture.
        if (--api.recognitionsInFlight[accountId] <= 0)
            api.recognitionsInFlight.erase(accountId);
    }
    // A copy would give the same place back twice.
    RecognitionShare(const RecognitionShare &) = delete;
    RecognitionShare &operator=(const RecognitionShare &) = delete;

private:
    ServiceApi &api;
    qint64 accountId;
};

// Returns null when the account already has as many recognitions in flight as the configuration
// allows; the caller refuses the call then and does not queue it.
std::shared_ptr<ServiceApi::RecognitionShare> ServiceApi::takeRecognitionShare(qint64 accountId)
{
    std::lock_guard<std::mutex> lock(sharesMutex);
    // The first use creates the entry at 0. With a limit of 2, calls finding 0 or 1 get a place,
    // and a third is turned away until a share is destroyed. The test and the increment stay under
    // one lock, or two calls could take the same last place.
    int &inFlight = recognitionsInFlight[accountId];
    if (inFlight >= config.recognitionsPerAccount)
        return nullptr;
    ++inFlight;
    return std::make_shared<RecognitionShare>(*this, accountId);
}

// The cheap part of a recognition, from the header fields alone: the session, the credit and the
// account's share of the recognition pool, taken before the call waits for it. Reading the body and
// the picture in it is the rest.
ServiceApi::Answer ServiceApi::recognize(const Request &request)
{
    const std::optional<Account> account = authenticate(request);
    if (!account)
        return {refusal(Recognize, msgSessionInvalid), {}};
    if (!hasCredit(*account))
        return {refusal(Recognize, msgNoCredit), {}};
    std::shared_ptr<RecognitionShare> share = takeRecognitionShare(account->id);
    if (!share)
        return {refusal(Recognize, msgBusy), {}};
    // The body of the lambda does not use share; capturing it keeps the place taken while the call
    // waits and runs, and frees it even if the closure is dropped without running.
    return {{}, [this, account = *account, body = request.body, share = std::move(share)]() {
                return readPicture(account, body);
            }};
}

// The costly half of a recognition: parses the body, decodes the picture, runs the engine,
// charges, then replies. Each refusal before the charge leaves the credit untouched. A negative
// confidence is left out of the reply; others are capped at 1 and rounded, so 0.87654 is sent as
// 0.877.
QJsonObject ServiceApi::readPicture(const Account &account, const QByteArray &body)
{
    const std::optional<QJsonObject> call = parseObject(body);
    if (!call || holdsNul(*call))
        return refusal(Recognize, msgBadRequest);
    const QJsonValue img = call->value(ServiceKey::img);
    if (!img.isString())
        return refusal(Recognize, msgBadRequest);
    // By default Qt skips illegal characters and would pass a damaged picture on; aborting makes
    // it a bad request. Characters outside Latin-1 become '?' first, which is illegal in base64
    // and so is refused too.
    const auto decoded =
        QByteArray::fromBase64Encoding(img.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return refusal(Recognize, msgBadRequest);
    // An empty text is valid base64 for no bytes, so it gets here and is answered without calling
    // the engine.
    if (decoded.decoded.isEmpty())
        return refusal(Recognize, msgNothingFound);

    // The recognizer may be unset; the other calls work without one.
    if (!recognizer)
        return refusal(Recognize, msgRecognitionFailed);
    const Recognition result = recognizer->recognize(decoded.decoded);
    switch (result.outcome) {
    case Recognition::Outcome::NotAPicture:
        return refusal(Recognize, QStringLiteral("图片无法读取，请重新截图"));
    case Recognition::Outcome::TooLarge:
        return refusal(Recognize, QStringLiteral("图片过大，请缩小截图范围"));
    case Recognition::Outcome::NothingFound:
        return refusal(Recognize, msgNothingFound);
    case Recognition::Outcome::NotAFormula:
        // A message from the engine takes precedence over the general text, here and for a failed
        // engine.
        return refusal(Recognize, result.message.isEmpty() ? msgNotAFormula : result.message);
    case Recognition::Outcome::EngineFailed:
        return refusal(Recognize, result.message.isEmpty() ? msgRecognitionFailed : result.message);
    case Recognition::Outcome::Formula:
        break;
    }
    // The credit seen at the start may have been spent since. If the charge fails the finished
    // reading is withheld, so this has to come before the reply is filled.
    if (!chargeRecognition(account))
        return refusal(Recognize, msgNoCredit);
    QJsonObject reply = answer(Recognize, true, QStringLiteral("识别成功"));
    reply.insert(ServiceKey::text, result.text);
    reply.insert(ServiceKey::latexStyled, result.latex);
    reply.insert(ServiceKey::data, result.data);
    reply.insert(ServiceKey::path, result.path);
    // Three decimals say all the score can tell.
    if (result.confidence >= 0)
        reply.insert(ServiceKey::confidence, std::round(std::min(1.0, result.confidence) * 1000) / 1000);
    return reply;
}

// Credit is checked before the work, so an account without any is refused at once, and charged
// after a successful recognition only; the charge is one atomic step in the store, so two
// recognitions racing for the last credit cannot both be answered.
bool ServiceApi::hasCredit(const Account &account) const
{
    return account.credit > 0;
}

bool ServiceApi::chargeRecognition(const Account &account)
{
    return store.useCredit(account.id);
}

// Returns a status, a content type and bytes, because success is a picture and not JSON. A store
// failure becomes a 503 whose body is the usual JSON refusal.
ServiceApi::Picture ServiceApi::payCode(const Request &request)
{
    try {
        return makePayCode(request);
    } catch (const StoreUnavailable &failure) {
        AccountStore::report(failure);
        return Picture{503, QByteArrayLiteral("application/json;charset=UTF-8"),
                       QJsonDocument(refusal(Pay, msgUnavailable)).toJson(QJsonDocument::Compact)};
    }
}

// Tests the session (401) before the body (400), then creates the order and draws its code.
ServiceApi::Picture ServiceApi::makePayCode(const Request &request)
{
    const auto refuse = [](int status, const QString &msg) {
        return Picture{status, QByteArrayLiteral("application/json;charset=UTF-8"),
                       QJsonDocument(refusal(Pay, msg)).toJson(QJsonDocument::Compact)};
    };
    const std::optional<Account> account = authenticate(request);
    if (!account)
        return refuse(401, msgSessionInvalid);
    const std::optional<QJsonObject> body = parseObject(request.body);
    if (!body || callHoldsNul(request, *body) ||
        body->value(ServiceKey::method).toString() != ServiceMethod::post)
        return refuse(400, msgBadRequest);
    const QJsonValue fee = body->value(ServiceKey::fee);
    const double amount = fee.toDouble(-1);
    // The amount must be a whole number below a million in size before it becomes an int, since
    // casting a larger double could be undefined. 9.5, 1e9 and the text "9" all end up without an
    // option.
    const PriceOption *offered = fee.isDouble() && amount == std::floor(amount) && std::abs(amount) < 1e6
                                     ? findPriceOption(int(amount))
                                     : nullptr;
    if (!offered)
        return refuse(400, QStringLiteral("没有这个充值选项"));

    // The code opens the order's page, where the payment is confirmed.
    const QString order = store.createOrder(account->id, offered->fee, offered->recognitions, clock());
    // The order is stored before the code is drawn because its id is part of the URL. Its price
    // and number of recognitions come from the option found, not from the request.
    const QByteArray png = PictureMaker::qrCode(orderUrl(order));
    if (png.isEmpty())
        return refuse(500, msgInternal);
    return Picture{200, QByteArrayLiteral("image/png"), png};
}

QString ServiceApi::orderUrl(const QString &orderId) const
{
    return publicBaseUrl + QStringLiteral("mathocr/order/") + orderId;
}

// Empty bytes stand for an unknown key and for a store failure alike. The lookup comes first so
// that pictures are drawn for existing accounts only.
QByteArray ServiceApi::avatar(const QString &avatarKey)
{
    try {
        if (!store.findByAvatarKey(avatarKey))
            return QByteArray();
    } catch (const StoreUnavailable &failure) {
        AccountStore::report(failure);
        return QByteArray();
    }
    return PictureMaker::avatar(avatarKey);
}

// Goes from cheap checks to costly ones: the field rules, the repeated password, taken names, the
// hash, and the insertion. A blank name falls back to the login. StoreUnavailable passes through
// to the two callers, which word it differently.
ServiceApi::Registration ServiceApi::createAccount(const QString &login, const QString &name,
                                                   const QString &email, const QString &password,
                                                   const QString &repeatedPassword, qint64 credit)
{
    const QString displayName = name.trimmed().isEmpty() ? login.trimmed() : name.trimmed();
    const QString problem = checkNewAccount(login.trimmed(), displayName, email.trimmed(), password);
    if (!problem.isEmpty())
        return {false, problem};
    if (password != repeatedPassword)
        return {false, QStringLiteral("两次输入的密码不一致")};
    // Taken names are refused before the costly hashing.
    AccountStore::Clash clash = store.findClash(login.trimmed(), email.trimmed());
    if (clash == AccountStore::Clash::None) {
        const QString hash = PasswordHasher::hash(password);
        if (hash.isEmpty())
            return {false, msgInternal};
        // Hashing takes time, and another registration may take the name meanwhile, so the store's
        // answer here replaces that of findClash() and decides the result.
        clash = store.createAccount(login.trimmed(), displayName, email.trimmed(), hash, credit);
    }
    switch (clash) {
    case AccountStore::Clash::None:
        return {true, QStringLiteral("注册成功，请在客户端中用账号 %1 登录").arg(login.trimmed())};
    case AccountStore::Clash::Login:
        return {false, QStringLiteral("该账号已被注册")};
    case AccountStore::Clash::Email:
        return {false, QStringLiteral("该邮箱已被注册")};
    }
    return {false, msgInternal};
}

// Gives new users the configured free recognitions. The third field of the result marks an outage,
// which sets it apart from input the user can correct.
ServiceApi::Registration ServiceApi::registerAccount(const QString &login, const QString &name,
                                                     const QString &email, const QString &password,
                                                     const QString &repeatedPassword)
{
    try {
        return createAccount(login, name, email, password, repeatedPassword, config.freeRecognitions);
    } catch (const StoreUnavailable &failure) {
        AccountStore::report(failure);
        return {false, msgUnavailable, true};
    }
}

// Returns true when no demo account is configured or when it is ready; the error text is written
// only together with false. An account that already exists keeps its name, e-mail and password,
// and only its credit is raised.
bool ServiceApi::seedDemoAccount(QString *error)
{
    if (config.demoAccount.isEmpty())
        return true;
    try {
        std::optional<Account> demo = store.findByLoginOrEmail(config.demoAccount);
        if (!demo) {
            // The configured values pass the same rules as a registration, so a password of five
            // characters, for example, makes this fail. The password is given twice to satisfy the
            // comparison with the repeated one.
            const Registration result =
                createAccount(config.demoAccount, config.demoName, config.demoEmail, config.demoPassword,
                              config.demoPassword, config.demoCredit);
            if (result.created)
                return true;
            // Another process starting at the same time may have made it meanwhile.
            demo = store.findByLoginOrEmail(config.demoAccount);
            if (!demo) {
                *error = QStringLiteral("cannot create the demo account: %1").arg(result.message);
                return false;
            }
        }
        // The demo account stays usable however much it was used before.
        store.raiseCredit(demo->id, config.demoCredit);
        return true;
    } catch (const StoreUnavailable &e) {
        *error = QStringLiteral("cannot set up the demo account: %1").arg(QString::fromUtf8(e.what()));
        return false;
    }
}
