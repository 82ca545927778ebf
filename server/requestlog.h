#pragma once

#include <QByteArray>

#include <chrono>

// One line per request for the service's log. It names the request without giving away anything it
// carried: the raw path with control and non-ASCII bytes escaped as \xNN (never decoded, so "%0a"
// stays as typed), only the names of query parameters, and no header or body.
namespace RequestLog {

// "2026-12-18T00:12:03.481Z 127.0.0.1 POST /mathocr/api 200 12ms"; method and target "-" when the
// request line never arrived.
QByteArray line(const QByteArray &clientAddress, const QByteArray &method, const QByteArray &target,
                int status, std::chrono::milliseconds duration);

// Printable ASCII stays, the backslash and every other byte become \xNN.
QByteArray escaped(const QByteArray &bytes);

// The path of a request target, followed by the names (not the values) of its query parameters.
QByteArray shownTarget(const QByteArray &target);

// Writes the line with its newline to stderr in one call, so lines from several threads never mix.
void write(const QByteArray &line);

} // namespace RequestLog
