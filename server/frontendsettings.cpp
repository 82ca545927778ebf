/*
 * Reads the front end's limits and thread counts from the INI settings, checking each against its
 * range. Values are gathered in a copy that replaces the caller's settings only when all of them
 * pass, so a failed read leaves those as they were.
 */
#include "server/frontendsettings.h"

#include <QSettings>

namespace {

// Reads KEY as a whole number from low to high; a missing key keeps *value.
template <typename Number>
bool readNumber(const QSettings &ini, const char *key, Number low, Number high, Number *value, QString *error)
{
    const QVariant setting = ini.value(QLatin1String(key));
    if (!setting.isValid())
        return true;
    bool ok = false;
    const qlonglong number = setting.toString().trimmed().toLongLong(&ok);
    // The range is tested on the 64-bit number before the cast, so 5000000000 for an int setting
    // is refused, not cut down. A key present with an empty value fails here too.
    if (!ok || number < qlonglong(low) || number > qlonglong(high)) {
        *error =
            QStringLiteral("%1 must be a number from %2 to %3").arg(QLatin1String(key)).arg(low).arg(high);
        return false;
    }
    *value = static_cast<Number>(number);
    return true;
}

} // namespace

bool FrontEndSettings::read(const QSettings &ini, FrontEndSettings *settings, QString *error)
{
    FrontEndSettings s = *settings;
    constexpr qint64 gib = 1024 * 1024 * 1024;
    // The chain stops at the first bad value, which is the one *error names. Both bounds must have
    // the type of the field, hence qint64(1024) beside the byte limits.
    const bool ok =
        readNumber(ini, "limits/maxConnections", 1, 100000, &s.maxConnections, error) &&
        readNumber(ini, "limits/maxConnectionsPerAddress", 1, 100000, &s.maxConnectionsPerAddress, error) &&
        readNumber(ini, "limits/maxHeaderBytes", 1024, 1024 * 1024, &s.maxHeaderBytes, error) &&
        readNumber(ini, "limits/maxHeaderCount", 8, 10000, &s.maxHeaderCount, error) &&
        readNumber(ini, "limits/maxBodyBytes", qint64(1024), gib, &s.maxBodyBytes, error) &&
        readNumber(ini, "limits/maxBufferedBodyBytes", qint64(1024), 64 * gib, &s.maxBufferedBodyBytes,
                   error) &&
        readNumber(ini, "limits/requestTimeoutSeconds", 1, 3600, &s.requestTimeoutSeconds, error) &&
        readNumber(ini, "limits/idleTimeoutSeconds", 1, 86400, &s.idleTimeoutSeconds, error) &&
        readNumber(ini, "workers/ioThreads", 1, 64, &s.ioThreads, error) &&
        readNumber(ini, "workers/generalThreads", 1, 256, &s.generalThreads, error) &&
        readNumber(ini, "workers/recognitionThreads", 1, 256, &s.recognitionThreads, error) &&
        readNumber(ini, "workers/recognitionQueue", 0, 100000, &s.recognitionQueue, error) &&
        readNumber(ini, "workers/hashingThreads", 1, 256, &s.hashingThreads, error) &&
        readNumber(ini, "workers/hashingQueue", 0, 100000, &s.hashingQueue, error);
    if (!ok)
        return false;
    // Otherwise a body within its own limit could never fit the shared budget. Defaults count too:
    // raising only maxBodyBytes to 100 MiB fails against the default budget of 64 MiB.
    if (s.maxBufferedBodyBytes < s.maxBodyBytes) {
        *error = QStringLiteral("limits/maxBufferedBodyBytes must be at least limits/maxBodyBytes");
        return false;
    }
    *settings = s;
    return true;
}
