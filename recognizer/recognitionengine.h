#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QString>

// One picture handed to an engine: the PNG bytes as they arrived and the picture already decoded
// (bounded in size by the caller), so an engine can use whichever it needs.
struct RecognitionInput
{
    QByteArray png;
    QImage picture;
};

// What recognition made of one picture.
struct Recognition
{
    enum class Outcome
    {
        Formula,      // latex holds the formula
        NotAPicture,  // the bytes are not a PNG picture
        TooLarge,     // the picture is beyond the size the service reads
        NothingFound, // a picture, but no formula on it
        NotAFormula,  // the picture holds text or a photo, not a formula; message says so
        EngineFailed  // the engine could not do its work; message says why
    };

    Outcome outcome = Outcome::EngineFailed;
    QString latex;   // the formula as LaTeX
    QString text;    // Markdown, when the engine makes its own; otherwise made from latex
    QString mathml;  // a MathML element, when the engine makes its own; otherwise made from latex
    QJsonArray data; // further representations the engine made: objects with "type" and "value"
    QString message; // why the engine failed, fit to show to the user
    QString path;    // which reader made it: "formula" or "paragraph" (set by Recognizer)
    // How far the engine trusts its reading, 0..1; -1 when it gives none. Below doubtfulBelow the
    // reading is doubtful and worth checking by eye.
    double confidence = -1;

    static constexpr double doubtfulBelow = 0.5;
    bool isDoubtful() const { return confidence >= 0 && confidence < doubtfulBelow; }

    static Recognition formula(const QString &latex);
    static Recognition refused(Outcome outcome, const QString &message = {});
};

// Turns a picture into LaTeX. recognize() is called from several threads at once.
class RecognitionEngine
{
public:
    virtual ~RecognitionEngine() = default;
    virtual Recognition recognize(const RecognitionInput &input) const = 0;
};
