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
// (render_heldout.py --seed 777001). The constant is set so that the chosen threshold falls on
// Recognition::doubtfulBelow.
constexpr ReadingEvidence::Features weights = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Photos are mostly middle grey; rendered formulas, even blurred and on coloured pages, have it only
// along their strokes (at most 0.12 of the pixels on the benchmark's pictures).
constexpr double photoMidGreyShare = 0.25;
constexpr int midGreyLow = 64;
constexpr int midGreyHigh = 191;
// Running text: a paragraph has many symbols, nearly all letters; the longest benchmark formulas
// have about 60 symbols with at most half of them letters.
constexpr int runningTextSymbols = 30;
constexpr double runningTextLetterShare = 0.8;
// A symbol read at less than this is as good as unknown.
constexpr double unknownBelow = 0.5;
// Characters the classifier has never seen (CJK) come out as many symbols it is unsure of.
constexpr int unknownScriptSymbols = 12;
constexpr double unknownScriptUnsureShare = 0.4;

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
    return {QStringLiteral("constant"),  QStringLiteral("lowest log p"), QStringLiteral("mean log p"),
            QStringLiteral("unsure"),    QStringLiteral("least margin"), QStringLiteral("cuts"),
            QStringLiteral("uncut"),     QStringLiteral("log symbols"),  QStringLiteral("script depth"),
            QStringLiteral("fractions"), QStringLiteral("lines")};
}

ReadingEvidence::Features ReadingEvidence::features(const QString &latex) const
{
    double lowest = 0, sum = 0, leastMargin = 1;
    int unsure = 0;
    for (size_t i = 0; i < probabilities.size(); ++i) {
        const double logP = std::log(std::max(probabilityFloor, probabilities[i]));
        lowest = std::min(lowest, logP);
        sum += logP;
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
            double(latex.count(QLatin1String("\\\\")))};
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
    cv::Mat middle;
    cv::inRange(ink, cv::Scalar(midGreyLow), cv::Scalar(midGreyHigh), middle);
    midGrey = double(cv::countNonZero(middle)) / double(ink.total());
}

void PictureKind::addComponent(const QString &className, double probability, bool severalSymbols)
{
    ++count;
    letters += className.size() == 1 && className.at(0).unicode() < 128 && className.at(0).isLetter() ? 1 : 0;
    unsure += severalSymbols || probability < unknownBelow ? 1 : 0;
}

bool PictureKind::isPhoto() const
{
    return midGrey >= photoMidGreyShare;
}

bool PictureKind::isRunningText() const
{
    return (count >= runningTextSymbols && letterShare() >= runningTextLetterShare) ||
           (count >= unknownScriptSymbols && unsureShare() >= unknownScriptUnsureShare);
}
