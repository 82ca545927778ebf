#include "paragraphreader.h"

#include "inkmap.h"
#include "paragraphlayout.h"
#include "textreader.h"

#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace {

// Ink at or above this level (of 255) counts when lines and cells are measured.
constexpr int inkLevel = 96;
// More pieces than a picture of a few paragraphs has: a photo or a page, not read.
constexpr size_t maximumComponents = 6000;
constexpr size_t maximumLines = 40;
// A Chinese character Tesseract reads with less confidence than this (of 100) is not taken as
// evidence that the picture holds Chinese.
constexpr float chineseConfidence = 80;
// Of the symbols the Chinese model reads on the widest lines, at least this share are characters
// in a Chinese paragraph.
constexpr double chineseShare = 0.3;
// A cell shaped like a Chinese character is text when Tesseract reads a character with at least
// this confidence starting within startSlack em of the cell's left edge.
constexpr float cellConfidence = 90;
constexpr double startSlack = 0.5;
// A mark Tesseract reads as a Chinese mark is at most this tall and wide (in em).
constexpr double markHeight = 0.6;
constexpr double markWidth = 0.4;
// The character 一: a flat stroke about an em wide.
constexpr double oneHeight = 0.15;
constexpr double oneWidth = 0.7;
// A character reaches this high above the baseline (in em); capitals and letters with a
// descender do not.
constexpr double glyphReach = 0.75;
// Gap (in em) within which a character's narrow left piece joins its tall part.
constexpr double leftPieceGap = 0.12;
// Pieces of ink whose columns overlap by this share of the narrower are one blob.
constexpr double blobOverlap = 0.5;
// A Chinese character's cell: about one em square. Pieces of ink closer than cellGap em are one
// cell while it stays within cellWidth em.
constexpr double cellWidth = 1.08;
constexpr double cellGap = 0.35;
// A cell this wide and tall (in em) is a character; smaller cells at the baseline followed by a
// space are punctuation.
constexpr double glyphShare = 0.6;
constexpr double glyphTallest = 1.2;
constexpr double punctuationHeight = 0.45;
constexpr double punctuationSpace = 0.3;
// An English word counts as words when Tesseract is this sure of it.
constexpr float wordConfidence = 60;
// Fewer Chinese characters, or English letters, of text than these: the picture is not a paragraph
// (a formula, or nothing). Tesseract finds up to five characters or six letters in some long
// formulas; a line of a paragraph has more.
constexpr int minimumCharacters = 6;
constexpr int minimumLetters = 8;
// A paragraph's text takes at least this share of the components of ink on its lines (measured:
// 0.36-0.9 on paragraphs, at most 0.26 on formulas with as many letters found).
constexpr double paragraphInkShare = 0.45;
// Margin around a line given to Tesseract, in pixels of the ink map: it reads poorly up to the edge.
constexpr int lineMargin = 2;
// Tesseract reads small print poorly: a page whose lines are shorter than this (in pixels) is
// enlarged for it, by at most maximumTextScale.
constexpr double textLineHeight = 40;
constexpr double maximumTextScale = 3;
// A full stop or comma is at most this share of its line's height, tall or wide.
constexpr double markShare = 0.3;
// Margin around a cropped formula, in pixels of the ink map.
constexpr int cropMargin = 6;
// Words that are formulas when they stand alone (function names) rather than prose.
const QSet<QString> mathWords{QStringLiteral("sin"), QStringLiteral("cos"), QStringLiteral("tan"),
                              QStringLiteral("cot"), QStringLiteral("log"), QStringLiteral("ln"),
                              QStringLiteral("lg"),  QStringLiteral("lim"), QStringLiteral("max"),
                              QStringLiteral("min"), QStringLiteral("exp"), QStringLiteral("det")};

// Characters drawn like a formula's symbols (十 and +, 一 and a minus): not evidence of text.
const QString mathLike = QStringLiteral("十一二三口人八了刀力工土干千卜丁亠冂凵匕厂乂");

// English words of one or two letters; other short runs of letters are formulas' variables.
const QSet<QString> shortWords{
    QStringLiteral("a"),  QStringLiteral("i"),  QStringLiteral("am"), QStringLiteral("an"),
    QStringLiteral("as"), QStringLiteral("at"), QStringLiteral("be"), QStringLiteral("by"),
    QStringLiteral("do"), QStringLiteral("go"), QStringLiteral("he"), QStringLiteral("if"),
    QStringLiteral("in"), QStringLiteral("is"), QStringLiteral("it"), QStringLiteral("me"),
    QStringLiteral("my"), QStringLiteral("no"), QStringLiteral("of"), QStringLiteral("on"),
    QStringLiteral("or"), QStringLiteral("so"), QStringLiteral("to"), QStringLiteral("up"),
    QStringLiteral("us"), QStringLiteral("we")};
// A function name glued to its argument (sinx, logn).
const QRegularExpression glued(QStringLiteral("^(sin|cos|tan|cot|log|ln|lg|exp)[a-z]$"));

// A number or a part's label among English words: 12, (1).
const QRegularExpression numberWord(QStringLiteral("^[0-9]+$|^\\([0-9]+\\)$"));

const QString chineseMarks = QStringLiteral("，。：；、！？");

// Chinese print's marks as the Chinese model may read them: the Latin colon, semicolon and comma.
QString asChinese(const QString &symbol)
{
    static const QString latin = QStringLiteral(":;,");
    static const QString chinese = QStringLiteral("：；，");
    const int at = symbol.size() == 1 ? latin.indexOf(symbol.front()) : -1;
    return at < 0 ? symbol : QString(chinese[at]);
}

// Digits and brackets of an exercise's or a part's number: brackets in Chinese print are full-width.
const QString numberingMarks = QStringLiteral("()（）");

QString asFullWidth(QString symbol)
{
    symbol.replace(QLatin1Char('('), QChar(0xff08));
    symbol.replace(QLatin1Char(')'), QChar(0xff09));
    return symbol;
}

bool isChinese(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 0x3400 && u <= 0x9fff) || (u >= 0x3000 && u <= 0x303f) || (u >= 0xff00 && u <= 0xffef);
}

// A Chinese character read with this confidence, and not one drawn like a formula's symbol.
bool isCharacter(const TextPiece &piece, float confidence)
{
    return piece.confidence >= confidence && !piece.text.isEmpty() &&
           std::all_of(piece.text.begin(), piece.text.end(),
                       [](QChar c) { return isChinese(c) && !mathLike.contains(c); });
}

int countChinese(const QString &text)
{
    return int(std::count_if(text.begin(), text.end(), isChinese));
}

struct Cell
{
    cv::Rect box;
    std::vector<size_t> components;
    bool text = false;
    bool numbering = false; // digits or brackets read as text
};

cv::Rect unionOf(const std::vector<size_t> &components, const std::vector<InkComponent> &all)
{
    cv::Rect box;
    for (size_t c : components)
        box = box.area() ? (box | all[c].box) : all[c].box;
    return box;
}

} // namespace

ParagraphReader::ParagraphReader(std::shared_ptr<const RecognitionEngine> formulas,
                                 std::unique_ptr<TextReader> text)
    : m_formulas(std::move(formulas)), m_text(std::move(text))
{}

ParagraphReader::~ParagraphReader() = default;

std::unique_ptr<ParagraphReader> ParagraphReader::load(std::shared_ptr<const RecognitionEngine> formulas,
                                                       const QString &dataFolder, QString *error)
{
    std::unique_ptr<TextReader> text = TextReader::load(dataFolder, error);
    if (!text || !formulas)
        return nullptr;
    return std::unique_ptr<ParagraphReader>(new ParagraphReader(std::move(formulas), std::move(text)));
}

namespace {

// One reading: the ink, its components and what has been read of it.
class Reading
{
public:
    Reading(const QImage &picture, const InkMap &ink, const TextReader &text,
            const RecognitionEngine &formulas)
        : ink(ink), components(ink.components()), text(text), formulas(formulas)
    {
        cv::bitwise_not(ink.ink(), gray);
        // Tesseract reads the picture at its own size, dark on light: it reads print better than the
        // enlarged ink.
        // Transparency is laid over white first, as the ink map does.
        QImage flat(picture.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, picture);
        const QImage levels = flat.convertToFormat(QImage::Format_Grayscale8);
        page.create(levels.height(), levels.width(), CV_8U);
        for (int y = 0; y < levels.height(); ++y)
            std::copy_n(levels.constScanLine(y), levels.width(), page.ptr<uchar>(y));
        cv::Mat sorted = page.reshape(1, 1).clone();
        std::nth_element(sorted.begin<uchar>(), sorted.begin<uchar>() + sorted.cols / 2, sorted.end<uchar>());
        if (sorted.at<uchar>(sorted.cols / 2) < 128)
            cv::bitwise_not(page, page);
        scale = double(gray.cols) / std::max(1, page.cols);
    }

    // Enlarges the page Tesseract reads so that its lines are about textLineHeight pixels tall.
    void sizeTextFor(const std::vector<LineBand> &lines);
    Script chooseScript(const std::vector<LineBand> &lines) const;
    ReadLine readChinese(const LineBand &line);
    ReadLine readEnglish(const LineBand &line);
    int textCharacters = 0;
    // Components of ink read as text, and all on the lines.
    size_t textParts = 0;
    size_t allParts = 0;
    // Only measures what is text: formulas are not read.
    bool measureOnly = false;

private:
    std::vector<size_t> componentsOf(const LineBand &line) const;
    std::vector<TextPiece> symbolsIn(const cv::Rect &area) const
    {
        return onPage(area, Script::Chinese, true);
    }
    std::vector<TextPiece> wordsIn(const cv::Rect &area) const
    {
        return onPage(area, Script::English, false);
    }
    // Tesseract's reading of an area of the ink map, in the ink map's pixels.
    std::vector<TextPiece> onPage(const cv::Rect &area, Script script, bool bySymbol) const
    {
        const auto toPage = [this](const cv::Rect &r) {
            return cv::Rect(int(r.x / scale), int(r.y / scale), int(std::ceil(r.width / scale)),
                            int(std::ceil(r.height / scale))) &
                   cv::Rect(0, 0, page.cols, page.rows);
        };
        const cv::Rect onPage = toPage(area);
        const auto key =
            std::make_tuple(onPage.x, onPage.y, onPage.width, onPage.height, int(script), bySymbol);
        const auto known = readings.find(key);
        if (known != readings.end())
            return known->second;
        std::vector<TextPiece> pieces =
            bySymbol ? text.symbols(page, onPage, script) : text.words(page, onPage, script);
        for (TextPiece &piece : pieces)
            piece.box = cv::Rect(int(piece.box.x * scale), int(piece.box.y * scale),
                                 int(piece.box.width * scale), int(piece.box.height * scale));
        readings.emplace(key, pieces);
        return pieces;
    }
    QString readFormula(const std::vector<size_t> &parts, const cv::Rect &line, bool *ok) const;
    QString punctuationOf(const std::vector<size_t> &parts, const cv::Rect &line) const;
    cv::Rect padded(const cv::Rect &box, int margin) const
    {
        return (box + cv::Size(2 * margin, 2 * margin) - cv::Point(margin, margin)) &
               cv::Rect(0, 0, gray.cols, gray.rows);
    }
    static void appendFormula(ReadLine &line, const QString &latex, bool spaceBefore)
    {
        line.pieces.push_back({LinePiece::Kind::Formula, latex, spaceBefore});
    }
    static void appendText(ReadLine &line, const QString &words, bool spaceBefore)
    {
        if (!line.pieces.empty() && line.pieces.back().kind == LinePiece::Kind::Text && !spaceBefore) {
            line.pieces.back().value += words;
            return;
        }
        line.pieces.push_back({LinePiece::Kind::Text, words, spaceBefore});
    }

    const InkMap &ink;
    const std::vector<InkComponent> &components;
    const TextReader &text;
    const RecognitionEngine &formulas;
    cv::Mat gray;
    cv::Mat page;
    double scale = 1;
    // What Tesseract read, by area: the measuring pass and the reading pass ask the same.
    mutable std::map<std::tuple<int, int, int, int, int, bool>, std::vector<TextPiece>> readings;
};

void Reading::sizeTextFor(const std::vector<LineBand> &lines)
{
    std::vector<int> heights;
    for (const LineBand &line : lines)
        heights.push_back(line.box.height);
    std::sort(heights.begin(), heights.end());
    const double onPage = heights[heights.size() / 2] / scale;
    const double factor = std::min(maximumTextScale, textLineHeight / std::max(1.0, onPage));
    if (factor <= 1.05)
        return;
    cv::resize(page, page, cv::Size(), factor, factor, cv::INTER_CUBIC);
    scale /= factor;
}

std::vector<size_t> Reading::componentsOf(const LineBand &line) const
{
    std::vector<size_t> inside;
    for (size_t c = 0; c < components.size(); ++c) {
        const cv::Rect &box = components[c].box;
        const int middle = box.y + box.height / 2;
        if (middle >= line.box.y && middle < line.box.br().y)
            inside.push_back(c);
    }
    std::sort(inside.begin(), inside.end(),
              [this](size_t a, size_t b) { return components[a].box.x < components[b].box.x; });
    return inside;
}

// Chinese when Tesseract's Chinese model reads characters with confidence on the widest lines.
Script Reading::chooseScript(const std::vector<LineBand> &lines) const
{
    std::vector<LineBand> widest = lines;
    std::sort(widest.begin(), widest.end(),
              [](const LineBand &a, const LineBand &b) { return a.box.width > b.box.width; });
    widest.resize(std::min<size_t>(widest.size(), 2));
    // Latin print read with the Chinese model yields a few characters too: Chinese needs them to be
    // a good share of what was read.
    int sure = 0;
    int read = 0;
    for (const LineBand &line : widest) {
        for (const TextPiece &piece : symbolsIn(padded(line.box, lineMargin))) {
            ++read;
            if (isCharacter(piece, chineseConfidence))
                ++sure;
        }
    }
    return sure >= 2 && sure >= chineseShare * read ? Script::Chinese : Script::English;
}

// The formula made of these components, read alone on a clean crop.
QString Reading::readFormula(const std::vector<size_t> &parts, const cv::Rect &line, bool *ok) const
{
    *ok = false;
    if (parts.empty() || measureOnly)
        return {};
    const cv::Rect box =
        padded(unionOf(parts, components) | cv::Rect(unionOf(parts, components).x, line.y, 1, 1), cropMargin);
    cv::Mat crop(box.size(), CV_8U, cv::Scalar(0));
    for (size_t c : parts) {
        const InkComponent &component = components[c];
        cv::Mat target = crop(component.box - box.tl());
        ink.isolatedInk(component).copyTo(target, ink.mask(component));
    }
    cv::bitwise_not(crop, crop);
    QImage picture(crop.cols, crop.rows, QImage::Format_Grayscale8);
    for (int y = 0; y < crop.rows; ++y)
        std::copy_n(crop.ptr<uchar>(y), crop.cols, picture.scanLine(y));
    const Recognition read = formulas.recognize(RecognitionInput{{}, picture});
    if (read.outcome != Recognition::Outcome::Formula || read.latex.trimmed().isEmpty())
        return {};
    *ok = true;
    return read.latex.trimmed();
}

// "." or "," when the parts are one small mark in the lower half of the line; empty otherwise.
QString Reading::punctuationOf(const std::vector<size_t> &parts, const cv::Rect &line) const
{
    if (parts.size() != 1)
        return {};
    const cv::Rect &box = components[parts.front()].box;
    const double height = line.height;
    if (box.height > markShare * height || box.width > markShare * height || box.y < line.y + 0.45 * height)
        return {};
    return box.height > 1.6 * box.width ? QStringLiteral(",") : QStringLiteral(".");
}

ReadLine Reading::readChinese(const LineBand &line)
{
    ReadLine result;
    const std::vector<size_t> inside = componentsOf(line);
    if (inside.empty())
        return result;
    // An indented line in which Tesseract finds no Chinese is a display formula.
    if (line.indented) {
        int sure = 0;
        for (const TextPiece &piece : symbolsIn(padded(line.box, lineMargin)))
            sure += piece.confidence >= chineseConfidence && countChinese(piece.text) == piece.text.size();
        if (sure < 2) {
            bool ok = false;
            const QString latex = readFormula(inside, line.box, &ok);
            if (ok)
                appendFormula(result, latex, false);
            return result;
        }
    }
    // Ink side by side in columns of its own: blobs.
    std::vector<Cell> blobs;
    for (size_t c : inside) {
        const cv::Rect &box = components[c].box;
        // Ink over or under other ink is one blob with it; an italic letter's slant touching the
        // column of the character before it is not.
        const int overlap = blobs.empty() ? 0 : blobs.back().box.br().x - box.x;
        if (!blobs.empty() && overlap > 0 &&
            (overlap >= blobOverlap * std::min(box.width, blobs.back().box.width) ||
             box.br().x <= blobs.back().box.br().x)) {
            blobs.back().box |= box;
            blobs.back().components.push_back(c);
        } else {
            blobs.push_back({box, {c}, false});
        }
    }
    // The em: the height most characters have.
    std::vector<int> heights;
    for (const Cell &blob : blobs)
        if (blob.box.height >= line.box.height / 2)
            heights.push_back(blob.box.height);
    std::sort(heights.begin(), heights.end());
    const double em = heights.empty() ? line.box.height : std::max(1, heights[heights.size() / 2]);
    int baseline = 0;
    {
        std::vector<int> bottoms;
        for (const Cell &blob : blobs)
            if (blob.box.height >= glyphShare * em)
                bottoms.push_back(blob.box.br().y);
        std::sort(bottoms.begin(), bottoms.end());
        baseline = bottoms.empty() ? line.box.br().y : bottoms[bottoms.size() / 2];
    }
    // Blobs into cells of about an em.
    std::vector<Cell> cells;
    for (const Cell &blob : blobs) {
        if (!cells.empty()) {
            Cell &last = cells.back();
            const cv::Rect joined = last.box | blob.box;
            // Only a character's tall part takes in the pieces beside it: a letter or a script
            // followed by a character stays apart from it.
            // A mark at the baseline (，。) after a formula's last symbol is a cell of its own.
            const bool tall = last.box.height >= glyphShare * em;
            const bool mark =
                blob.box.height <= punctuationHeight * em && std::abs(blob.box.br().y - baseline) <= 0.2 * em;
            // A character's narrow left piece (的, 约) joins the tall part right after it.
            const bool leftPiece = blob.box.height >= glyphShare * em && joined.width <= em &&
                                   blob.box.x - last.box.br().x <= leftPieceGap * em;
            if ((tall || leftPiece) && !mark && joined.width <= cellWidth * em &&
                blob.box.x - last.box.br().x <= cellGap * em) {
                last.box = joined;
                last.components.insert(last.components.end(), blob.components.begin(), blob.components.end());
                continue;
            }
        }
        cells.push_back(blob);
    }
    // Tesseract's boxes of Chinese characters are rough, but their left edges fall near the cell's:
    // a cell shaped like a character is one only when Tesseract reads a character there.
    // A cell shaped like a character where Tesseract reads something else (a letter, a digit, an
    // operator) is not one either.
    std::vector<int> characterStarts;
    std::vector<int> otherStarts;
    std::vector<int> markStarts;
    std::vector<int> oneStarts;
    const std::vector<TextPiece> lineSymbols = symbolsIn(padded(line.box, lineMargin));
    for (const TextPiece &piece : lineSymbols) {
        if (isCharacter(piece, cellConfidence))
            characterStarts.push_back(piece.box.x);
        else if (!isCharacter(piece, 0))
            otherStarts.push_back(piece.box.x);
        if (piece.text == QStringLiteral("一"))
            oneStarts.push_back(piece.box.x);
        if (piece.text.size() == 1 && chineseMarks.contains(asChinese(piece.text)))
            markStarts.push_back(piece.box.x);
    }
    const auto readAsOne = [&oneStarts, em](const cv::Rect &cell) {
        return std::any_of(oneStarts.begin(), oneStarts.end(),
                           [&cell, em](int start) { return std::abs(start - cell.x) <= startSlack * em; });
    };
    const auto readAsMark = [&markStarts, em](const cv::Rect &cell) {
        return std::any_of(markStarts.begin(), markStarts.end(),
                           [&cell, em](int start) { return std::abs(start - cell.x) <= startSlack * em; });
    };
    const auto readAsOther = [&otherStarts, em](const cv::Rect &cell) {
        return std::any_of(otherStarts.begin(), otherStarts.end(), [&cell, em](int start) {
            return start >= cell.x && start <= cell.br().x - startSlack * em / 2;
        });
    };
    const auto readAsCharacter = [&characterStarts, em](const cv::Rect &cell) {
        return std::any_of(characterStarts.begin(), characterStarts.end(), [&cell, em](int start) {
            return start >= cell.x - startSlack * em && start <= cell.x + startSlack * em;
        });
    };
    const auto shapedLikeCharacter = [em, baseline](const cv::Rect &box) {
        return box.width >= glyphShare * em && box.height >= glyphShare * em &&
               box.height <= glyphTallest * em && box.br().y <= baseline + 0.15 * em &&
               box.y >= baseline - glyphTallest * em && box.y <= baseline - glyphReach * em;
    };
    for (size_t i = 0; i < cells.size(); ++i) {
        Cell &cell = cells[i];
        const bool glyph = shapedLikeCharacter(cell.box);
        const int space = i + 1 < cells.size() ? cells[i + 1].box.x - cell.box.br().x : int(em);
        // A mark at the baseline followed by a space, or one Tesseract reads as a Chinese mark (a
        // colon's two dots are taller than a comma).
        const bool low = std::abs(cell.box.br().y - baseline) <= 0.2 * em;
        const bool punctuation =
            low && ((cell.box.height <= punctuationHeight * em && space >= punctuationSpace * em) ||
                    (cell.box.height <= markHeight * em && cell.box.width <= markWidth * em &&
                     readAsMark(cell.box)));
        // 一 between characters is the character, not a minus.
        const bool one = cell.box.height <= oneHeight * em && cell.box.width >= oneWidth * em &&
                         readAsOne(cell.box) && i > 0 && cells[i - 1].text && i + 1 < cells.size() &&
                         shapedLikeCharacter(cells[i + 1].box);
        cell.text =
            (glyph && (readAsCharacter(cell.box) || !readAsOther(cell.box))) || (punctuation && i > 0) || one;
    }
    // The line's Chinese characters that start within a run of cells: Tesseract reads a whole line
    // far better than a piece of it.
    const auto inNumbering = [&cells, em](const TextPiece &piece) {
        return std::any_of(cells.begin(), cells.end(), [&piece, em](const Cell &cell) {
            return cell.numbering && piece.box.x >= cell.box.x - startSlack * em / 2 &&
                   piece.box.x < cell.box.br().x;
        });
    };
    const auto wordsOf = [&lineSymbols, &inNumbering, em](const cv::Rect &box) {
        QString words;
        for (const TextPiece &piece : lineSymbols) {
            const QString symbol = asChinese(piece.text);
            // A mark's box may start at its ink's right edge: it is the run's up to that edge.
            const bool mark = symbol.size() == 1 && chineseMarks.contains(symbol);
            if (!(piece.box.x >= box.x - startSlack * em / 2 &&
                  piece.box.x < box.br().x - (mark ? 0 : std::min(startSlack * em / 2, box.width / 2.0))))
                continue;
            if (countChinese(symbol) == symbol.size())
                words += symbol;
            else if (inNumbering(piece))
                words += asFullWidth(symbol);
        }
        return words;
    };
    const auto runEnd = [&cells](size_t i) {
        size_t end = i;
        while (end < cells.size() && cells[end].text == cells[i].text)
            ++end;
        return end;
    };
    const auto runBox = [&cells](size_t i, size_t end) {
        cv::Rect box = cells[i].box;
        for (size_t c = i; c < end; ++c)
            box |= cells[c].box;
        return box;
    };
    // A run of cells in which Tesseract reads no character is formula after all (a + read as 十).
    for (size_t i = 0; i < cells.size();) {
        const size_t end = runEnd(i);
        if (cells[i].text && wordsOf(runBox(i, end)).isEmpty())
            for (size_t c = i; c < end; ++c)
                cells[c].text = false;
        i = end;
    }
    // A run Tesseract reads as digits and brackets only, standing on the baseline at about a
    // digit's height (no scripts, no fraction, no letters or operators), is text: an exercise's
    // number (例12) or a part's label (（1）).
    const auto startsIn = [em](const TextPiece &piece, const cv::Rect &box) {
        return piece.box.x >= box.x - startSlack * em / 2 &&
               piece.box.x < box.br().x - std::min(startSlack * em / 2, box.width / 2.0);
    };
    const auto isNumbering = [&](size_t i, size_t end) {
        const cv::Rect box = runBox(i, end);
        QString read;
        for (const TextPiece &piece : lineSymbols)
            if (startsIn(piece, box))
                read += piece.text;
        const bool plain = !read.isEmpty() && std::all_of(read.begin(), read.end(), [](QChar c) {
            return c.isDigit() || numberingMarks.contains(c);
        });
        return plain &&
               std::all_of(cells.begin() + long(i), cells.begin() + long(end), [&](const Cell &cell) {
                   return cell.box.height <= glyphTallest * em &&
                          cell.box.y >= baseline - glyphTallest * em &&
                          std::abs(cell.box.br().y - baseline) <= 0.25 * em;
               });
    };
    for (size_t i = 0; i < cells.size();) {
        const size_t end = runEnd(i);
        if (!cells[i].text && isNumbering(i, end))
            for (size_t c = i; c < end; ++c)
                cells[c].text = cells[c].numbering = true;
        i = end;
    }
    // Runs of character cells are read by Tesseract, runs of other cells by the formula engine.
    for (size_t i = 0; i < cells.size();) {
        const size_t end = runEnd(i);
        std::vector<size_t> parts;
        const cv::Rect box = runBox(i, end);
        for (size_t c = i; c < end; ++c)
            parts.insert(parts.end(), cells[c].components.begin(), cells[c].components.end());
        allParts += parts.size();
        if (cells[i].text) {
            textParts += parts.size();
            const QString words = wordsOf(box);
            textCharacters += int(std::count_if(
                words.begin(), words.end(), [](QChar c) { return isChinese(c) && !mathLike.contains(c); }));
            appendText(result, words, false);
        } else {
            bool ok = false;
            const QString latex = readFormula(parts, line.box, &ok);
            if (ok) {
                appendFormula(result, latex, false);
            } else if (!measureOnly) {
                QString words;
                for (const TextPiece &piece : symbolsIn(padded(box, 2)))
                    words += piece.text;
                appendText(result, words, false);
            }
        }
        i = end;
    }
    return result;
}

ReadLine Reading::readEnglish(const LineBand &line)
{
    ReadLine result;
    const std::vector<size_t> inside = componentsOf(line);
    if (inside.empty())
        return result;
    allParts += inside.size();
    // Words Tesseract is sure of are words; everything else on the line is formula material.
    struct Item
    {
        QString words;
        cv::Rect box;
        std::vector<size_t> parts;
        bool text = false;
    };
    std::vector<Item> items;
    const std::vector<TextPiece> words = wordsIn(padded(line.box, lineMargin));
    const auto split = [](const QString &word, QString *trailing) {
        QString core = word;
        while (!core.isEmpty() && QStringLiteral(",.;:").contains(core.back())) {
            trailing->prepend(core.back());
            core.chop(1);
        }
        return core;
    };
    const auto isProse = [](const TextPiece &word, const QString &core) {
        bool letters = !core.isEmpty();
        for (QChar c : core)
            letters = letters && ((c.isLetter() && c.unicode() < 0x250) || c == QLatin1Char('\'') ||
                                  c == QLatin1Char('-'));
        // Letters side by side in a formula (mc, kx, sinx) read as a word: short words count as
        // words only when English has them.
        const bool known =
            core.size() > 2 ? !glued.match(core).hasMatch() : shortWords.contains(core.toLower());
        return letters && word.confidence >= wordConfidence && known && !mathWords.contains(core.toLower());
    };
    for (size_t w = 0; w < words.size(); ++w) {
        const TextPiece &word = words[w];
        QString trailing;
        const QString core = split(word.text, &trailing);
        bool prose = isProse(word, core);
        // A lone "a" or "A" is the article only before a word (not before a mark or a formula):
        // otherwise it is a variable, or a Greek capital read as a letter.
        if (prose && core.size() == 1) {
            QString after;
            prose = trailing.isEmpty() && w + 1 < words.size() &&
                    isProse(words[w + 1], split(words[w + 1].text, &after)) &&
                    split(words[w + 1].text, &after).size() >= 2;
        }
        // A number after a capitalised word (Theorem 12, Problem 2.) or a part's label before a
        // word ((1) Find) is text: a formula's number has operators, letters or scripts beside it.
        if (!prose && numberWord.match(core).hasMatch() && word.confidence >= wordConfidence) {
            QString ignored;
            const QString before = w > 0 ? split(words[w - 1].text, &ignored) : QString();
            const bool afterWord = before.size() >= 2 && before.front().isUpper() && ignored.isEmpty() &&
                                   isProse(words[w - 1], before);
            const bool label = core.startsWith(QLatin1Char('(')) && core.endsWith(QLatin1Char(')')) &&
                               w + 1 < words.size() &&
                               isProse(words[w + 1], split(words[w + 1].text, &ignored));
            prose = afterWord || label;
        }
        const bool punctuationOnly = core.isEmpty() && !trailing.isEmpty();
        if (prose || punctuationOnly)
            items.push_back({word.text, word.box, {}, true});
        else if (!trailing.isEmpty())
            items.push_back({trailing, cv::Rect(word.box.br().x, word.box.y, 0, word.box.height), {}, true});
    }
    // Ink inside a word's box is that word's; the rest falls between words.
    std::vector<size_t> loose;
    for (size_t c : inside) {
        const cv::Rect &box = components[c].box;
        const cv::Point middle(box.x + box.width / 2, box.y + box.height / 2);
        bool owned = false;
        for (Item &item : items) {
            if (item.box.width > 0 && middle.x >= item.box.x && middle.x < item.box.br().x) {
                item.parts.push_back(c);
                owned = true;
                break;
            }
        }
        if (!owned)
            loose.push_back(c);
    }
    // A formula's trailing punctuation was read with it: give the word the last small marks.
    const double lineHeight = line.box.height;
    for (Item &item : items) {
        if (item.box.width > 0 || loose.empty())
            continue;
        const int marks = item.words.size() == 1 && QStringLiteral(";:").contains(item.words) ? 2 : 1;
        for (int m = 0; m < marks; ++m) {
            auto last = std::max_element(loose.begin(), loose.end(), [this, &item](size_t a, size_t b) {
                const auto distance = [this, &item](size_t c) {
                    return -std::abs(components[c].box.br().x - item.box.x);
                };
                return distance(a) < distance(b);
            });
            // A comma or stop sits low; a script beside it (read as one) does not.
            if (last == loose.end() || components[*last].box.height > 0.4 * lineHeight ||
                components[*last].box.y < line.box.y + 0.45 * lineHeight)
                break;
            item.box = item.box.width > 0 ? (item.box | components[*last].box) : components[*last].box;
            item.parts.push_back(*last);
            loose.erase(last);
        }
        if (item.box.width == 0)
            item.box.width = 1;
    }
    // Loose ink between the same two words is one formula.
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.box.x < b.box.x; });
    std::map<size_t, Item> between; // by the index of the word after the formula
    for (size_t c : loose) {
        const cv::Rect &box = components[c].box;
        const int middle = box.x + box.width / 2;
        const auto next = std::find_if(items.begin(), items.end(),
                                       [middle](const Item &item) { return item.box.x > middle; });
        between[size_t(next - items.begin())].parts.push_back(c);
    }
    std::vector<Item> all;
    for (auto &[slot, formula] : between) {
        formula.box = unionOf(formula.parts, components);
        all.push_back(formula);
    }
    for (Item &item : items)
        all.push_back(item);
    std::sort(all.begin(), all.end(), [](const Item &a, const Item &b) { return a.box.x < b.box.x; });
    // Spaces are where the gap between neighbours is wider than the gaps inside words.
    const double space = 0.15 * lineHeight;
    int previousRight = -1;
    for (const Item &item : all) {
        const bool spaced = previousRight >= 0 && item.box.x - previousRight > space;
        const int right = item.parts.empty() ? item.box.br().x : unionOf(item.parts, components).br().x;
        previousRight = std::max(previousRight, right);
        if (item.text) {
            // A mark follows what it ends without a space.
            const bool mark = item.words.size() <= 2 && !item.words.isEmpty() &&
                              std::all_of(item.words.begin(), item.words.end(),
                                          [](QChar c) { return QStringLiteral(",.;:").contains(c); });
            appendText(result, item.words, spaced && !mark);
            textParts += item.parts.size();
            textCharacters +=
                std::count_if(item.words.begin(), item.words.end(), [](QChar c) { return c.isLetter(); });
            continue;
        }
        // A lone dot or comma at the baseline right after words is their punctuation, not a
        // formula's dot: Tesseract read it with the word (its box stops short of it) or left it out.
        const QString mark = punctuationOf(item.parts, line.box);
        if (!mark.isEmpty() && !result.pieces.empty() && result.pieces.back().kind == LinePiece::Kind::Text) {
            if (!result.pieces.back().value.endsWith(mark))
                appendText(result, mark, false);
            continue;
        }
        bool ok = false;
        const QString latex = readFormula(item.parts, line.box, &ok);
        if (ok)
            appendFormula(result, latex, spaced);
    }
    return result;
}

} // namespace

Recognition ParagraphReader::recognize(const RecognitionInput &input) const
{
    QImage picture = input.picture;
    if (picture.isNull() && !picture.loadFromData(input.png, "PNG"))
        return Recognition::refused(Recognition::Outcome::NotAPicture);
    const InkMap ink(picture);
    if (!ink.hasInk() || ink.components().size() > maximumComponents)
        return Recognition::refused(Recognition::Outcome::NothingFound);
    Reading reading(picture, ink, *m_text, *m_formulas);
    cv::Mat binary;
    cv::threshold(ink.ink(), binary, inkLevel - 1, 255, cv::THRESH_BINARY);
    const std::vector<LineBand> lines = findLines(binary);
    if (lines.empty() || lines.size() > maximumLines)
        return Recognition::refused(Recognition::Outcome::NothingFound);
    reading.sizeTextFor(lines);
    const Script script = reading.chooseScript(lines);
    // First only what is text, without reading a formula: a picture whose ink is mostly not text is
    // a formula (words Tesseract finds among a formula's symbols are few and small).
    reading.measureOnly = true;
    for (const LineBand &band : lines)
        script == Script::Chinese ? reading.readChinese(band) : reading.readEnglish(band);
    if (reading.textCharacters < (script == Script::Chinese ? minimumCharacters : minimumLetters) ||
        double(reading.textParts) < paragraphInkShare * double(reading.allParts))
        return Recognition::refused(Recognition::Outcome::NothingFound);
    reading.measureOnly = false;
    reading.textCharacters = 0;
    std::vector<ReadLine> read;
    for (const LineBand &band : lines) {
        const int before = reading.textCharacters;
        ReadLine line = script == Script::Chinese ? reading.readChinese(band) : reading.readEnglish(band);
        // A line with no words is a display formula when it is one formula alone.
        if (reading.textCharacters == before && line.pieces.size() == 1 &&
            line.pieces.front().kind == LinePiece::Kind::Formula)
            line.display = true;
        read.push_back(std::move(line));
    }
    const bool spaced = script == Script::English;
    Recognition result = Recognition::formula(paragraphLatex(read, spaced));
    result.text = paragraphMarkdown(read, spaced);
    result.path = QStringLiteral("paragraph");
    return result;
}
