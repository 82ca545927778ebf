#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QString>

// Stands in for a recognition engine: any picture with visible content is read as the quadratic
// formula; a picture of one flat colour holds nothing to read.
class FormulaRecognizer
{
public:
    enum class Outcome
    {
        Formula,
        Nothing,
        NotAPicture,
        TooLarge
    };

    struct Result
    {
        Outcome outcome = Outcome::Nothing;
        QString text;        // Markdown with the formula between dollar signs
        QString latexStyled; // the formula as LaTeX
        QJsonArray data;     // further representations: objects with "type" and "value"
    };

    // Pictures beyond this many pixels are refused before they are decoded. A 5K screen is 14.7 million;
    // at 16 bits per channel one decoded picture and its 8-bit copy take up to 192 MB.
    static constexpr qint64 maxPixels = 16'000'000;

    static Result recognize(const QByteArray &pictureBytes);
};
