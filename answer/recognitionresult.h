#ifndef LUMOMATH_RECOGNITIONRESULT_H
#define LUMOMATH_RECOGNITIONRESULT_H

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// What a recognition answer puts into the result box, read from the reply object and its success
// flag. A key counts as present unless it is missing or null; a present value of another type than
// expected reads as empty.
struct RecognitionResult
{
    struct Section
    {
        QString name;    // the bracketed heading
        QString content; // plain text, exactly as received

        bool operator==(const Section &other) const { return name == other.name && content == other.content; }
    };

    bool recognized = false;         // the reply's success flag
    QList<Section> sections;         // when recognized: Markdown (or 识别结果), Latex, then "data"
    std::optional<QString> markdown; // when recognized with a "text": what the editor page renders
    QString notice;                  // when not recognized: the service's "msg", or a default text
    QString latex;  // when recognized: "latex_styled", else the "text" when it is one formula alone
    QString mathml; // when recognized: the value of the "data" element whose type is "mathml"
    // When recognized: the service's "confidence" if it is a number from 0 to 1, else -1 (none given).
    double confidence = -1;

    // The service doubts its reading: the user is asked to check it.
    bool isDoubtful() const;

    static RecognitionResult read(const QJsonObject &reply, bool success);
};

#endif
