/*
 * Finds the lines of a text picture and, separately, writes lines already read as Markdown or
 * LaTeX. Line finding cuts the picture into bands of inked rows, then joins bands in two passes:
 * thin ones to a neighbour, then indented ones to each other, with every threshold scaled by the
 * median band height. Both writers share one assembly routine and differ in how they escape text
 * and wrap display formulas.
 */
#include "paragraphlayout.h"

#include <QStringList>

#include <algorithm>
#include <functional>

namespace {

// Bands far thinner than a line (a fraction bar, a lone minus or limit) belong to the line next to
// them when the gap to it is small.
constexpr double thinShare = 0.35;
// With a median height of 40, a band under 14 pixels is thin and joins across a gap under 24.
constexpr double thinGap = 0.6;
// A line starting this many line heights right of the leftmost line is indented (display or a
// paragraph's first line); indented bands this close together are parts of one display formula.
constexpr double indentLines = 1.0;
// At the same height of 40, indented bands join across a gap under 32 pixels.
constexpr double displayGap = 0.8;

// A few thin bars hardly move the median, as they would an average. For an even count it takes the
// upper middle: 2, 30, 30, 32 gives index 2, so 30. The result is at least 1.
double medianHeight(const std::vector<LineBand> &bands)
{
    std::vector<int> heights;
    for (const LineBand &band : bands)
        heights.push_back(band.box.height);
    if (heights.empty())
        return 1;
    std::sort(heights.begin(), heights.end());
    return std::max(1, heights[heights.size() / 2]);
}

// Leaves the upper band's indented flag alone.
void mergeInto(LineBand &into, const LineBand &from)
{
    into.box |= from.box;
}

// Joins neighbours for which joins(upper, lower, gap) holds, repeatedly.
void mergeWhere(std::vector<LineBand> &bands,
                const std::function<bool(const LineBand &, const LineBand &)> &joins)
{
    for (size_t i = 0; i + 1 < bands.size();) {
        if (joins(bands[i], bands[i + 1])) {
            // The index does not advance after a join, so the grown band is tested again, first
            // against the band above it, if there is one. Every join removes a band, so the loop
            // ends.
            mergeInto(bands[i], bands[i + 1]);
            bands.erase(bands.begin() + long(i) + 1);
            if (i > 0)
                --i;
        } else {
            ++i;
        }
    }
}

// Counts the empty rows between two bands, since br().y is the first row below the box: rows 10 to
// 19 and a band starting at 25 give 5.
int gapBetween(const LineBand &upper, const LineBand &lower)
{
    return lower.box.y - upper.box.br().y;
}

} // namespace

std::vector<LineBand> findLines(const cv::Mat &binary)
{
    std::vector<LineBand> bands;
    int start = -1;
    int left = binary.cols, right = -1;
    // Runs one step past the last row. That step counts as blank and closes a band whose ink
    // touches the bottom edge.
    for (int y = 0; y <= binary.rows; ++y) {
        int first = -1, last = -1;
        if (y < binary.rows) {
            const uchar *row = binary.ptr<uchar>(y);
            for (int x = 0; x < binary.cols; ++x) {
                if (row[x]) {
                    if (first < 0)
                        first = x;
                    last = x;
                }
            }
        }
        if (first >= 0) {
            if (start < 0) {
                start = y;
                left = first;
                right = last;
            }
            left = std::min(left, first);
            right = std::max(right, last);
        } else if (start >= 0) {
            // The right column is inclusive but y is already the blank row: ink in columns 12 to
            // 40 and rows 5 to 9 gives width 29 and height 5.
            bands.push_back({cv::Rect(left, start, right - left + 1, y - start), false});
            start = -1;
        }
    }
    // A blank picture has no lines, and markIndents below needs a first band.
    if (bands.empty())
        return bands;
    // Measured once before any joining, so the thresholds stay put while bands grow.
    const double height = medianHeight(bands);
    // A 30-pixel numerator takes in its 2-pixel bar here. The joined band is no longer thin, so an
    // equally tall denominator is left for the indented pass below.
    mergeWhere(bands, [height](const LineBand &upper, const LineBand &lower) {
        const bool thin = upper.box.height < thinShare * height || lower.box.height < thinShare * height;
        return thin && gapBetween(upper, lower) < thinGap * height;
    });
    // The leftmost band sets the margin and so is never indented itself. With margin 20 and height
    // 40, a band must start beyond column 60.
    const auto markIndents = [&bands, height] {
        int margin = bands.front().box.x;
        for (const LineBand &band : bands)
            margin = std::min(margin, band.box.x);
        for (LineBand &band : bands)
            band.indented = band.box.x > margin + indentLines * height;
    };
    // Has to come before the next pass, which reads the flags.
    markIndents();
    mergeWhere(bands, [height](const LineBand &upper, const LineBand &lower) {
        return upper.indented && lower.indented && gapBetween(upper, lower) < displayGap * height;
    });
    markIndents();
    return bands;
}

namespace {

// Escapes in one pass, so an added backslash is not escaped again: a_b becomes a\_b.
QString markdownText(const QString &text)
{
    QString out;
    for (QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('$') || c == QLatin1Char('*') ||
            c == QLatin1Char('_') || c == QLatin1Char('`'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// Backslash, tilde and caret need named commands, because a backslash before them means a line
// break or an accent. The empty braces end the command name, so a letter after it is not taken as
// part of it: a\b becomes a\textbackslash{}b.
QString latexText(const QString &text)
{
    QString out;
    for (QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\textbackslash{}");
            break;
        case '~':
            out += QStringLiteral("\\textasciitilde{}");
            break;
        case '^':
            out += QStringLiteral("\\textasciicircum{}");
            break;
        case '#':
        case '$':
        case '%':
        case '&':
        case '_':
        case '{':
        case '}':
            out += QLatin1Char('\\');
            out += c;
            break;
        default:
            out += c;
        }
    }
    return out;
}

using PieceWriter = std::function<QString(const LinePiece &)>;

// Lines into paragraphs: blocks (text runs and display formulas) one per line, paragraphs apart by
// a blank line.
QString assemble(const std::vector<ReadLine> &lines, bool spaced, const PieceWriter &write,
                 const std::function<QString(const QString &)> &display)
{
    // Text gathers in running, moves to blocks when a display formula or a paragraph end
    // interrupts it, and blocks become one entry of paragraphs.
    QStringList paragraphs;
    QStringList blocks;
    QString running;
    // An empty run adds no block, so display formulas in a row get no blank lines between them.
    const auto endRun = [&] {
        if (!running.isEmpty())
            blocks << running;
        running.clear();
    };
    const auto endParagraph = [&] {
        endRun();
        if (!blocks.isEmpty())
            paragraphs << blocks.join(QLatin1Char('\n'));
        blocks.clear();
    };
    for (const ReadLine &line : lines) {
        // Skips the line entirely, its startsParagraph mark included, and guarantees the first
        // piece used for a display formula.
        if (line.pieces.empty())
            continue;
        // On the first line nothing is collected yet, so no empty paragraph appears.
        if (line.startsParagraph)
            endParagraph();
        if (line.display) {
            endRun();
            // Only the first piece is used. Text after it starts a new block in the same
            // paragraph.
            blocks << display(line.pieces.front().value);
            continue;
        }
        QString text;
        for (const LinePiece &piece : line.pieces) {
            // A space before a line's first piece is ignored, and unspaced text gets none even
            // where a piece asks for it.
            if (!text.isEmpty() && spaced && piece.spaceBefore)
                text += QLatin1Char(' ');
            text += write(piece);
        }
        if (!running.isEmpty() && spaced)
            running += QLatin1Char(' ');
        running += text;
    }
    // Flushes the last paragraph, which no later line would close.
    endParagraph();
    return paragraphs.join(QStringLiteral("\n\n"));
}

} // namespace

// Words are escaped but LaTeX goes in as it is: the word Let and a formula x with a space before
// it give Let $x$ when spaced.
QString paragraphMarkdown(const std::vector<ReadLine> &lines, bool spaced)
{
    return assemble(
        lines, spaced,
        [](const LinePiece &piece) {
            return piece.kind == LinePiece::Kind::Formula ? QLatin1Char('$') + piece.value + QLatin1Char('$')
                                                          : markdownText(piece.value);
        },
        [](const QString &latex) { return QStringLiteral("$$\n") + latex + QStringLiteral("\n$$"); });
}

// Escapes more than the Markdown form does: 5% becomes 5\% here and stays 5% there.
QString paragraphLatex(const std::vector<ReadLine> &lines, bool spaced)
{
    return assemble(
        lines, spaced,
        [](const LinePiece &piece) {
            return piece.kind == LinePiece::Kind::Formula ? QLatin1Char('$') + piece.value + QLatin1Char('$')
                                                          : latexText(piece.value);
        },
        [](const QString &latex) { return QStringLiteral("\\[\n") + latex + QStringLiteral("\n\\]"); });
}
