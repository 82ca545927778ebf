/*
 * Measures how well a confidence threshold separates exact readings from wrong ones, and how often
 * pictures are refused as holding no formula. The split and the table of thresholds both come from
 * one pure counting function run over readings made beforehand, so printing them runs no
 * recognition. The two writers turn the same readings into tab-separated tables; the feature table
 * and the folder check also run the engine again, because a reading keeps no evidence. Names,
 * pictures and readings are matched by index alone, so callers must pass them in the same order.
 */
#include "confidencesplit.h"

#include "readingconfidence.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <algorithm>

namespace ConfidenceSplit {

namespace {

// The bar a useful confidence meets: most wrong readings flagged, few right ones.
constexpr double wrongFlaggedBar = 0.80;
constexpr double rightFlaggedBar = 0.10;

// Each exact count is a subset of the count beside it, so the differences are the wrong readings.
// With 10 flagged of which 2 exact, and 90 unflagged of which 88 exact, there are 10 wrong and 90
// right readings; wrongFlagged is 8/10 = 0.80 and rightFlagged 2/90 = 0.022.
struct Split
{
    int flagged = 0, flaggedExact = 0, unflagged = 0, unflaggedExact = 0;
    int wrong() const { return (flagged - flaggedExact) + (unflagged - unflaggedExact); }
    int right() const { return flaggedExact + unflaggedExact; }
    // The divisor is held at 1 or more so that a run without wrong readings gives 0 and not a
    // division by zero.
    double wrongFlagged() const { return double(flagged - flaggedExact) / std::max(1, wrong()); }
    double rightFlagged() const { return double(flaggedExact) / std::max(1, right()); }
};

// Pictures refused as holding no formula carry no reading to flag; they are counted apart.
Split splitAt(const std::vector<Reading> &readings, double threshold)
{
    Split split;
    for (const Reading &r : readings) {
        if (r.notAFormula)
            continue;
        // A negative confidence, the default of a reading, means none was given and counts as
        // unflagged. The comparison is strict: at threshold 0.50 a confidence of exactly 0.50
        // stays unflagged.
        const bool flagged = r.confidence >= 0 && r.confidence < threshold;
        (flagged ? split.flagged : split.unflagged) += 1;
        (flagged ? split.flaggedExact : split.unflaggedExact) += r.exact ? 1 : 0;
    }
    return split;
}

} // namespace

void print(QTextStream &out, const std::vector<Reading> &readings, double threshold)
{
    const Split split = splitAt(readings, threshold);
    // Counted over all the readings, since splitAt skips the refused ones and its four counts
    // cannot give their number.
    const long refused =
        std::count_if(readings.begin(), readings.end(), [](const Reading &r) { return r.notAFormula; });
    out << QStringLiteral("\nconfidence split at %1 (flagged: below it):\n").arg(threshold, 0, 'f', 2);
    out << QStringLiteral("  flagged   %1 pictures, exact %2\n  unflagged %3 pictures, exact %4\n")
               .arg(split.flagged)
               .arg(double(split.flaggedExact) / std::max(1, split.flagged), 0, 'f', 3)
               .arg(split.unflagged)
               .arg(double(split.unflaggedExact) / std::max(1, split.unflagged), 0, 'f', 3);
    out << QStringLiteral("  wrong readings flagged %1 (>= %2 %3), right readings flagged %4 (<= %5 %6)\n")
               .arg(split.wrongFlagged(), 0, 'f', 3)
               .arg(wrongFlaggedBar, 0, 'f', 2)
               .arg(split.wrongFlagged() >= wrongFlaggedBar ? "met" : "NOT met")
               .arg(split.rightFlagged(), 0, 'f', 3)
               .arg(rightFlaggedBar, 0, 'f', 2)
               .arg(split.rightFlagged() <= rightFlaggedBar ? "met" : "NOT met");
    out << QStringLiteral("  formulas refused as not a formula: %1\n").arg(refused);
    out << "  threshold  wrong flagged  right flagged  exact unflagged\n";
    // Thresholds run from 0.05 to 0.95. Multiplying a whole step number keeps rounding errors from
    // adding up and fixes the number of rows at 19.
    for (int step = 1; step <= 19; ++step) {
        const double t = step * 0.05;
        const Split s = splitAt(readings, t);
        out << QStringLiteral("  %1 %2 %3 %4\n")
                   .arg(t, 9, 'f', 2)
                   .arg(s.wrongFlagged(), 14, 'f', 3)
                   .arg(s.rightFlagged(), 14, 'f', 3)
                   .arg(double(s.unflaggedExact) / std::max(1, s.unflagged), 16, 'f', 3);
    }
}

// Reads each picture a second time to obtain its evidence, so this costs a full recognition per
// row. The three vectors must be equally long, as the index over pngs is used unchecked in the
// other two. Returns false only when the file cannot be opened.
bool writeFeatures(const FormulaEngine &engine, const std::vector<QByteArray> &pngs,
                   const std::vector<QString> &names, const std::vector<Reading> &readings,
                   const QString &file)
{
    QFile tsv(file);
    if (!tsv.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream stream(&tsv);
    // The heading takes its columns from featureNames() and the rows theirs from features(), so
    // the two must agree in number and order.
    stream << "picture\texact\t" << ReadingEvidence::featureNames().join(QLatin1Char('\t')) << '\n';
    for (size_t i = 0; i < pngs.size(); ++i) {
        if (readings[i].notAFormula)
            continue;
        RecognitionInput input;
        input.png = pngs[i];
        input.picture = QImage::fromData(pngs[i], "PNG");
        ReadingEvidence evidence;
        const Recognition recognition = engine.read(input, &evidence);
        // The second reading decides whether there is LaTeX to take features from; a picture with
        // any other outcome gets no row.
        if (recognition.outcome != Recognition::Outcome::Formula)
            continue;
        stream << names[i] << '\t' << (readings[i].exact ? 1 : 0);
        for (double value : evidence.features(recognition.latex))
            stream << '\t' << value;
        stream << '\n';
    }
    return true;
}

// Uses the picture measurements already stored in the readings, without running the engine.
// Refused pictures keep their row here, unlike in writeFeatures, because they are what the marks
// are chosen by.
bool writePictureKinds(const std::vector<QString> &names, const std::vector<Reading> &readings,
                       const QString &file)
{
    QFile tsv(file);
    if (!tsv.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream stream(&tsv);
    stream << "picture\texact\trefused\tbackground\tcomponents\tletters\tunsure\n";
    for (size_t i = 0; i < names.size(); ++i) {
        const PictureKind &kind = readings[i].picture;
        stream << names[i] << '\t' << int(readings[i].exact) << '\t' << int(readings[i].notAFormula) << '\t'
               << kind.backgroundShare() << '\t' << kind.components() << '\t' << kind.letterShare() << '\t'
               << kind.unsureShare() << '\n';
    }
    return true;
}

void printNotAFormula(QTextStream &out, const FormulaEngine &engine, const QString &folder,
                      const std::vector<Reading> &formulas)
{
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.png"), QStringLiteral("*.jpg")},
                                                           QDir::Files, QDir::Name);
    int refused = 0;
    QStringList readAsFormula;
    for (const QFileInfo &info : files) {
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        RecognitionInput input;
        input.png = file.readAll();
        // No format is named, so Qt detects it from the bytes; the folder may hold JPEG files as
        // well as PNG.
        input.picture = QImage::fromData(input.png);
        ReadingEvidence evidence;
        const Recognition recognition = engine.read(input, &evidence);
        const PictureKind &kind = evidence.picture();
        // Every outcome but a refusal is listed with its measurements, which show how far the
        // picture was from being refused.
        if (recognition.outcome == Recognition::Outcome::NotAFormula)
            ++refused;
        else
            readAsFormula << QStringLiteral("%1 (background %2, components %3, letters %4, unsure %5)")
                                 .arg(info.fileName())
                                 .arg(kind.backgroundShare(), 0, 'f', 3)
                                 .arg(kind.components())
                                 .arg(kind.letterShare(), 0, 'f', 2)
                                 .arg(kind.unsureShare(), 0, 'f', 2);
    }
    const long formulasRefused =
        std::count_if(formulas.begin(), formulas.end(), [](const Reading &r) { return r.notAFormula; });
    out << QStringLiteral("\nnot a formula: %1 of %2 pictures without a formula refused as such (%3); "
                          "%4 of %5 formula pictures refused wrongly (%6)\n")
               .arg(refused)
               .arg(files.size())
               .arg(double(refused) / std::max(1, int(files.size())), 0, 'f', 3)
               .arg(formulasRefused)
               .arg(formulas.size())
               .arg(double(formulasRefused) / std::max<double>(1, double(formulas.size())), 0, 'f', 4);
    // How near the formulas come to each test's mark.
    double background = 1, letters = 0, unsure = 0;
    // The minimum starts at 1 and the maxima at 0, and with no formulas these starting values are
    // printed. A formula of 22 components counts towards the unsure maximum but not the letters
    // one. Refused formulas are included too.
    for (const Reading &r : formulas) {
        background = std::min(background, r.picture.backgroundShare());
        if (r.picture.components() >= 25)
            letters = std::max(letters, r.picture.letterShare());
        if (r.picture.components() >= 20)
            unsure = std::max(unsure, r.picture.unsureShare());
    }
    out << QStringLiteral("  formula pictures: background at least %1, letters at most %2 (25 components or "
                          "more), unsure at most %3 (20 or more)\n")
               .arg(background, 0, 'f', 3)
               .arg(letters, 0, 'f', 2)
               .arg(unsure, 0, 'f', 2);
    if (!readAsFormula.isEmpty())
        out << "  read as a formula:\n    " << readAsFormula.join(QStringLiteral("\n    ")) << '\n';
}

} // namespace ConfidenceSplit
