#pragma once

#include "formulaengine.h"
#include "readingconfidence.h"

#include <QString>
#include <QTextStream>

#include <vector>

// How well the engine's confidence tells its right readings from its wrong ones, and how well it
// tells formulas from pictures that hold none.
namespace ConfidenceSplit {

struct Reading
{
    bool exact = false;       // the reading matches the truth
    bool notAFormula = false; // the engine refused the picture as holding no formula
    double confidence = -1;
    PictureKind picture;
};

// The flagged/unflagged split at threshold (flagged: confidence below it), and the same figures over a
// range of thresholds so another can be chosen.
void print(QTextStream &out, const std::vector<Reading> &readings, double threshold);

// For fitting the confidence's weights: per picture its name, 1 or 0 for an exact reading, then the
// features.
bool writeFeatures(const FormulaEngine &engine, const std::vector<QByteArray> &pngs,
                   const std::vector<QString> &names, const std::vector<Reading> &readings,
                   const QString &file);

// For choosing the "not a formula" marks: per picture, how it was read and what it looked like.
bool writePictureKinds(const std::vector<QString> &names, const std::vector<Reading> &readings,
                       const QString &file);

// Runs every picture of folder (none holds a formula) and prints how many were refused as such.
void printNotAFormula(QTextStream &out, const FormulaEngine &engine, const QString &folder,
                      const std::vector<Reading> &formulas);

} // namespace ConfidenceSplit
