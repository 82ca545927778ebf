#pragma once

#include "recognitionengine.h"

#include <QString>
#include <QStringList>

// An operator's recognizer as a program: run directly (never through a shell) once per picture, it
// gets the PNG on its standard input and prints one JSON object on its standard output:
//   {"latex_styled": "E=mc^2", "text": "$E=mc^2$", "data": [{"type": "...", "value": "..."}]}
// "latex_styled" is required (empty: nothing found on the picture); "text", "data" and "confidence"
// (how far the program trusts its reading, a number from 0 to 1) are optional.
// A run that outlasts the time limit or prints more than maxOutputBytes is killed (with anything it
// started); that, a failure to start, a non-zero exit or output of another shape is a refusal.
class CommandEngine : public RecognitionEngine
{
public:
    static constexpr int defaultTimeoutMs = 20000;
    static constexpr qint64 maxOutputBytes = 1024 * 1024;

    CommandEngine(const QString &program, const QStringList &arguments, int timeoutMs = defaultTimeoutMs);

    Recognition recognize(const RecognitionInput &input) const override;

    // The answer as printed by the program, read by the rules above.
    static Recognition readAnswer(const QByteArray &output);

private:
    QString program;
    QStringList arguments;
    int timeoutMs;
};
