#include "readingconfidence.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Probabilities are weighed on a log scale, floored so that one hopeless symbol does not outweigh the rest.
constexpr double probabilityFloor = 1e-4;
// A symbol the classifier gives less than this is one it is unsure of.
constexpr double unsureBelow = 0.9;

// Logistic weights over ReadingEvidence::features(), in its order, fitted by
// bench/recognition/fit_confidence.py on a tuning set rendered apart from the benchmark's pictures
// (render_heldout.py --seed 777001, 1777 pictures). The threshold that flags at most a tenth of the
// right readings there (0.537) is moved onto Recognition::doubtfulBelow by the constant. Weighed
// together, the classifier's certainty (mean and lowest log probability) counts most; ink it could
// not read as one symbol, deep scripts and long formulas lower the score.
constexpr ReadingEvidence::Features weights = {5.7934,  0.4219,  8.3514,  -0.1362, 0.7668, -0.5424, -2.2583,
                                               -0.3658, -0.8054, -0.2236, -0.3008, 0.1028, 0.3185,  -0.5028};

// The marks below were chosen on a tuning set (render_heldout.py --seed 777001, 1777 formula pictures;
// render_notformulas.py --seed 99, 120 pictures without a formula) to refuse no formula there, with
// room to spare; bench_recognition --kinds shows where each picture falls.
//
// Ink weaker than this (of 255) is background. A formula is printed on a plain page, which stays
// mostly background (at least 0.64 of the tuning formulas' pixels); a photo has texture everywhere
// (0.51 to 0.70).
constexpr int backgroundBelow = 16;
constexpr double photoBackgroundShare = 0.6;
// Between 0.6 and 0.7 a photo also shows in its components, which the classifier is unsure of
// (at least 0.64 of them; a formula at most 0.67 of its).
constexpr double texturedBackgroundShare = 0.7;
constexpr double photoUnsureShare = 0.7;
// A symbol read at less than this is as good as unknown.
constexpr double unknownBelow = 0.5;
// Running text in Latin letters: many components, most of them letters (tuning formulas of 25
// components or more: at most 0.48 letters; English prose: 0.49 to 0.93, median 0.80).
constexpr int runningTextComponents = 25;
constexpr double runningTextLetterShare = 0.55;
// Characters the classifier never learnt (Chinese) come out as many components it is unsure of
// (tuning formulas of 20 components or more: at most 0.60 unsure; Chinese prose: median 0.83).
constexpr int unknownScriptComponents = 20;
constexpr double unknownScriptUnsureShare = 0.7;

// How deeply scripts nest in the LaTeX: x^{2} is 1, x^{a_{i}} is 2.
int scriptDepth(const QString &latex)
{
    int deepest = 0;
    std::vector<bool> scriptBraces; // per open brace, whether it opened a script
    int depth = 0;
    for (int i = 0; i < latex.size(); ++i) {
        const QChar c = latex.at(i);
        if (c == QLatin1Char('{')) {
            const bool script =
                i > 0 && (latex.at(i - 1) == QLatin1Char('^') || latex.at(i - 1) == QLatin1Char('_'));
            scriptBraces.push_back(script);
            depth += script ? 1 : 0;
            deepest = std::max(deepest, depth);
        } else if (c == QLatin1Char('}') && !scriptBraces.empty()) {
            depth -= scriptBraces.back() ? 1 : 0;
            scriptBraces.pop_back();
        }
    }
    return deepest;
}

} // namespace

void ReadingEvidence::addSymbol(double probability, double runnerUp)
{
    probabilities.push_back(probability);
    margins.push_back(probability - runnerUp);
}

QStringList ReadingEvidence::featureNames()
{
    return {QStringLiteral("constant"),        QStringLiteral("lowest log p"), QStringLiteral("mean log p"),
            QStringLiteral("unsure"),          QStringLiteral("least margin"), QStringLiteral("cuts"),
            QStringLiteral("uncut"),           QStringLiteral("log symbols"),  QStringLiteral("script depth"),
            QStringLiteral("fractions"),       QStringLiteral("lines"),        QStringLiteral("total log p"),
            QStringLiteral("expected errors"), QStringLiteral("log height")};
}

ReadingEvidence::Features ReadingEvidence::features(const QString &latex) const
{
    double lowest = 0, sum = 0, leastMargin = 1, expectedErrors = 0;
    int unsure = 0;
    for (size_t i = 0; i < probabilities.size(); ++i) {
        const double logP = std::log(std::max(probabilityFloor, probabilities[i]));
        lowest = std::min(lowest, logP);
        sum += logP;
        expectedErrors += 1 - probabilities[i];
        unsure += probabilities[i] < unsureBelow ? 1 : 0;
        leastMargin = std::min(leastMargin, margins[i]);
    }
    const double count = double(probabilities.size());
    return {1.0,
            lowest,
            count > 0 ? sum / count : 0,
            double(unsure),
            leastMargin,
            double(cuts),
            double(uncut),
            std::log1p(count),
            double(scriptDepth(latex)),
            double(latex.count(QLatin1String("\\frac"))),
            double(latex.count(QLatin1String("\\\\"))),
            sum,
            expectedErrors,
            std::log(std::max(1.0, symbolHeight))};
}

double ReadingEvidence::confidence(const QString &latex) const
{
    const Features values = features(latex);
    const double z = std::inner_product(values.begin(), values.end(), weights.begin(), 0.0);
    return 1.0 / (1.0 + std::exp(-z));
}

PictureKind::PictureKind(const cv::Mat &ink)
{
    if (ink.empty())
        return;
    cv::Mat clear;
    cv::inRange(ink, cv::Scalar(0), cv::Scalar(backgroundBelow), clear);
    background = double(cv::countNonZero(clear)) / double(ink.total());
}

void PictureKind::addComponent(const QString &className, double probability, bool severalSymbols)
{
    ++count;
    letters += className.size() == 1 && className.at(0).unicode() < 128 && className.at(0).isLetter() ? 1 : 0;
    unsure += severalSymbols || probability < unknownBelow ? 1 : 0;
}

bool PictureKind::isPhoto() const
{
    return background < photoBackgroundShare ||
           (background < texturedBackgroundShare && unsureShare() >= photoUnsureShare);
}

bool PictureKind::isRunningText() const
{
    return (count >= runningTextComponents && letterShare() >= runningTextLetterShare) ||
           (count >= unknownScriptComponents && unsureShare() >= unknownScriptUnsureShare);
}
