#ifndef LUMOMATH_SERVICEPROTOCOL_H
#define LUMOMATH_SERVICEPROTOCOL_H

#include "protocol/serviceaction.h"

#include <QLatin1String>

// The names on the wire between the client and the service, in one place for both sides. The
// tests spell them out by hand, so a slip here shows.

// A string literal as a QLatin1String, its length counted by the compiler.
template <int N> constexpr QLatin1String wireName(const char (&text)[N])
{
    return QLatin1String(text, N - 1);
}

namespace ServicePath {
// Below the service's base URL.
inline constexpr QLatin1String api = wireName("mathocr/api");
inline constexpr QLatin1String pay = wireName("mathocr/pay");
} // namespace ServicePath

// Request headers. "userid" and "email" go with every action above Login.
namespace ServiceHeader {
inline constexpr char action[] = "action";
inline constexpr char token[] = "token";
inline constexpr char userId[] = "userid";
inline constexpr char email[] = "email";
} // namespace ServiceHeader

namespace ServiceKey {
// Every reply.
inline constexpr QLatin1String action = wireName("action");
inline constexpr QLatin1String success = wireName("success");
inline constexpr QLatin1String msg = wireName("msg");

// Sign-in requests (actions 1 and 5) and replies.
inline constexpr QLatin1String userId = wireName("user_id");
inline constexpr QLatin1String password = wireName("user_pwd");
inline constexpr QLatin1String autoSignIn = wireName("auto");
inline constexpr QLatin1String time = wireName("time");
inline constexpr QLatin1String sign = wireName("sign");
inline constexpr QLatin1String token = wireName("token");
inline constexpr QLatin1String email = wireName("email");
inline constexpr QLatin1String userName = wireName("user_name");
inline constexpr QLatin1String userEmail = wireName("user_email");
inline constexpr QLatin1String avatarUrl = wireName("img_path");

// Recharge (action 2): "method" is "get" for the price list, "post" for the payment code.
inline constexpr QLatin1String method = wireName("method");
inline constexpr QLatin1String data = wireName("data");
inline constexpr QLatin1String text = wireName("text");
inline constexpr QLatin1String fee = wireName("fee");

// Recognition (action 6): the picture in, the representations out.
inline constexpr QLatin1String img = wireName("img");
inline constexpr QLatin1String latexStyled = wireName("latex_styled");
inline constexpr QLatin1String error = wireName("error");
inline constexpr QLatin1String type = wireName("type");
inline constexpr QLatin1String value = wireName("value");
// How far the engine trusts its reading, 0..1; absent when it gives none. Below doubtfulBelow the
// client asks the user to check the reading.
inline constexpr QLatin1String confidence = wireName("confidence");
// Which reader made the answer: "formula" (one formula) or "paragraph" (text with formulas).
inline constexpr QLatin1String path = wireName("path");
} // namespace ServiceKey

namespace ServiceConfidence {
inline constexpr double doubtfulBelow = 0.5;
// A confidence given (0..1) and below the mark; -1 stands for none given.
constexpr bool isDoubtful(double confidence)
{
    return confidence >= 0 && confidence < doubtfulBelow;
}
} // namespace ServiceConfidence

namespace ServiceMethod {
inline constexpr QLatin1String get = wireName("get");
inline constexpr QLatin1String post = wireName("post");
} // namespace ServiceMethod

#endif
