/*
 * Keeps the sign-in details in config.ini and computes the sign-in signature. saveLoginConfig()
 * writes the file's text itself, with iniValue() escaping the values, while readAutoLogin() reads
 * it back through QSettings, so the two must agree on keys and escaping. The token passes through
 * ProtectedToken and the sealer in both directions.
 */
#include "client/loginconfig.h"
#include "client/appdirectory.h"
#include "client/protectedtoken.h"
#include "protocol/serviceprotocol.h"
#include "protocol/signinsigner.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

namespace {

#ifdef Q_OS_WIN
const char *const kEol = "\r\n";
#else
const char *const kEol = "\n";
#endif

// A string value as the INI format of QSettings writes it, so that QSettings reads it back unchanged:
// a leading "@" doubled, control and non-ASCII characters escaped, quotes where needed.
QByteArray iniValue(const QString &text)
{
    // QSettings takes a leading "@" for the mark of a typed value, so "@me" is stored as "@@me".
    const QString value = text.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + text : text;
    QByteArray out;
    bool needsQuotes = false;
    bool escapeNextIfHexDigit = false;
    for (const QChar qc : value) {
        const ushort ch = qc.unicode();
        // Unquoted, a comma would split the value into a list and a semicolon could start a
        // comment.
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        const bool hexDigit =
            (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
        // A reader takes all hex digits after \x as one number. "é" followed by "a" therefore
        // becomes \xe9\x61, as \xe9a would read as a single character. The flag stays set, so a
        // further hex digit is escaped as well.
        if (escapeNextIfHexDigit && hexDigit) {
            out += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfHexDigit = false;
        switch (ch) {
        case '\0':
            out += "\\0";
            escapeNextIfHexDigit = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += char(ch);
            break;
        default:
            // Works on UTF-16 units: a character outside the basic plane becomes two escapes, one
            // per surrogate.
            if (ch <= 0x1f || ch >= 0x7f) {
                out += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfHexDigit = true;
            } else {
                out += char(ch);
            }
        }
    }
    // Spaces at either end would be dropped on reading if the value were not quoted.
    if (needsQuotes || out.startsWith(' ') || out.endsWith(' '))
        out = '"' + out + '"';
    return out;
}

// A missing key, or a missing file, gives an empty text.
QString trimmedText(const QSettings &ini, const char *key)
{
    return ini.value(QLatin1String(key)).toString().trimmed();
}

} // namespace

LoginConfig::LoginConfig(const SigningSettings &signing, TokenSealer &sealer)
    : signing(signing), sealer(sealer)
{}

QString LoginConfig::filePath()
{
    return AppDirectory::configFilePath();
}

QString LoginConfig::createSign(const QString &userId, const QString &password, int time) const
{
    return SignInSigner(signing.key, QString::fromLatin1(signing.salt), signing.modulus1, signing.modulus2)
        .sign(userId, password, time);
}

QJsonObject LoginConfig::readAutoLogin() const
{
    const QSettings ini(filePath(), QSettings::IniFormat);
    const QString userId = trimmedText(ini, "u");
    const QString storedToken = trimmedText(ini, "t");
    // The match is exact: "Yes" or "1" counts as no.
    const bool autoFlag = trimmedText(ini, "a") == QLatin1String("yes");
    const QString email = trimmedText(ini, "e");
    return QJsonObject{
        {ServiceKey::userId, userId},
        {ServiceKey::token, ProtectedToken::reveal(storedToken, sealer)},
        {ServiceKey::autoSignIn, autoFlag ? 1 : 0},
        {ServiceKey::email, email},
    };
}

bool LoginConfig::saveLoginConfig(const QString &userId, const QString &token, const QString &email,
                                  int autoFlag) const
{
    const QString storedToken = ProtectedToken::protect(token, sealer);
    const QByteArray eol(kEol);
    // QSettings maps the [General] section to keys without a group, which is why readAutoLogin()
    // asks for plain "u" or "t".
    QByteArray text = "[General]" + eol;
    text += "u=" + iniValue(userId) + eol;
    text += "t=" + iniValue(storedToken) + eol;
    text += "e=" + iniValue(email) + eol;
    // Only 1 is stored as yes; another value, such as 2, reads back as 0.
    text += "a=" + QByteArray(autoFlag == 1 ? "yes" : "no") + eol;

    // An installed copy keeps the file in the per-user configuration folder, made on first use.
    QDir().mkpath(QFileInfo(filePath()).absolutePath());
    // QSaveFile writes to a temporary file and replaces the old one in commit(), so a failure
    // part-way leaves the previous config.ini in place. A failed write() also makes commit()
    // return false, so its result needs no check of its own.
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text);
    return file.commit();
}
