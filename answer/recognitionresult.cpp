/*
 * Turns a service reply into the sections to show and the separate values kept for copying and
 * rendering. A failed reply yields only a notice. Otherwise the keys are read in display order,
 * and the formula is derived from the Markdown only after "latex_styled" has been tried.
 */
#include "answer/recognitionresult.h"
#include "answer/formulacopy.h"
#include "protocol/serviceprotocol.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonValue>

namespace {

bool isPresent(const QJsonObject &object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    return !value.isUndefined() && !value.isNull();
}

QString text(const QJsonObject &object, QLatin1String key)
{
    return object.value(key).toString();
}

} // namespace

bool RecognitionResult::isDoubtful() const
{
    return ServiceConfidence::isDoubtful(confidence);
}

RecognitionResult RecognitionResult::read(const QJsonObject &reply, bool success)
{
    RecognitionResult result;
    result.recognized = success;
    if (!success) {
        result.notice = isPresent(reply, ServiceKey::msg)
                            ? text(reply, ServiceKey::msg)
                            : QCoreApplication::translate("MainWindow", "未识别出内容");
        return result;
    }
    if (isPresent(reply, ServiceKey::text)) {
        const QString markdown = text(reply, ServiceKey::text);
        // An "error" key in a successful reply changes only the heading; the text is still kept as
        // Markdown.
        const QString name =
            isPresent(reply, ServiceKey::error) ? QStringLiteral("识别结果") : QStringLiteral("Markdown");
        result.sections.append({name, markdown});
        result.markdown = markdown;
    }
    if (isPresent(reply, ServiceKey::latexStyled)) {
        result.latex = text(reply, ServiceKey::latexStyled);
        result.sections.append({QStringLiteral("Latex"), result.latex});
    }
    // This fallback fills latex alone and adds no section, so the box shows just what the service
    // sent.
    if (result.latex.trimmed().isEmpty() && result.markdown) {
        const QString formula = FormulaCopy::stripDelimiters(*result.markdown);
        // Equal texts mean no delimiters came off, so it is not a lone formula: "$x$" gives "x",
        // while "so $x$" leaves latex as it was.
        if (formula != result.markdown->trimmed())
            result.latex = formula;
    }
    const QJsonValue confidence = reply.value(ServiceKey::confidence);
    // A value such as 1.2 or the string "0.9" is passed over, and confidence stays -1.
    if (confidence.isDouble() && confidence.toDouble() >= 0 && confidence.toDouble() <= 1)
        result.confidence = confidence.toDouble();
    if (isPresent(reply, ServiceKey::data)) {
        // A value that is no array reads as an empty one, so the loop adds nothing.
        const QJsonArray data = reply.value(ServiceKey::data).toArray();
        for (const QJsonValue &element : data) {
            const QJsonObject representation = element.toObject();
            const QString type = text(representation, ServiceKey::type);
            result.sections.append({type, text(representation, ServiceKey::value)});
            // The first non-empty MathML wins; later ones still get their section.
            if (result.mathml.isEmpty() && type.compare(QLatin1String("mathml"), Qt::CaseInsensitive) == 0)
                result.mathml = text(representation, ServiceKey::value);
        }
    }
    return result;
}
