#include "formulaengine.h"

#include "glyphgrouper.h"
#include "inkmap.h"
#include "layoutanalyzer.h"
#include "symbolclassifier.h"
#include "touchingsplitter.h"

#include <QDir>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// More pieces than any one formula has: a photo or a page of text, not a formula.
constexpr size_t maximumComponents = 600;
// Guesses below this probability are not offered to the layout stage as alternatives.
constexpr float alternativeFloor = 0.05f;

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

// The glyph a component or piece is read as; "several symbols" is never a glyph's class, so a
// piece left uncut takes its best single symbol.
Glyph glyphOf(const cv::Rect &box, const SymbolGuesses &guesses, const QStringList &names,
              const TouchingSplitter &splitter)
{
    Glyph glyph;
    glyph.box = {double(box.x), double(box.y), double(box.br().x), double(box.br().y)};
    for (const SymbolGuess &guess : guesses) {
        if (splitter.isTouching(guess))
            continue;
        if (glyph.className.isEmpty())
            glyph.className = names.value(guess.classIndex);
        if (glyph.alternatives.isEmpty() || guess.probability >= alternativeFloor)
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
        const TouchingSplitter splitter(*m_classifier, reference);
        std::vector<Glyph> glyphs;
        std::vector<TouchingSplitter::Doubt> doubts;
        std::vector<size_t> doubtfulGlyphs;
        for (size_t i = 0; i < guesses.size(); ++i) {
            const InkComponent &component = ink.components()[i];
            if (component.area < 0.01 * reference * reference)
                continue;
            Glyph glyph = glyphOf(component.box, guesses[i], names, splitter);
            if (glyph.is(SymbolKind::Radical))
                glyph.vinculumStart = vinculumStart(ink.mask(component), component);
            // Only ink read as several symbols, or as a bar that may carry others, is looked at again.
            const SymbolGuess &top = guesses[i].front();
            if (splitter.isTouching(top) || splitter.isBar(top)) {
                cv::Mat isolated = ink.isolatedInk(component);
                const bool loadedBar = splitter.isLoadedBar(top, isolated);
                if (loadedBar || splitter.isTouching(top)) {
                    doubts.push_back({std::move(isolated), component.box, guesses[i], loadedBar});
                    doubtfulGlyphs.push_back(glyphs.size());
                }
            }
            glyphs.push_back(glyph);
        }
        // Components read better as several pieces give way to them.
        const auto pieces = splitter.split(doubts);
        std::vector<bool> replaced(glyphs.size(), false);
        for (size_t d = 0; d < doubts.size(); ++d) {
            for (const TouchingSplitter::Piece &piece : pieces[d])
                glyphs.push_back(glyphOf(piece.box, piece.guesses, names, splitter));
            replaced[doubtfulGlyphs[d]] = !pieces[d].empty();
        }
        for (size_t g = replaced.size(); g-- > 0;)
            if (replaced[g])
                glyphs.erase(glyphs.begin() + long(g));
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
