/*
 * Makes what a service and its clients start from: random secrets, a private CA with a server
 * certificate signed by it, and the text of both INI files. makeCertificates creates a new CA,
 * while renewServerCertificate keeps the stored one where it can, so that clients which trust it
 * need no new file. Certificates and keys are built in memory with OpenSSL, turned into PEM text
 * and stored through writePrivateFile. The INI functions only return text for the caller to write,
 * and both must be given the same Secrets, or the two sides hold different signing values.
 */
#include "server/servicefolder.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

namespace ServiceFolder {

namespace {

// The CA outlives many server certificates; a server certificate stays within the 825 days that
// browsers and TLS libraries accept for a certificate of a private CA.
const int kCaDays = 3650;
const int kServerDays = 825;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// A value as it must stand in an INI file: in quotes, with \\ and \" for backslash and quote.
QString quoted(QString value)
{
    // Backslashes go first: in the other order, the backslash placed before a quote would be
    // doubled in turn.
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + value + QLatin1Char('"');
}

bool isIpAddress(const QString &host)
{
    static const QRegularExpression ipv4(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
    return host.contains(QLatin1Char(':')) || ipv4.match(host).hasMatch();
}

bool failWith(QString *error, const QString &message)
{
    *error = message;
    return false;
}

// An elliptic-curve key on P-256, or null when OpenSSL cannot make one; callers test for that
// before using it.
Key newKey()
{
    return Key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
}

bool addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context gives OpenSSL the certificates that some values refer to: hash is computed from
    // the subject's public key, and keyid is copied from the issuer. Both must therefore be filled
    // in before such an extension is added.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    // X509_add_ext stores a copy, so the extension made here is freed whether or not adding it
    // worked. The -1 appends it at the end.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for key named commonName, signed by issuer (null: by itself).
Certificate makeCertificate(EVP_PKEY *key, const QByteArray &commonName, X509 *issuer, EVP_PKEY *issuerKey,
                            int days, const QList<QPair<int, QByteArray>> &extensions)
{
    Certificate certificate(X509_new(), &X509_free);
    X509 *c = certificate.get();
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), &BN_free);
    // A random serial of up to 127 bits needs no stored counter, and two certificates of one CA
    // will practically never share one. X.509 versions count from zero, so 2 means version 3, the
    // one that can carry extensions.
    if (!c || !serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(c)) || X509_set_version(c, 2) != 1)
        return Certificate(nullptr, &X509_free);
    // An hour back: a clock a little behind still accepts a certificate made now.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), long(days) * 24 * 3600);
    // Has to come before the extensions, because the subject key identifier is a hash of this key.
    X509_set_pubkey(c, key);
    X509_NAME *name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(commonName.constData()), -1, -1, 0);
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
    for (const auto &extension : extensions) {
        // A self-signed certificate is its own issuer, so it is passed in both roles.
        if (!addExtension(c, issuer ? issuer : c, extension.first, extension.second.constData()))
            return Certificate(nullptr, &X509_free);
    }
    // Signing comes last because the signature covers everything set above; a later change would
    // make it invalid.
    if (X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256()) == 0)
        return Certificate(nullptr, &X509_free);
    return certificate;
}

QByteArray bioText(BIO *bio)
{
    // The memory belongs to the BIO and goes away with it, hence the copy that is returned.
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

QByteArray certificatePem(X509 *certificate)
{
    Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(bio.get(), certificate);
    return bioText(bio.get());
}

QByteArray keyPem(EVP_PKEY *key)
{
    // No cipher and no passphrase are given, so the key comes out unencrypted: whoever can read
    // the file has the key.
    Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    return bioText(bio.get());
}

// A missing file, an unreadable one and one without a PEM certificate all give null.
// renewServerCertificate treats them alike, as a certificate that has to be made.
Certificate readCertificate(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Certificate(nullptr, &X509_free);
    const QByteArray pem = file.readAll();
    // The BIO reads from pem directly without copying it, so pem has to live until parsing is
    // done.
    Bio bio(BIO_new_mem_buf(pem.constData(), pem.size()), &BIO_free);
    return Certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
}

Key readKey(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Key(nullptr, &EVP_PKEY_free);
    const QByteArray pem = file.readAll();
    Bio bio(BIO_new_mem_buf(pem.constData(), pem.size()), &BIO_free);
    return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
}

bool writeServerCertificate(const Certificates &files, X509 *ca, EVP_PKEY *caKey, const QStringList &hosts,
                            QString *error)
{
    QByteArray names = "IP:127.0.0.1,DNS:localhost";
    for (const QString &host : hosts)
        names += (isIpAddress(host) ? ",IP:" : ",DNS:") + host.toUtf8();
    const Key key = newKey();
    // Each call makes a new key as well, so a renewal does not keep the old one. The first host,
    // if any, becomes the common name. keyid:always makes the extension fail unless the CA carries
    // a subject key identifier, which makeCertificates gives it.
    const Certificate server =
        key ? makeCertificate(key.get(), hosts.isEmpty() ? QByteArray("127.0.0.1") : hosts.first().toUtf8(),
                              ca, caKey, kServerDays,
                              {{NID_basic_constraints, "critical,CA:FALSE"},
                               {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                               {NID_ext_key_usage, "serverAuth"},
                               {NID_subject_alt_name, names},
                               {NID_authority_key_identifier, "keyid:always"}})
            : Certificate(nullptr, &X509_free);
    if (!server)
        return failWith(error, QStringLiteral("cannot make the server certificate"));
    return writePrivateFile(files.serverKey, keyPem(key.get()), error) &&
           writePrivateFile(files.serverCertificate, certificatePem(server.get()), error);
}

} // namespace

// Fixes the four file names for making and renewing. makeFolder spells the same names for
// service.ini, so both places must change together.
Certificates certificatesIn(const QString &folder)
{
    const QDir dir(folder);
    return {dir.filePath(QStringLiteral("ca.pem")), dir.filePath(QStringLiteral("ca.key")),
            dir.filePath(QStringLiteral("server.pem")), dir.filePath(QStringLiteral("server.key"))};
}

// Draws from the system's random source, not from a seeded generator. Letters and digits alone can
// stand in an INI file without quotes, which the INI functions below rely on for the keys. A
// length of 0 gives an empty text.
QString randomText(int length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString text;
    // sizeof counts the closing zero byte and gives 63, so the limit is 62. bounded leaves the
    // limit itself out, and the index runs from 0 to 61, over the 62 characters.
    for (int i = 0; i < length; ++i)
        text += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)]);
    return text;
}

// The lengths follow the checks in ServiceConfig::load: exactly 26 and 8 characters for the
// signing key and salt, and at least 32 for the form key.
Secrets makeSecrets()
{
    Secrets secrets;
    secrets.signingKey = randomText(26);
    secrets.signingSalt = randomText(8);
    // Small moduli, as the signature's selector only picks how much of the salt is signed.
    secrets.signingModulus1 = 7 + QRandomGenerator::system()->bounded(91);
    // bounded excludes its limit, so the first modulus lies between 7 and 97 and this one between
    // 5 and 60, both within what ServiceConfig::load accepts.
    secrets.signingModulus2 = 5 + QRandomGenerator::system()->bounded(56);
    secrets.secretKey = randomText(48);
    return secrets;
}

// QSaveFile collects the content in a temporary file and puts it in the place of path only on
// commit, so a failed write leaves an earlier file as it was. The folder must exist already.
bool writePrivateFile(const QString &path, const QByteArray &content, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failWith(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // Owner only before the first byte is written: the file may hold a key.
    QFile::setPermissions(file.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write must not reach commit. Without a commit, QSaveFile drops the temporary file
    // when it is destroyed.
    if (file.write(content) != content.size() || !file.commit())
        return failWith(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // The content is already in place at this point, so a failure here means that the access
    // rights could not be set, not that the file is missing.
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return failWith(error, QStringLiteral("cannot make %1 private").arg(path));
    return true;
}

// Always starts a new CA, replacing one already in folder. Clients that trust the old CA then need
// the new ca.pem before they accept this service.
bool makeCertificates(const QString &folder, const QStringList &hosts, QString *error)
{
    const Certificates files = certificatesIn(folder);
    const Key caKey = newKey();
    // pathlen:0 lets this CA sign server certificates but no further CA below it. The key
    // identifier is what the server certificate's authority key identifier points to.
    const Certificate ca = caKey
                               ? makeCertificate(caKey.get(), "LumoMath local CA", nullptr, nullptr, kCaDays,
                                                 {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                                                  {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                                  {NID_subject_key_identifier, "hash"}})
                               : Certificate(nullptr, &X509_free);
    if (!ca)
        return failWith(error, QStringLiteral("cannot make the CA certificate"));
    // Each write runs only if the one before it worked, and the server certificate is signed with
    // the CA still in memory, not read back from the files.
    return writePrivateFile(files.caKey, keyPem(caKey.get()), error) &&
           writePrivateFile(files.caCertificate, certificatePem(ca.get()), error) &&
           writeServerCertificate(files, ca.get(), caKey.get(), hosts, error);
}

// Meant to be called repeatedly: it returns true without touching a file while the present
// certificate lasts long enough. hosts matters only when a certificate is actually made.
bool renewServerCertificate(const QString &folder, const QStringList &hosts, int renewalDays, QString *error)
{
    const Certificates files = certificatesIn(folder);
    const Certificate present = readCertificate(files.serverCertificate);
    // With renewalDays at 30, a certificate that ends in 31 days is kept and one that ends in 29
    // days is replaced.
    time_t limit = std::time(nullptr) + time_t(renewalDays) * 24 * 3600;
    // The certificate is of use only with its key, so a missing or unreadable key leads to a
    // renewal too. X509_cmp_time gives 1 for an end after limit, -1 for one at or before it and 0
    // for a date it cannot read; only the first keeps the certificate.
    if (present && readKey(files.serverKey) && X509_cmp_time(X509_get0_notAfter(present.get()), &limit) > 0)
        return true;
    const Certificate ca = readCertificate(files.caCertificate);
    const Key caKey = readKey(files.caKey);
    // Signing needs both halves of the CA. If either is gone, a whole new set is made, and the
    // clients need the new CA file.
    if (!ca || !caKey)
        return makeCertificates(folder, hosts, error);
    return writeServerCertificate(files, ca.get(), caKey.get(), hosts, error);
}

// The keys written here are those that ServiceConfig::load reads, so a renamed key must change in
// both places. Optional settings are left out when unset, which lets the defaults of load apply.
QByteArray serviceIni(const ServiceSettings &s)
{
    QByteArray text;
    const auto line = [&text](const QString &value) { text += value.toUtf8() + '\n'; };
    line(QStringLiteral(
        "; The LumoMath service's settings. Relative paths are taken from this file's folder."));
    line(QStringLiteral("; Every setting the README lists may be added; these are the ones it needs."));
    line(QStringLiteral("; Keep this file private: it holds the signing values and the form key."));
    line(QString());
    line(QStringLiteral("[server]"));
    line(QStringLiteral("; Where to listen: 127.0.0.1 for this machine only, 0.0.0.0 for every address."));
    line(QStringLiteral("address=%1").arg(s.address));
    line(QStringLiteral("; The HTTPS port (0: any free one)."));
    line(QStringLiteral("port=%1").arg(s.port));
    // A negative port means no such page. The key is then left out, and load falls back to -1,
    // which means the same.
    if (s.registrationPagePort >= 0) {
        line(QStringLiteral(
            "; The registration page also over plain HTTP on 127.0.0.1 at this port (0: any free"));
        line(QStringLiteral(
            "; one), so that a browser on this machine shows it without a certificate warning."));
        line(QStringLiteral("registrationPagePort=%1").arg(s.registrationPagePort));
    }
    if (!s.publicBaseUrl.isEmpty()) {
        line(QStringLiteral("; The address clients use; the links the service hands out start with it."));
        line(QStringLiteral("publicBaseUrl=%1").arg(s.publicBaseUrl));
    }
    line(QStringLiteral("; The HTTPS certificate and its key (PEM). Clients trust the CA that signed it."));
    // Paths are quoted because QSettings would split a bare value at a comma and cut it off at a
    // semicolon.
    line(QStringLiteral("certificate=%1").arg(quoted(s.certificates.serverCertificate)));
    line(QStringLiteral("privateKey=%1").arg(quoted(s.certificates.serverKey)));
    line(QStringLiteral("; The account store: an SQLite file, or a postgresql:// URL."));
    line(QStringLiteral("database=%1").arg(quoted(s.database)));
    line(QStringLiteral("; Keys the tokens of the registration form (at least 32 characters)."));
    line(QStringLiteral("secretKey=%1").arg(s.secrets.secretKey));
    line(QStringLiteral("; The credit of a new account, in recognitions."));
    // The same number as the default in load, written out so that an operator sees it and can
    // change it.
    line(QStringLiteral("freeRecognitions=20"));
    line(QString());
    line(QStringLiteral("[service]"));
    line(QStringLiteral("; The sign-in signature's values: the same in every client's deployment.ini."));
    line(QStringLiteral("signingKey=%1").arg(s.secrets.signingKey));
    line(QStringLiteral("signingSalt=%1").arg(s.secrets.signingSalt));
    line(QStringLiteral("signingModulus1=%1").arg(s.secrets.signingModulus1));
    line(QStringLiteral("signingModulus2=%1").arg(s.secrets.signingModulus2));
    line(QString());
    line(QStringLiteral("[recognizer]"));
    // The semicolons keep the two sample lines inactive. With no command set, load gets an empty
    // list, which selects the built-in engine.
    line(QStringLiteral("; Unset: the built-in engine. An operator's program instead, as an INI list:"));
    line(QStringLiteral(";command=/usr/bin/python3, /opt/my-ocr/recognize.py"));
    line(QStringLiteral(";timeoutSeconds=20"));
    return text;
}

// The two base URLs are separate settings, although makeFolder passes the same one for both. Of
// the secrets only the signing values are written; the form key, secretKey, stays with the
// service.
QByteArray clientDeploymentIni(const QString &serviceBaseUrl, const QString &webSiteBaseUrl,
                               const Secrets &secrets, const QString &caCertificates)
{
    QByteArray text;
    const auto line = [&text](const QString &value) { text += value.toUtf8() + '\n'; };
    line(QStringLiteral("; deployment.ini: how LumoMath reaches this service. Put it beside the lumomath"));
    line(QStringLiteral(
        "; executable, or into ~/.config/lumomath/ (every user: /etc/xdg/lumomath/), with the CA"));
    line(QStringLiteral("; file it names. It holds the signing values: keep it out of version control."));
    line(QStringLiteral("[service]"));
    line(QStringLiteral("serviceBaseUrl=%1").arg(serviceBaseUrl));
    line(QStringLiteral("webSiteBaseUrl=%1").arg(webSiteBaseUrl));
    line(QStringLiteral("editorPageUrl=qrc:/LumoMathWeb/editor.html"));
    // These four must equal the values in the service's own file. When the secrets change, both
    // files have to be made again and the clients given the new one.
    line(QStringLiteral("signingKey=%1").arg(secrets.signingKey));
    line(QStringLiteral("signingSalt=%1").arg(secrets.signingSalt));
    line(QStringLiteral("signingModulus1=%1").arg(secrets.signingModulus1));
    line(QStringLiteral("signingModulus2=%1").arg(secrets.signingModulus2));
    line(QStringLiteral(
        "; The service's CA, trusted besides the system's roots (relative: from the executable's"));
    line(QStringLiteral("; folder)."));
    // The path is written as given and not checked, since it names a place on the client machine.
    line(QStringLiteral("caCertificates=%1").arg(quoted(caCertificates)));
    return text;
}

} // namespace ServiceFolder
