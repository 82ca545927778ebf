#pragma once

#include "recognitionengine.h"

#include <QString>

#include <memory>

class ReadingEvidence;
class SymbolClassifier;

// The built-in printed-formula recognizer. Its model is a folder of files made by the training
// tools (recognizer/model in the source tree), loaded once.
class FormulaEngine : public RecognitionEngine
{
public:
    ~FormulaEngine() override;

    // Loads the model folder; on failure returns null and says why in error.
    static std::unique_ptr<FormulaEngine> load(const QString &modelFolder, QString *error);

    Recognition recognize(const RecognitionInput &input) const override;
    // As recognize(), and leaves in evidence what the reading's confidence was weighed from.
    Recognition read(const RecognitionInput &input, ReadingEvidence *evidence) const;

private:
    explicit FormulaEngine(std::unique_ptr<SymbolClassifier> classifier);

    std::unique_ptr<SymbolClassifier> m_classifier;
};
