/*
 * Composes and writes the access log. The line is built by dropping query values from the target,
 * escaping each text field and joining the fields with single spaces; writing it out is a separate
 * step that adds the newline.
 */
#include "server/requestlog.h"

#include <QDateTime>
#include <QList>

#include <cstdio>

namespace RequestLog {

QByteArray escaped(const QByteArray &bytes)
{
    static const char digits[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // The space is escaped too, so a field cannot split into extra columns, and escaping the
        // backslash keeps a typed \x41 apart from an escaped byte.
        if (byte > 0x20 && byte < 0x7f && byte != '\\') {
            out.append(c);
        } else {
            out.append("\\x");
            // High half first: byte 0x0a becomes \x0a.
            out.append(digits[byte >> 4]);
            out.append(digits[byte & 0xf]);
        }
    }
    return out;
}

QByteArray shownTarget(const QByteArray &target)
{
    const int query = target.indexOf('?');
    if (query < 0)
        return target;
    QList<QByteArray> names;
    for (const QByteArray &pair : target.mid(query + 1).split('&')) {
        // A pair without '=' is all name. "/p?a=1&b&=2" becomes "/p?a&b": the values go, and the
        // nameless pair is dropped.
        const QByteArray name = pair.left(pair.indexOf('=') < 0 ? pair.size() : pair.indexOf('='));
        if (!name.isEmpty())
            names.append(name);
    }
    return target.left(query + 1) + names.join('&');
}

QByteArray line(const QByteArray &clientAddress, const QByteArray &method, const QByteArray &target,
                int status, std::chrono::milliseconds duration)
{
    const QByteArray time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1();
    const auto field = [](const QByteArray &text) {
        return text.isEmpty() ? QByteArray("-") : escaped(text);
    };
    return time + ' ' + field(clientAddress) + ' ' + field(method) + ' ' + field(shownTarget(target)) + ' ' +
           QByteArray::number(status) + ' ' + QByteArray::number(qint64(duration.count())) + "ms";
}

void write(const QByteArray &line)
{
    const QByteArray text = line + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

} // namespace RequestLog
