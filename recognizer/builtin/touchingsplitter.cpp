#include "touchingsplitter.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

// How many of the thinnest places are tried per direction, and how deep pieces are cut again.
constexpr int cutsPerDirection = 4;
constexpr int maximumDepth = 2;
// A cut is kept when every piece is read with at least this confidence.
constexpr double acceptedConfidence = 0.6;

// The columns (or rows) where the ink is thinnest, thinnest first, away from the ends.
std::vector<int> thinnestPlaces(const cv::Mat &isolated, bool columns)
{
    cv::Mat profile;
    cv::reduce(isolated, profile, columns ? 0 : 1, cv::REDUCE_SUM, CV_32S);
    const int length = int(profile.total());
    const int from = std::max(2, length / 6), to = std::min(length - 2, length - length / 6);
    std::vector<std::pair<int, int>> places;
    for (int i = from; i < to; ++i) {
        const int value = profile.at<int>(i);
        const bool localMinimum = value <= profile.at<int>(i - 1) && value <= profile.at<int>(i + 1);
        if (localMinimum)
            places.push_back({value, i});
    }
    std::sort(places.begin(), places.end());
    std::vector<int> chosen;
    for (const auto &place : places) {
        const bool apart =
            std::none_of(chosen.begin(), chosen.end(), [&](int c) { return std::abs(c - place.second) < 2; });
        if (apart)
            chosen.push_back(place.second);
        if (int(chosen.size()) == cutsPerDirection)
            break;
    }
    return chosen;
}

// One side of a cut, tightened to its ink; false when it holds none.
bool side(const cv::Mat &isolated, const cv::Rect &box, const cv::Rect &part, cv::Mat &ink, cv::Rect &where)
{
    const cv::Mat region = isolated(part);
    const cv::Rect inked = cv::boundingRect(region);
    if (inked.area() == 0)
        return false;
    ink = region(inked).clone();
    where = cv::Rect(box.x + part.x + inked.x, box.y + part.y + inked.y, inked.width, inked.height);
    return true;
}

} // namespace

TouchingSplitter::TouchingSplitter(const SymbolClassifier &classifier, double reference)
    : m_classifier(classifier), m_reference(reference),
      m_touchingClass(int(classifier.classNames().indexOf(QStringLiteral("touching"))))
{}

bool TouchingSplitter::isTouching(const SymbolGuess &guess) const
{
    return m_touchingClass >= 0 && guess.classIndex == m_touchingClass;
}

double TouchingSplitter::confidence(const SymbolGuesses &guesses) const
{
    return guesses.empty() || isTouching(guesses.front()) ? 0.0 : guesses.front().probability;
}

std::vector<TouchingSplitter::Cut> TouchingSplitter::candidates(const cv::Mat &isolated,
                                                                const cv::Rect &box) const
{
    std::vector<Cut> cuts;
    for (const bool columns : {true, false}) {
        // Side by side needs some width; one above the other (an accent on its letter) some height.
        const bool roomy = columns ? isolated.cols >= 6 && isolated.cols >= 0.6 * isolated.rows
                                   : isolated.rows >= 6 && isolated.rows >= 0.6 * isolated.cols;
        if (!roomy)
            continue;
        for (const int at : thinnestPlaces(isolated, columns)) {
            const cv::Rect first =
                columns ? cv::Rect(0, 0, at, isolated.rows) : cv::Rect(0, 0, isolated.cols, at);
            const cv::Rect second = columns ? cv::Rect(at, 0, isolated.cols - at, isolated.rows)
                                            : cv::Rect(0, at, isolated.cols, isolated.rows - at);
            Cut cut;
            cut.inks.resize(2);
            cut.pieces.resize(2);
            if (side(isolated, box, first, cut.inks[0], cut.pieces[0].box) &&
                side(isolated, box, second, cut.inks[1], cut.pieces[1].box))
                cuts.push_back(std::move(cut));
        }
    }
    return cuts;
}

std::vector<TouchingSplitter::Piece> TouchingSplitter::best(const cv::Mat &isolated, const cv::Rect &box,
                                                            int depth, double *score) const
{
    std::vector<Cut> cuts = candidates(isolated, box);
    std::vector<cv::Mat> inks;
    for (const Cut &cut : cuts)
        inks.insert(inks.end(), cut.inks.begin(), cut.inks.end());
    const std::vector<SymbolGuesses> guesses = m_classifier.classify(inks, m_reference);
    Cut *chosen = nullptr;
    for (size_t c = 0; c < cuts.size(); ++c) {
        Cut &cut = cuts[c];
        std::vector<Piece> pieces;
        double weakest = 1.0;
        for (size_t k = 0; k < 2; ++k) {
            cut.pieces[k].guesses = guesses[2 * c + k];
            double pieceScore = confidence(cut.pieces[k].guesses);
            std::vector<Piece> deeper;
            // Only a piece still read as several symbols, or still wide and unsure, is cut again.
            const cv::Rect &pieceBox = cut.pieces[k].box;
            const bool cutAgain =
                isTouching(cut.pieces[k].guesses.front()) ||
                (pieceScore < acceptedConfidence && pieceBox.width >= 1.2 * pieceBox.height);
            if (cutAgain && depth + 1 < maximumDepth) {
                double deeperScore = 0;
                deeper = best(cut.inks[k], cut.pieces[k].box, depth + 1, &deeperScore);
                if (deeperScore > pieceScore)
                    pieceScore = deeperScore;
                else
                    deeper.clear();
            }
            if (deeper.empty())
                pieces.push_back(cut.pieces[k]);
            else
                pieces.insert(pieces.end(), deeper.begin(), deeper.end());
            weakest = std::min(weakest, pieceScore);
        }
        cut.pieces = std::move(pieces);
        cut.score = weakest;
        if (!chosen || cut.score > chosen->score)
            chosen = &cut;
    }
    *score = chosen ? chosen->score : 0.0;
    return chosen ? chosen->pieces : std::vector<Piece>{};
}

std::vector<TouchingSplitter::Piece> TouchingSplitter::split(const cv::Mat &isolated, const cv::Rect &box,
                                                             const SymbolGuesses &whole) const
{
    double score = 0;
    std::vector<Piece> pieces = best(isolated, box, 0, &score);
    if (score < acceptedConfidence || score <= confidence(whole))
        return {};
    return pieces;
}
