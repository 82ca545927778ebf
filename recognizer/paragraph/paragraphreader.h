#pragma once

#include "recognitionengine.h"

#include <QString>

#include <memory>

class TextReader;

// Reads a picture of printed text, Chinese (simplified) or English, with formulas among the words
// and display formulas on lines of their own, into Markdown. The words are read by Tesseract, the
// formulas by the formula engine, each cropped from its line. A picture without any text is not
// its business: it answers NothingFound, and the caller reads it as a formula.
class ParagraphReader : public RecognitionEngine
{
public:
    ~ParagraphReader() override;

    // Loads the text models (from dataFolder, or Tesseract's own place when empty); on failure
    // returns null and says why in error.
    static std::unique_ptr<ParagraphReader> load(std::shared_ptr<const RecognitionEngine> formulas,
                                                 const QString &dataFolder, QString *error);

    // On a paragraph: path "paragraph", text the Markdown, latex the same as LaTeX source.
    Recognition recognize(const RecognitionInput &input) const override;

private:
    ParagraphReader(std::shared_ptr<const RecognitionEngine> formulas, std::unique_ptr<TextReader> text);

    std::shared_ptr<const RecognitionEngine> m_formulas;
    std::unique_ptr<TextReader> m_text;
};
