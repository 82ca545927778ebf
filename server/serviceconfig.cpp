/*
 * Turns the service's INI file into a checked ServiceConfig. load goes through the settings group
 * by group, reads them with a few small helpers and stops at the first one it cannot accept,
 * leaving the reason in *error. The values gather in a local object that is copied to the caller
 * only at the very end, so a failed load leaves the caller's config as it was. File paths are made
 * absolute on the way, so that later code does not depend on the working directory.
 */
#include "server/serviceconfig.h"

#include "server/accountstore.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

// Accepts 0x21 to 0x7e, so a space is refused as well as anything outside ASCII. An empty text
// passes; the callers check the length themselves.
bool isPrintableAscii(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

// An absent key gives fallback and counts as good, but a key that is present without a number does
// not: port= with nothing after it is an error, not the default. Ranges are the caller's business.
// Each call overwrites *ok, so it must be tested before the next call.
int readInt(const QSettings &ini, const QString &key, int fallback, bool *ok)
{
    const QVariant value = ini.value(key);
    if (!value.isValid()) {
        *ok = true;
        return fallback;
    }
    return value.toString().trimmed().toInt(ok);
}

} // namespace

bool ServiceConfig::load(const QString &file, ServiceConfig *config, QString *error)
{
    // Checked before QSettings sees the file, because QSettings takes a missing file for an empty
    // one and reports no error.
    const QFileInfo info(file);
    if (!info.isFile() || !info.isReadable()) {
        *error = QStringLiteral("cannot read the configuration file %1").arg(file);
        return false;
    }
    QSettings ini(file, QSettings::IniFormat);
    // Must come before the first value is read, so that names, passwords and paths outside ASCII
    // are decoded as UTF-8.
    ini.setIniCodec("UTF-8");
    if (ini.status() != QSettings::NoError) {
        *error = QStringLiteral("the configuration file %1 is not a valid INI file").arg(file);
        return false;
    }
    const QDir base = info.absoluteDir();
    // QSettings reads a value with an unquoted comma as a list, and a list of several items gives
    // an empty string here. Such a value has to stand in quotes in the file.
    const auto text = [&ini](const char *key) { return ini.value(QLatin1String(key)).toString().trimmed(); };
    // An empty value stays empty: resolving it would give the file's own folder, and a missing
    // setting would look like one that was set.
    const auto path = [&](const char *key) {
        const QString value = text(key);
        return value.isEmpty() ? value : QDir::cleanPath(base.absoluteFilePath(value));
    };
    const auto fail = [error](const QString &message) {
        *error = message;
        return false;
    };

    ServiceConfig c;
    bool ok = true;
    if (!text("server/address").isEmpty())
        c.address = text("server/address");
    c.port = readInt(ini, QStringLiteral("server/port"), 0, &ok);
    if (!ok || c.port < 0 || c.port > 65535)
        return fail(QStringLiteral("server/port must be a number from 0 to 65535"));
    c.registrationPagePort = readInt(ini, QStringLiteral("server/registrationPagePort"), -1, &ok);
    if (!ok || c.registrationPagePort < -1 || c.registrationPagePort > 65535)
        return fail(QStringLiteral("server/registrationPagePort must be a number from 0 to 65535"));
    c.certificate = path("server/certificate");
    c.privateKey = path("server/privateKey");
    c.database = text("server/database");
    if (!AccountStore::isPostgresUrl(c.database)) {
        // The prefix has seven characters. With the settings in /srv/lumo, sqlite:accounts.sqlite
        // becomes accounts.sqlite and then /srv/lumo/accounts.sqlite. A PostgreSQL URL skips this
        // block, as path cleaning would damage it.
        if (c.database.startsWith(QLatin1String("sqlite:")))
            c.database.remove(0, 7);
        if (!c.database.isEmpty())
            c.database = QDir::cleanPath(base.absoluteFilePath(c.database));
    }
    // An unset path is empty and therefore not readable, so this loop also catches settings that
    // are missing.
    for (const QString &p : {c.certificate, c.privateKey}) {
        if (!QFileInfo(p).isReadable())
            return fail(QStringLiteral("server/certificate and server/privateKey must name readable files"));
    }
    if (c.database.isEmpty())
        return fail(QStringLiteral("server/database is missing"));
    c.publicBaseUrl = text("server/publicBaseUrl");
    // The public URLs are made by appending to this base, so the slash is added when the operator
    // left it out. An empty base stays empty, since that selects the address of the bound socket.
    if (!c.publicBaseUrl.isEmpty() && !c.publicBaseUrl.endsWith(QLatin1Char('/')))
        c.publicBaseUrl += QLatin1Char('/');
    c.tokenLifetimeDays = readInt(ini, QStringLiteral("server/tokenLifetimeDays"), 30, &ok);
    if (!ok || c.tokenLifetimeDays < 1 || c.tokenLifetimeDays > 3650)
        return fail(QStringLiteral("server/tokenLifetimeDays must be a number from 1 to 3650"));
    c.maxTokensPerAccount = readInt(ini, QStringLiteral("server/maxTokensPerAccount"), 10, &ok);
    if (!ok || c.maxTokensPerAccount < 1 || c.maxTokensPerAccount > 1000)
        return fail(QStringLiteral("server/maxTokensPerAccount must be a number from 1 to 1000"));
    // The field has 64 bits, but the value is read as an int, so a number above 2147483647 fails
    // to parse and is refused. The same holds for demo/credit.
    c.freeRecognitions = readInt(ini, QStringLiteral("server/freeRecognitions"), 20, &ok);
    if (!ok || c.freeRecognitions < 0)
        return fail(QStringLiteral("server/freeRecognitions must be a number from 0 up"));
    c.registrationLimit = readInt(ini, QStringLiteral("server/registrationLimit"), 10, &ok);
    if (!ok || c.registrationLimit < 1)
        return fail(QStringLiteral("server/registrationLimit must be a positive number"));
    c.registrationWindowSeconds = readInt(ini, QStringLiteral("server/registrationWindowSeconds"), 3600, &ok);
    if (!ok || c.registrationWindowSeconds < 1 || c.registrationWindowSeconds > 7 * 86400)
        return fail(QStringLiteral("server/registrationWindowSeconds must be a number from 1 to 604800"));
    c.recognitionsPerAccount = readInt(ini, QStringLiteral("server/recognitionsPerAccount"), 2, &ok);
    if (!ok || c.recognitionsPerAccount < 1 || c.recognitionsPerAccount > 1000)
        return fail(QStringLiteral("server/recognitionsPerAccount must be a number from 1 to 1000"));
    c.signInAttemptsPerAccount = readInt(ini, QStringLiteral("server/signInAttemptsPerAccount"), 5, &ok);
    if (!ok || c.signInAttemptsPerAccount < 1 || c.signInAttemptsPerAccount > 1000)
        return fail(QStringLiteral("server/signInAttemptsPerAccount must be a number from 1 to 1000"));
    c.signInAttemptsPerAddress = readInt(ini, QStringLiteral("server/signInAttemptsPerAddress"), 20, &ok);
    if (!ok || c.signInAttemptsPerAddress < 1 || c.signInAttemptsPerAddress > 100000)
        return fail(QStringLiteral("server/signInAttemptsPerAddress must be a number from 1 to 100000"));
    c.signInBackoffSeconds = readInt(ini, QStringLiteral("server/signInBackoffSeconds"), 1, &ok);
    if (!ok || c.signInBackoffSeconds < 1 || c.signInBackoffSeconds > 3600)
        return fail(QStringLiteral("server/signInBackoffSeconds must be a number from 1 to 3600"));
    // Compared with the first delay, which must therefore be read before it. A
    // signInBackoffSeconds of 1000 with this key left out is refused, because the default of 900
    // is smaller.
    c.signInMaxBackoffSeconds = readInt(ini, QStringLiteral("server/signInMaxBackoffSeconds"), 900, &ok);
    if (!ok || c.signInMaxBackoffSeconds < c.signInBackoffSeconds || c.signInMaxBackoffSeconds > 86400)
        return fail(QStringLiteral("server/signInMaxBackoffSeconds must be a number from "
                                   "server/signInBackoffSeconds to 86400"));
    // The length is counted in UTF-8 bytes. An empty key passes this test and is refused only by
    // the next one, when the database is a PostgreSQL URL.
    c.secretKey = text("server/secretKey").toUtf8();
    if (!c.secretKey.isEmpty() && c.secretKey.size() < 32)
        return fail(QStringLiteral("server/secretKey must be at least 32 characters"));
    if (c.secretKey.isEmpty() && AccountStore::isPostgresUrl(c.database))
        return fail(QStringLiteral("server/secretKey is needed with a PostgreSQL database, so that "
                                   "every service process accepts the forms of the others"));
    c.timeWindowSeconds = readInt(ini, QStringLiteral("server/timeWindowSeconds"), 300, &ok);
    if (!ok || c.timeWindowSeconds < 1 || c.timeWindowSeconds > 86400)
        return fail(QStringLiteral("server/timeWindowSeconds must be a number from 1 to 86400"));

    c.paymentCallbackSecret = text("payment/callbackSecret").toUtf8();
    if (!c.paymentCallbackSecret.isEmpty() && c.paymentCallbackSecret.size() < 32)
        return fail(QStringLiteral("payment/callbackSecret must be at least 32 characters"));
    c.paymentCheckoutUrl = text("payment/checkoutUrl");
    // The comparison is case-sensitive, so the scheme has to be written in small letters.
    if (!c.paymentCheckoutUrl.isEmpty() && !c.paymentCheckoutUrl.startsWith(QLatin1String("https://")))
        return fail(QStringLiteral("payment/checkoutUrl must be an https:// address"));
    const QString demoPayments = text("payment/demoConfirmation").toLower();
    // Case does not matter, and an unset value means false. Other words, such as yes or 1, are
    // refused instead of being quietly read as false.
    if (!demoPayments.isEmpty() && demoPayments != QLatin1String("true") &&
        demoPayments != QLatin1String("false"))
        return fail(QStringLiteral("payment/demoConfirmation must be true or false"));
    c.demoPayments = demoPayments == QLatin1String("true");

    c.signingKey = text("service/signingKey");
    c.signingSalt = text("service/signingSalt");
    if (c.signingKey.size() != 26 || !isPrintableAscii(c.signingKey))
        return fail(QStringLiteral("service/signingKey must be 26 printable ASCII characters"));
    if (c.signingSalt.size() != 8 || !isPrintableAscii(c.signingSalt))
        return fail(QStringLiteral("service/signingSalt must be 8 printable ASCII characters"));
    // The first modulus bounds the remainder that gets squared; keeping it small keeps the square
    // inside 32 bits, as the client computes it.
    c.signingModulus1 = readInt(ini, QStringLiteral("service/signingModulus1"), 0, &ok);
    // The remainder is at most 46339, whose square, 2147302921, stays below the largest signed
    // 32-bit value, 2147483647. The fallback of 0 lies outside the range, so a missing modulus is
    // refused like a wrong one; the second modulus works the same way.
    if (!ok || c.signingModulus1 < 1 || c.signingModulus1 > 46340)
        return fail(QStringLiteral("service/signingModulus1 must be a number from 1 to 46340"));
    c.signingModulus2 = readInt(ini, QStringLiteral("service/signingModulus2"), 0, &ok);
    if (!ok || c.signingModulus2 < 1)
        return fail(QStringLiteral("service/signingModulus2 must be a positive number"));

    c.demoAccount = text("demo/account");
    // Not trimmed like the other texts, because spaces at either end can belong to a password.
    c.demoPassword = ini.value(QStringLiteral("demo/password")).toString();
    c.demoEmail = text("demo/email");
    c.demoName = text("demo/name");
    c.demoCredit = readInt(ini, QStringLiteral("demo/credit"), 1000, &ok);
    if (!ok || c.demoCredit < 0)
        return fail(QStringLiteral("demo/credit must be a number from 0 up"));
    if (c.demoName.isEmpty())
        c.demoName = c.demoAccount;
    // The demo group can be left out as a whole, but once an account is named, its password and
    // e-mail address are required. The display name is optional and falls back to the account
    // name.
    if (!c.demoAccount.isEmpty() && (c.demoPassword.isEmpty() || c.demoEmail.isEmpty()))
        return fail(QStringLiteral("demo/account needs demo/password and demo/email"));

    // read puts its own message into *error, so only the failure is passed on.
    if (!FrontEndSettings::read(ini, &c.frontEnd, error))
        return false;

    // An INI list: items separated by commas, quoted when they hold a comma.
    c.recognizerCommand = ini.value(QStringLiteral("recognizer/command")).toStringList();
    if (!c.recognizerCommand.isEmpty()) {
        // A copy of the name as the operator wrote it, for the message below: program refers to
        // the same list item and is about to be overwritten.
        const QString named = c.recognizerCommand.first();
        QString &program = c.recognizerCommand.first();
        // A name with a slash is a path, taken from the file's folder when relative; a bare name
        // such as python3 is looked up in PATH. A search without a result gives an empty string,
        // which the check below refuses.
        if (program.contains(QLatin1Char('/')))
            program = QDir::cleanPath(base.absoluteFilePath(program));
        else if (!program.isEmpty())
            program = QStandardPaths::findExecutable(program);
        const QFileInfo programInfo(program);
        if (!programInfo.isFile() || !programInfo.isExecutable())
            return fail(
                QStringLiteral("recognizer/command must start with a program that can be run, not \"%1\"")
                    .arg(named));
    }
    c.recognizerTimeoutSeconds = readInt(ini, QStringLiteral("recognizer/timeoutSeconds"), 20, &ok);
    if (!ok || c.recognizerTimeoutSeconds < 1 || c.recognizerTimeoutSeconds > 600)
        return fail(QStringLiteral("recognizer/timeoutSeconds must be a number from 1 to 600"));
    // Only resolved, not checked for existence here; empty stands for the model installed beside
    // the program.
    c.recognizerModel = path("recognizer/model");

    *config = c;
    return true;
}
