#pragma once

#include "recognitionengine.h"

#include <QByteArray>
#include <QString>

#include <memory>

class KatexMathMl;

// What the service calls: a PNG in, a complete answer out. It refuses what is not a PNG, is too large
// (as its header says, before decoding) or is blank, hands the rest to the engines, and completes a
// formula with its Markdown and a MathML element made by KaTeX. Safe to call from several threads.
//
// With a paragraph reader, each picture takes one of two paths: a picture the paragraph reader finds
// text on is a paragraph (its Markdown and LaTeX source as the reader wrote them), any other goes to
// the formula engine as it would without one.
class Recognizer
{
public:
    static const QString formulaPath;
    static const QString paragraphPath;

    // Pictures beyond this many pixels are refused before they are decoded. A 5K screen is 14.7 million;
    // at 16 bits per channel one decoded picture and its 8-bit copy take up to 192 MB.
    static constexpr qint64 maxPixels = 16'000'000;

    explicit Recognizer(std::shared_ptr<const RecognitionEngine> engine,
                        std::unique_ptr<const RecognitionEngine> paragraphs = nullptr);
    ~Recognizer();
    Recognizer(const Recognizer &) = delete;
    Recognizer &operator=(const Recognizer &) = delete;

    // False, with the reason, if the MathML conversion could not be set up.
    bool isReady(QString *error) const;

    // On a formula: latex trimmed, text as Markdown, and data ending with a "mathml" element unless
    // the engine gave one (or KaTeX cannot read the LaTeX).
    Recognition recognize(const QByteArray &png) const;

    // A formula with a line break ("\\" or "\newline") is a display block, "$$\n...\n$$"; any other
    // is inline, "$...$".
    static bool isMultiLine(const QString &latex);
    static QString markdownFor(const QString &latex);

private:
    Recognition complete(Recognition result) const;

    std::shared_ptr<const RecognitionEngine> engine;
    std::unique_ptr<const RecognitionEngine> paragraphs;
    std::unique_ptr<KatexMathMl> mathMl;
};
