#include "formulaengine.h"

#include "glyphgrouper.h"
#include "inkmap.h"
#include "layoutanalyzer.h"
#include "symbolclassifier.h"

#include <QDir>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>

namespace {

// More pieces than any one formula has: a photo or a page of text, not a formula.
constexpr size_t maximumComponents = 600;
// Guesses below this probability are not offered to the layout stage as alternatives.
constexpr float alternativeFloor = 0.05f;
// A component classified with less confidence than splitBelow may be two touching symbols; its
// halves replace it when both are classified with at least splitAccept.
constexpr float splitBelow = 0.6f;
constexpr float splitAccept = 0.6f;

// Where a root sign's bar begins: the first column from which its top stays on the top rows.
double vinculumStart(const cv::Mat &mask, const InkComponent &component)
{
    const int limit = std::max(2, component.box.height / 10);
    int start = mask.cols - 1;
    for (int x = mask.cols - 1; x >= 0; --x) {
        int top = 0;
        while (top < mask.rows && mask.at<uchar>(top, x) == 0)
            ++top;
        if (top > limit)
            break;
        start = x;
    }
    return component.box.x + start;
}

// Two touching symbols make one component that the classifier is unsure of. Cut at the weakest
// column of its middle half; the two sides, tightened to their ink, are the candidates.
bool splitTouching(const cv::Mat &isolated, const cv::Rect &box, std::array<cv::Mat, 2> &pieces,
                   std::array<cv::Rect, 2> &boxes)
{
    if (box.width < 8 || box.width < 0.9 * box.height)
        return false;
    int cut = -1;
    double weakest = 1e18;
    for (int x = box.width / 4; x <= 3 * box.width / 4; ++x) {
        const double column = cv::sum(isolated.col(x))[0] + std::abs(x - box.width / 2) * 0.01;
        if (column < weakest) {
            weakest = column;
            cut = x;
        }
    }
    const cv::Rect sides[2] = {cv::Rect(0, 0, cut, box.height),
                               cv::Rect(cut, 0, box.width - cut, box.height)};
    for (int i = 0; i < 2; ++i) {
        const cv::Mat side = isolated(sides[i]);
        const cv::Rect inked = cv::boundingRect(side);
        if (inked.area() == 0)
            return false;
        pieces[size_t(i)] = side(inked).clone();
        boxes[size_t(i)] = cv::Rect(box.x + sides[i].x + inked.x, box.y + inked.y, inked.width, inked.height);
    }
    return true;
}

Glyph glyphOf(const cv::Rect &box, const SymbolGuesses &guesses, const QStringList &names)
{
    Glyph glyph;
    glyph.box = {double(box.x), double(box.y), double(box.br().x), double(box.br().y)};
    glyph.className = names.value(guesses.front().classIndex);
    for (const SymbolGuess &guess : guesses) {
        if (guess.probability >= alternativeFloor)
            glyph.alternatives.append(names.value(guess.classIndex));
    }
    glyph.info = SymbolTable::info(glyph.className);
    return glyph;
}

} // namespace

FormulaEngine::FormulaEngine(std::unique_ptr<SymbolClassifier> classifier)
    : m_classifier(std::move(classifier))
{}

FormulaEngine::~FormulaEngine() = default;

std::unique_ptr<FormulaEngine> FormulaEngine::load(const QString &modelFolder, QString *error)
{
    QString reason;
    if (!QDir(modelFolder).exists()) {
        reason = QStringLiteral("the model folder %1 does not exist").arg(modelFolder);
    } else if (auto classifier = SymbolClassifier::load(modelFolder, &reason)) {
        return std::unique_ptr<FormulaEngine>(new FormulaEngine(std::move(classifier)));
    }
    if (error)
        *error = reason;
    return nullptr;
}

Recognition FormulaEngine::recognize(const RecognitionInput &input) const
{
    QImage picture = input.picture;
    if (picture.isNull() && !picture.loadFromData(input.png, "PNG"))
        return Recognition::refused(Recognition::Outcome::NotAPicture);
    try {
        const InkMap ink(picture);
        if (!ink.hasInk() || ink.components().size() > maximumComponents)
            return Recognition::refused(Recognition::Outcome::NothingFound);
        const std::vector<SymbolGuesses> guesses = m_classifier->classify(ink);
        const QStringList &names = m_classifier->classNames();
        // Specks far smaller than any mark of this formula's size are noise (JPEG, dust).
        const double reference = ink.referenceHeight();
        std::vector<Glyph> glyphs;
        std::vector<cv::Mat> halves;
        std::vector<cv::Rect> halfBoxes;
        std::vector<size_t> splitOf;
        for (size_t i = 0; i < guesses.size(); ++i) {
            const InkComponent &component = ink.components()[i];
            if (component.area < 0.01 * reference * reference)
                continue;
            Glyph glyph = glyphOf(component.box, guesses[i], names);
            if (glyph.is(SymbolKind::Radical))
                glyph.vinculumStart = vinculumStart(ink.mask(component), component);
            std::array<cv::Mat, 2> pieces;
            std::array<cv::Rect, 2> boxes;
            if (guesses[i].front().probability < splitBelow && glyph.is(SymbolKind::Ordinary) &&
                splitTouching(ink.isolatedInk(component), component.box, pieces, boxes)) {
                for (int k = 0; k < 2; ++k) {
                    halves.push_back(pieces[size_t(k)]);
                    halfBoxes.push_back(boxes[size_t(k)]);
                }
                splitOf.push_back(glyphs.size());
            }
            glyphs.push_back(glyph);
        }
        // A cut is kept when both sides are recognised with more confidence than the whole.
        const std::vector<SymbolGuesses> halfGuesses = m_classifier->classify(halves, reference);
        std::vector<Glyph> extra;
        for (size_t k = 0; k < splitOf.size(); ++k) {
            const SymbolGuesses &left = halfGuesses[2 * k], &right = halfGuesses[2 * k + 1];
            if (std::min(left.front().probability, right.front().probability) < splitAccept)
                continue;
            glyphs[splitOf[k]] = glyphOf(halfBoxes[2 * k], left, names);
            extra.push_back(glyphOf(halfBoxes[2 * k + 1], right, names));
        }
        glyphs.insert(glyphs.end(), extra.begin(), extra.end());
        const QString latex = LayoutAnalyzer::toLatex(GlyphGrouper::group(std::move(glyphs)));
        if (latex.trimmed().isEmpty())
            return Recognition::refused(Recognition::Outcome::NothingFound);
        return Recognition::formula(latex);
    } catch (const cv::Exception &e) {
        return Recognition::refused(
            Recognition::Outcome::EngineFailed,
            QStringLiteral("the recognizer failed: %1").arg(QString::fromStdString(e.msg)));
    }
}
