/*
 * Maps the service's JSON reply to the fields and named sections of a result. A failure yields
 * just a notice; a success gathers text, LaTeX and the "data" list in that order, which is also
 * the order of the sections.
 */
#include "recognitionresult.h"
#include "formulacopy.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonValue>

namespace {

// A missing key and a JSON null both count as absent, while an empty string counts as present.
bool isPresent(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return !value.isUndefined() && !value.isNull();
}

QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

} // namespace

RecognitionResult RecognitionResult::read(const QJsonObject &reply, bool success)
{
    RecognitionResult result;
    result.recognized = success;
    if (!success) {
        result.notice = isPresent(reply, "msg") ? text(reply, "msg")
                                                : QCoreApplication::translate("MainWindow", "未识别出内容");
        return result;
    }
    if (isPresent(reply, "text")) {
        const QString markdown = text(reply, "text");
        const QString name =
            isPresent(reply, "error") ? QStringLiteral("识别结果") : QStringLiteral("Markdown");
        result.sections.append({name, markdown});
        result.markdown = markdown;
    }
    if (isPresent(reply, "latex_styled")) {
        result.latex = text(reply, "latex_styled");
        result.sections.append({QStringLiteral("Latex"), result.latex});
    }
    // Falls back on the Markdown when no usable LaTeX came. If stripping changes nothing beyond
    // outer whitespace, the text had no delimiters to remove and latex is left as it was. A
    // formula found this way adds no section.
    if (result.latex.trimmed().isEmpty() && result.markdown) {
        const QString formula = FormulaCopy::stripDelimiters(*result.markdown);
        if (formula != result.markdown->trimmed())
            result.latex = formula;
    }
    if (isPresent(reply, "data")) {
        const QJsonArray data = reply.value(QLatin1String("data")).toArray();
        for (const QJsonValue &element : data) {
            const QJsonObject representation = element.toObject();
            const QString type = text(representation, "type");
            result.sections.append({type, text(representation, "value")});
            // The first non-empty MathML value is kept, whatever the case of its type; later ones
            // still get their sections.
            if (result.mathml.isEmpty() && type.compare(QLatin1String("mathml"), Qt::CaseInsensitive) == 0)
                result.mathml = text(representation, "value");
        }
    }
    return result;
}
