/*
 * Reads the [service] group of deployment.ini into a DeploymentSettings and stops at the first bad
 * entry. load() walks the table that checkedKeys() builds; a row's check stores its value in the
 * settings under construction and returns the problem as text, empty when there is none. A problem
 * discards what was stored so far, and valid is set only after the last row has passed. The URL
 * methods join a base address and a page name as plain text, which relies on the closing slash the
 * checks insist on.
 */
#include "client/deploymentsettings.h"
#include "client/appdirectory.h"
#include "protocol/serviceprotocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <functional>
#include <limits>

namespace {

const char *const kGroup = "service";

// The square of a remainder by the first modulus must fit a signed 32-bit integer.
constexpr int kMaxModulus1 = 46340;

constexpr int kMaxTimeoutSeconds = 600;

QString tr(const char *text)
{
    return QCoreApplication::translate("DeploymentSettings", text);
}

// Accepts space (0x20) to tilde (0x7e). An empty text passes too, so the caller has to check the
// length.
bool isPrintableAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

// Returns what is wrong with an absolute base URL of one of the given schemes, or an empty text.
QString checkBaseUrl(const QString &value, const QStringList &schemes, const QString &schemeProblem)
{
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return tr("不是有效的网址");
    if (!schemes.contains(url.scheme()))
        return schemeProblem;
    // The slash is looked for in the raw text, since that is what the URL methods append to:
    // without it the appended name would run into the host or the last path segment.
    if (url.hasQuery() || url.hasFragment() || !value.endsWith(QLatin1Char('/')))
        return tr("必须以 \"/\" 结尾，且不带查询或片段");
    return {};
}

QString checkAsciiText(const QString &value, int length)
{
    if (value.size() != length || !isPrintableAscii(value))
        return tr("必须恰好是 %1 个 ASCII 字符").arg(length);
    return {};
}

// Parses as 64 bits, so that 2147483648 still reads as a number and is refused by the range. The
// lower bound keeps zero from being used as a modulus; out is written only on success.
QString checkModulus(const QString &value, int maximum, int *out)
{
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    if (!ok || number < 1 || number > maximum)
        return tr("必须是 1 到 %1 之间的整数").arg(maximum);
    *out = int(number);
    return {};
}

QString checkSeconds(const QString &value, int *outMs)
{
    bool ok = false;
    const int seconds = value.toInt(&ok);
    // The upper bound also keeps the product within an int: at most 600 * 1000 = 600000 ms.
    if (!ok || seconds < 1 || seconds > kMaxTimeoutSeconds)
        return tr("必须是 1 到 %1 之间的整数（秒）").arg(kMaxTimeoutSeconds);
    *outMs = seconds * 1000;
    return {};
}

// A relative path is taken from the folder of deployment.ini.
QString loadCertificates(const QString &value, const QDir &base, QList<QSslCertificate> *out)
{
    // An absolute path comes back from absoluteFilePath() unchanged, so both forms work.
    const QString path = base.absoluteFilePath(value);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return tr("无法读取证书文件 %1").arg(QDir::toNativeSeparators(path));
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    // fromData() reports no error for other content; it just returns an empty list.
    if (certificates.isEmpty())
        return tr("证书文件 %1 中没有 PEM 证书").arg(QDir::toNativeSeparators(path));
    *out = certificates;
    return {};
}

struct Key
{
    const char *name;
    bool required;
    // Called only for a value that is not blank, and given the text untrimmed.
    std::function<QString(const QString &value, DeploymentSettings &settings)> check; // empty: fine
};

// The order of the rows decides which problem is reported when several entries are bad.
QList<Key> checkedKeys(const QDir &base)
{
    return {
        {"serviceBaseUrl", true,
         [](const QString &v, DeploymentSettings &s) {
             s.serviceBaseUrl = v;
             return checkBaseUrl(v, {QStringLiteral("https")}, tr("必须是 https 地址（登录会发送密码）"));
         }},
        {"webSiteBaseUrl", true,
         [](const QString &v, DeploymentSettings &s) {
             s.webSiteBaseUrl = v;
             return checkBaseUrl(v, {QStringLiteral("https"), QStringLiteral("http")},
                                 tr("必须是 http 或 https 地址"));
         }},
        {"editorPageUrl", true,
         [](const QString &v, DeploymentSettings &s) {
             s.editorPageUrl = v;
             // Less strict than checkBaseUrl(): file and qrc addresses need no host, and nothing
             // is appended to this one. A relative address has an empty scheme and is refused for
             // that.
             const QUrl url(v, QUrl::StrictMode);
             const QStringList schemes{QStringLiteral("https"), QStringLiteral("http"),
                                       QStringLiteral("file"), QStringLiteral("qrc")};
             return url.isValid() && schemes.contains(url.scheme()) ? QString() : tr("不是有效的网址");
         }},
        {"signingKey", true,
         [](const QString &v, DeploymentSettings &s) {
             // The conversion may replace characters outside Latin-1, but the check looks at the
             // original text, so a value that passes gives exactly one byte per character.
             s.signing.key = v.toLatin1();
             return checkAsciiText(v, 26);
         }},
        {"signingSalt", true,
         [](const QString &v, DeploymentSettings &s) {
             s.signing.salt = v.toLatin1();
             return checkAsciiText(v, 8);
         }},
        {"signingModulus1", true,
         [](const QString &v, DeploymentSettings &s) {
             // With the largest modulus allowed, 46340, a remainder is at most 46339 and its
             // square 2147302921, still below the 32-bit limit of 2147483647.
             return checkModulus(v, kMaxModulus1, &s.signing.modulus1);
         }},
        {"signingModulus2", true,
         [](const QString &v, DeploymentSettings &s) {
             return checkModulus(v, std::numeric_limits<int>::max(), &s.signing.modulus2);
         }},
        {"recognitionTimeoutSeconds", false,
         [](const QString &v, DeploymentSettings &s) { return checkSeconds(v, &s.recognitionTimeoutMs); }},
        {"requestTimeoutSeconds", false,
         [](const QString &v, DeploymentSettings &s) { return checkSeconds(v, &s.requestTimeoutMs); }},
        {"caCertificates", false,
         [base](const QString &v, DeploymentSettings &s) {
             // The folder is captured as a copy: load() passes a temporary that is gone by the
             // time its loop runs this check.
             return loadCertificates(v, base, &s.caCertificates);
         }},
    };
}

} // namespace

QUrl DeploymentSettings::apiUrl() const
{
    return QUrl(serviceBaseUrl + ServicePath::api, QUrl::TolerantMode);
}

QUrl DeploymentSettings::payUrl() const
{
    return QUrl(serviceBaseUrl + ServicePath::pay, QUrl::TolerantMode);
}

QUrl DeploymentSettings::registerPageUrl() const
{
    return QUrl(webSiteBaseUrl + QStringLiteral("register.html"), QUrl::TolerantMode);
}

QString DeploymentSettings::defaultFilePath()
{
    return AppDirectory::deploymentFilePath();
}

DeploymentSettings DeploymentSettings::load(const QString &filePath)
{
    DeploymentSettings settings;
    const QString shownPath = QDir::toNativeSeparators(filePath);
    // Tested first because QSettings treats a missing file as an empty one and reports no error.
    if (!QFileInfo(filePath).isFile()) {
        settings.problemText = tr("找不到部署设置文件 %1，无法连接服务。").arg(shownPath);
        return settings;
    }
    QSettings ini(filePath, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        settings.problemText = tr("部署设置文件 %1 无法读取或格式有误，无法连接服务。").arg(shownPath);
        return settings;
    }
    ini.beginGroup(QLatin1String(kGroup));
    for (const Key &key : checkedKeys(QFileInfo(filePath).absoluteDir())) {
        const QString name = QLatin1String(key.name);
        const QVariant raw = ini.value(name);
        QString problem;
        // QSettings splits an unquoted value at its commas: a,b arrives as a list of two, "a,b" in
        // quotes as one string. A blank or absent optional entry skips its check and keeps the
        // class default, such as 15000 ms for requests.
        if (raw.type() == QVariant::StringList)
            problem = tr("值中含有逗号，请把整个值放在双引号中");
        else if (raw.toString().trimmed().isEmpty())
            problem = key.required ? tr("缺少这一项") : QString();
        else
            problem = key.check(raw.toString(), settings);
        if (!problem.isEmpty()) {
            settings = DeploymentSettings();
            // One arg() call with all four texts replaces the markers in a single pass, so a "%2"
            // inside the path is not taken for a marker.
            settings.problemText = tr("部署设置文件 %1 中 [%2] 的 %3 有误：%4。无法连接服务。")
                                       .arg(shownPath, QLatin1String(kGroup), name, problem);
            return settings;
        }
    }
    settings.valid = true;
    return settings;
}
