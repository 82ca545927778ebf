/*
 * Seals and opens a token with the Data Protection API; both methods hand their system call to
 * transform(), which owns the buffers.
 */
#include "client/dpapitokensealer.h"

#include <qt_windows.h>

#include <dpapi.h>

namespace {

// Runs CryptProtectData or CryptUnprotectData over the input; nothing on failure.
template <typename Call> std::optional<QByteArray> transform(const QByteArray &input, Call call)
{
    DATA_BLOB in;
    in.pbData = reinterpret_cast<BYTE *>(const_cast<char *>(input.constData()));
    in.cbData = DWORD(input.size());
    DATA_BLOB out{};
    if (!call(&in, &out))
        return std::nullopt;
    // The system allocates the output, so it is copied, wiped (after opening it holds the plain
    // token) and then released with LocalFree().
    QByteArray result(reinterpret_cast<const char *>(out.pbData), int(out.cbData));
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return result;
}

} // namespace

std::optional<QByteArray> DpapiTokenSealer::seal(const QByteArray &plain)
{
    // UI_FORBIDDEN makes the call fail where it would otherwise show a prompt.
    return transform(plain, [](DATA_BLOB *in, DATA_BLOB *out) {
        return CryptProtectData(in, L"LumoMath", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out);
    });
}

std::optional<QByteArray> DpapiTokenSealer::open(const QByteArray &sealed)
{
    return transform(sealed, [](DATA_BLOB *in, DATA_BLOB *out) {
        return CryptUnprotectData(in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out);
    });
}
