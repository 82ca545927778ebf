#include "touchingsplitter.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

// How many of the thinnest places are tried per direction.
constexpr int cutsPerDirection = 4;
// A bar with more symbols touching it than this is not a fraction line; specks below
// minimumPieceArea pixels left beside the bar are dropped.
constexpr int maximumBarPieces = 6;
constexpr int minimumPieceArea = 4;
// A cut is kept when every piece is read with at least this confidence.
constexpr double acceptedConfidence = 0.2;
// At most this many pieces are cut a second time, so that a picture crowded with touching ink
// costs the classifier a bounded number of crops.
constexpr size_t maximumRecuts = 256;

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

// The longest unbroken run of ink in one row: (start, length).
std::pair<int, int> longestRun(const cv::Mat &isolated, int y)
{
    std::pair<int, int> best{0, 0};
    const uchar *row = isolated.ptr<uchar>(y);
    for (int x = 0, start = 0; x <= isolated.cols; ++x) {
        if (x < isolated.cols && row[x] > 0)
            continue;
        if (x - start > best.second)
            best = {start, x - start};
        start = x + 1;
    }
    return best;
}

// A fraction bar with symbols touching it from above or below: the rows of the bar, as the first
// and one past the last, or an empty range when no row is inked across nearly the whole width.
std::pair<int, int> barRows(const cv::Mat &isolated)
{
    const int needed = int(0.85 * isolated.cols);
    int first = -1, last = -1;
    for (int y = 0; y < isolated.rows; ++y) {
        if (longestRun(isolated, y).second < needed)
            continue;
        if (first >= 0 && y > last + 1)
            return {0, 0}; // two bars: not one fraction line
        if (first < 0)
            first = y;
        last = y;
    }
    // A bar is thin: against the symbols hanging on it, or against its own length.
    if (first < 0 || last - first + 1 > std::max({3, isolated.rows / 5, isolated.cols / 12}))
        return {0, 0};
    return {first, last + 1};
}

} // namespace

TouchingSplitter::TouchingSplitter(const SymbolClassifier &classifier, double reference)
    : m_classifier(classifier), m_reference(reference),
      m_touchingClass(int(classifier.classNames().indexOf(QStringLiteral("touching")))),
      m_barClass(int(classifier.classNames().indexOf(QStringLiteral("hbar"))))
{}

bool TouchingSplitter::isTouching(const SymbolGuess &guess) const
{
    return m_touchingClass >= 0 && guess.classIndex == m_touchingClass;
}

bool TouchingSplitter::isBar(const SymbolGuess &guess) const
{
    return m_barClass >= 0 && guess.classIndex == m_barClass;
}

bool TouchingSplitter::isLoadedBar(const SymbolGuess &guess, const cv::Mat &isolated) const
{
    if (!isBar(guess) || isolated.cols < 4 * isolated.rows)
        return false;
    const auto [top, bottom] = barRows(isolated);
    return bottom > top && isolated.rows > (bottom - top) + 2;
}

double TouchingSplitter::confidence(const SymbolGuesses &guesses) const
{
    return guesses.empty() || isTouching(guesses.front()) ? 0.0 : guesses.front().probability;
}

std::vector<TouchingSplitter::Cut> TouchingSplitter::candidates(const cv::Mat &isolated, const cv::Rect &box,
                                                                bool severalSymbols) const
{
    std::vector<Cut> cuts;
    // Only ink the classifier reads as several symbols: a single glyph may have a bar-like serif.
    if (severalSymbols && isolated.cols >= 2 * isolated.rows) {
        Cut cut = barCut(isolated, box);
        if (!cut.parts.empty())
            cuts.push_back(std::move(cut));
    }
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
            cut.parts.resize(2);
            if (side(isolated, box, first, cut.parts[0].ink, cut.parts[0].piece.box) &&
                side(isolated, box, second, cut.parts[1].ink, cut.parts[1].piece.box))
                cuts.push_back(std::move(cut));
        }
    }
    return cuts;
}

// A long bar and the symbols touching it: the bar's rows become one part, and each piece of ink
// left above or below it another.
TouchingSplitter::Cut TouchingSplitter::barCut(const cv::Mat &isolated, const cv::Rect &box) const
{
    const auto [top, bottom] = barRows(isolated);
    if (top == bottom)
        return {};
    Cut cut;
    cut.parts.resize(1);
    if (!side(isolated, box, cv::Rect(0, top, isolated.cols, bottom - top), cut.parts[0].ink,
              cut.parts[0].piece.box))
        return {};
    cv::Mat rest = isolated.clone();
    rest.rowRange(top, bottom).setTo(0);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(rest > 0, labels, stats, centroids, 8, CV_32S);
    // The bar's soft edges leave slivers along it; they are the bar's, not symbols.
    const int thickness = bottom - top;
    const int smallest = std::max(minimumPieceArea, thickness * thickness);
    for (int label = 1; label < count; ++label) {
        const cv::Rect where(stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
                             stats.at<int>(label, cv::CC_STAT_WIDTH),
                             stats.at<int>(label, cv::CC_STAT_HEIGHT));
        const bool sliver = where.height <= std::max(2, thickness / 2) &&
                            (where.y + where.height == top || where.y == bottom);
        if (stats.at<int>(label, cv::CC_STAT_AREA) < smallest || sliver)
            continue;
        if (int(cut.parts.size()) == maximumBarPieces + 1)
            return {};
        Part part;
        part.ink = cv::Mat::zeros(where.size(), CV_8U);
        rest(where).copyTo(part.ink, labels(where) == label);
        part.piece.box = cv::Rect(box.x + where.x, box.y + where.y, where.width, where.height);
        cut.parts.push_back(std::move(part));
    }
    return cut.parts.size() > 1 ? cut : Cut{};
}

// Classifies every part of every cut in one run of the network.
void TouchingSplitter::classify(std::vector<std::vector<Cut> *> &cutSets) const
{
    std::vector<cv::Mat> inks;
    for (const std::vector<Cut> *cuts : cutSets)
        for (const Cut &cut : *cuts)
            for (const Part &part : cut.parts)
                inks.push_back(part.ink);
    const std::vector<SymbolGuesses> guesses = m_classifier.classify(inks, m_reference);
    size_t next = 0;
    for (std::vector<Cut> *cuts : cutSets)
        for (Cut &cut : *cuts)
            for (Part &part : cut.parts) {
                part.piece.guesses = guesses[next++];
                part.score = confidence(part.piece.guesses);
            }
}

// The cut whose weakest part reads best, or none.
TouchingSplitter::Cut *TouchingSplitter::bestOf(std::vector<Cut> &cuts)
{
    Cut *chosen = nullptr;
    for (Cut &cut : cuts) {
        cut.score = 1.0;
        for (const Part &part : cut.parts)
            cut.score = std::min(cut.score, part.score);
        if (!chosen || cut.score > chosen->score)
            chosen = &cut;
    }
    return chosen;
}

// Only a part still read as several symbols, or still wide and unsure, is cut again.
bool TouchingSplitter::worthCuttingAgain(const Part &part) const
{
    const cv::Rect &box = part.piece.box;
    return isTouching(part.piece.guesses.front()) ||
           (part.score < acceptedConfidence && box.width >= 1.2 * box.height);
}

std::vector<std::vector<TouchingSplitter::Piece>>
TouchingSplitter::split(const std::vector<Doubt> &doubts) const
{
    // First cuts of every doubtful component.
    std::vector<std::vector<Cut>> first(doubts.size());
    std::vector<std::vector<Cut> *> firstSets;
    for (size_t d = 0; d < doubts.size(); ++d) {
        if (!doubts[d].loadedBar) {
            first[d] = candidates(doubts[d].isolated, doubts[d].box, isTouching(doubts[d].guesses.front()));
        } else if (Cut cut = barCut(doubts[d].isolated, doubts[d].box); !cut.parts.empty()) {
            // A bar read as one is only ever lifted off what touches it, never cut itself.
            first[d].push_back(std::move(cut));
        }
        firstSets.push_back(&first[d]);
    }
    classify(firstSets);

    // Second cuts of the parts that still look like several symbols.
    std::vector<Part *> again;
    for (std::vector<Cut> &cuts : first)
        for (Cut &cut : cuts)
            for (Part &part : cut.parts)
                if (again.size() < maximumRecuts && worthCuttingAgain(part))
                    again.push_back(&part);
    std::vector<std::vector<Cut>> second(again.size());
    std::vector<std::vector<Cut> *> secondSets;
    for (size_t k = 0; k < again.size(); ++k) {
        second[k] =
            candidates(again[k]->ink, again[k]->piece.box, isTouching(again[k]->piece.guesses.front()));
        secondSets.push_back(&second[k]);
    }
    classify(secondSets);
    for (size_t k = 0; k < again.size(); ++k) {
        const Cut *better = bestOf(second[k]);
        if (better && better->score > again[k]->score) {
            again[k]->score = better->score;
            for (const Part &part : better->parts)
                again[k]->replacement.push_back(part.piece);
        }
    }

    std::vector<std::vector<Piece>> result(doubts.size());
    for (size_t d = 0; d < doubts.size(); ++d) {
        const Cut *chosen = bestOf(first[d]);
        // A loaded bar read as a bar is no reading of what touches it: any cut reads better.
        const double whole = doubts[d].loadedBar ? -1.0 : confidence(doubts[d].guesses);
        const double needed = doubts[d].loadedBar ? 0.0 : acceptedConfidence;
        if (!chosen || chosen->score < needed || chosen->score <= whole)
            continue;
        for (const Part &part : chosen->parts) {
            if (part.replacement.empty())
                result[d].push_back(part.piece);
            else
                result[d].insert(result[d].end(), part.replacement.begin(), part.replacement.end());
        }
    }
    return result;
}
