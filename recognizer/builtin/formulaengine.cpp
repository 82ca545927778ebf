#include "formulaengine.h"

#include "glyphgrouper.h"
#include "inkmap.h"
#include "layoutanalyzer.h"
#include "readingconfidence.h"
#include "symbolclassifier.h"
#include "touchingsplitter.h"

#include <QDir>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// More pieces than any one formula has: a photo or a page of text, not a formula.
constexpr size_t maximumComponents = 600;

const char *const notAFormulaMessage = "图片中没有公式：像是一段文字或一张照片，请只框选公式后再识图";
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

// How sure the classifier was of the class a glyph took, and of the next class it could have been.
void addCertainty(ReadingEvidence &evidence, const SymbolGuesses &guesses, const TouchingSplitter &splitter)
{
    double taken = 0, runnerUp = 0;
    for (const SymbolGuess &guess : guesses) {
        if (splitter.isTouching(guess))
            continue;
        if (taken == 0)
            taken = guess.probability;
        else if (runnerUp == 0)
            runnerUp = guess.probability;
    }
    evidence.addSymbol(taken, runnerUp);
}

Recognition notAFormula()
{
    return Recognition::refused(Recognition::Outcome::NotAFormula, QString::fromUtf8(notAFormulaMessage));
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
    return read(input, nullptr);
}

Recognition FormulaEngine::read(const RecognitionInput &input, ReadingEvidence *evidence) const
{
    ReadingEvidence ownEvidence;
    if (!evidence)
        evidence = &ownEvidence;
    QImage picture = input.picture;
    if (picture.isNull() && !picture.loadFromData(input.png, "PNG"))
        return Recognition::refused(Recognition::Outcome::NotAPicture);
    try {
        const InkMap ink(picture);
        if (!ink.hasInk())
            return Recognition::refused(Recognition::Outcome::NothingFound);
        if (ink.components().size() > maximumComponents)
            return notAFormula();
        PictureKind kind(ink.ink());
        const std::vector<SymbolGuesses> guesses = m_classifier->classify(ink);
        const QStringList &names = m_classifier->classNames();
        // Specks far smaller than any mark of this formula's size are noise (JPEG, dust).
        const double reference = ink.referenceHeight();
        evidence->noteSymbolHeight(reference);
        const TouchingSplitter splitter(*m_classifier, reference);
        std::vector<Glyph> glyphs;
        std::vector<SymbolGuesses> glyphGuesses; // what each glyph was read from
        std::vector<TouchingSplitter::Doubt> doubts;
        std::vector<size_t> doubtfulGlyphs;
        for (size_t i = 0; i < guesses.size(); ++i) {
            const InkComponent &component = ink.components()[i];
            if (component.area < 0.01 * reference * reference)
                continue;
            Glyph glyph = glyphOf(component.box, guesses[i], names, splitter);
            kind.addComponent(glyph.className, guesses[i].front().probability,
                              splitter.isTouching(guesses[i].front()));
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
            glyphGuesses.push_back(guesses[i]);
        }
        evidence->notePicture(kind);
        if (kind.isPhoto() || kind.isRunningText())
            return notAFormula();
        // Components read better as several pieces give way to them.
        const auto pieces = splitter.split(doubts);
        std::vector<bool> replaced(glyphs.size(), false);
        for (size_t d = 0; d < doubts.size(); ++d) {
            for (const TouchingSplitter::Piece &piece : pieces[d]) {
                glyphs.push_back(glyphOf(piece.box, piece.guesses, names, splitter));
                glyphGuesses.push_back(piece.guesses);
            }
            replaced[doubtfulGlyphs[d]] = !pieces[d].empty();
            if (!pieces[d].empty())
                evidence->addCut();
            else if (splitter.isTouching(doubts[d].guesses.front()))
                evidence->addUncut();
        }
        for (size_t g = replaced.size(); g-- > 0;) {
            if (replaced[g]) {
                glyphs.erase(glyphs.begin() + long(g));
                glyphGuesses.erase(glyphGuesses.begin() + long(g));
            }
        }
        for (const SymbolGuesses &read : glyphGuesses)
            addCertainty(*evidence, read, splitter);
        const QString latex = LayoutAnalyzer::toLatex(GlyphGrouper::group(std::move(glyphs)));
        if (latex.trimmed().isEmpty())
            return Recognition::refused(Recognition::Outcome::NothingFound);
        Recognition result = Recognition::formula(latex);
        result.confidence = evidence->confidence(latex);
        return result;
    } catch (const cv::Exception &e) {
        return Recognition::refused(
            Recognition::Outcome::EngineFailed,
            QStringLiteral("the recognizer failed: %1").arg(QString::fromStdString(e.msg)));
    }
}
