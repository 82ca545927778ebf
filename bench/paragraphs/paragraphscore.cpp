/*
 * Scores one Markdown answer against another by cutting both into text, formulas and paragraph
 * breaks. split walks the string once and hands each stretch of plain text to addText, which cuts
 * it at blank lines; textOutsideFormulas, formulas and canonical all start from its pieces.
 * canonical then normalises text and formulas and drops breaks that carry no information, so that
 * two results can be compared with ==. The functions share no state: editDistance and
 * formulasFound work on strings and lists the caller has already extracted.
 */
#include "paragraphscore.h"

#include "latexnormalizer.h"

#include <QMap>

#include <algorithm>
#include <vector>

namespace ParagraphScore {

namespace {

// CJK punctuation, ideographs and full-width forms: text set without spaces between words.
bool isWide(uint c)
{
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FFFF);
}

// from must be the index of a newline. *end is written only on success and is then the index of
// the second newline: for "\n \t\n" with from 0 it becomes 3.
bool isBlankLine(const QString &text, int from, int *end)
{
    // A newline, then only spaces or tabs, then another newline.
    int i = from + 1;
    while (i < text.size() &&
           (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t') || text[i] == QLatin1Char('\r')))
        ++i;
    if (i < text.size() && text[i] == QLatin1Char('\n')) {
        *end = i;
        return true;
    }
    return false;
}

// Appends text to the pieces, cutting it at blank lines.
void addText(QVector<Piece> &pieces, const QString &text)
{
    QString current;
    for (int i = 0; i < text.size(); ++i) {
        int end = i;
        if (text[i] == QLatin1Char('\n') && isBlankLine(text, i, &end)) {
            // Takes in all white space after the blank line, so several blank lines give one Break
            // and the next paragraph starts without indentation: "a\n\n\n  b" becomes a, Break, b.
            while (end + 1 < text.size() && text[end + 1].isSpace())
                ++end;
            if (!current.isEmpty())
                pieces.append({Piece::Kind::Text, current});
            current.clear();
            pieces.append({Piece::Kind::Break, QString()});
            i = end;
            continue;
        }
        current += text[i];
    }
    if (!current.isEmpty())
        pieces.append({Piece::Kind::Text, current});
}

} // namespace

QVector<Piece> split(const QString &markdown)
{
    QVector<Piece> pieces;
    QString text;
    int i = 0;
    while (i < markdown.size()) {
        const QChar c = markdown[i];
        if (c == QLatin1Char('\\') && i + 1 < markdown.size() && markdown[i + 1] == QLatin1Char('$')) {
            text += QLatin1Char('$');
            i += 2;
            continue;
        }
        if (c != QLatin1Char('$')) {
            text += c;
            ++i;
            continue;
        }
        const bool display = markdown.midRef(i, 2) == QLatin1String("$$");
        const int open = display ? 2 : 1;
        int close = i + open;
        // The closing mark: "$$" for a display formula, a lone "$" (not escaped) for an inline one.
        while (close < markdown.size()) {
            // A backslash hides the character after it, so the "\$" in "$a\$b$" does not close the
            // formula. The jump of two can pass the end of the string, which then counts as never
            // closed.
            if (markdown[close] == QLatin1Char('\\')) {
                close += 2;
                continue;
            }
            if (markdown[close] == QLatin1Char('$') &&
                (display ? markdown.midRef(close, 2) == QLatin1String("$$") : true))
                break;
            ++close;
        }
        if (close >= markdown.size()) { // never closed: the rest is text
            text += markdown.mid(i);
            break;
        }
        // The text gathered so far goes out before the formula, which keeps the pieces in reading
        // order.
        addText(pieces, text);
        text.clear();
        pieces.append({display ? Piece::Kind::Display : Piece::Kind::Inline,
                       markdown.mid(i + open, close - i - open).trimmed()});
        i = close + open;
    }
    addText(pieces, text);
    return pieces;
}

QString normalizeSpace(const QString &text)
{
    const QVector<uint> in = text.toUcs4();
    QVector<uint> out;
    bool pendingSpace = false;
    for (const uint c : in) {
        if (QChar::isSpace(c)) {
            // White space is only remembered here and written once another character follows. That
            // trims the end, and the test on out trims the start; it also means out.back() below
            // always has a character to look at.
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace && !isWide(out.back()) && !isWide(c))
            out.append(' ');
        pendingSpace = false;
        out.append(c);
    }
    return QString::fromUcs4(out.constData(), out.size());
}

QString textOutsideFormulas(const QString &markdown)
{
    QString text;
    // A formula or break leaves a space behind, so the words on its two sides do not run together.
    for (const Piece &piece : split(markdown))
        text += piece.kind == Piece::Kind::Text ? piece.value : QStringLiteral(" ");
    return normalizeSpace(text);
}

QStringList formulas(const QString &markdown)
{
    QStringList found;
    for (const Piece &piece : split(markdown)) {
        if (piece.kind == Piece::Kind::Inline || piece.kind == Piece::Kind::Display)
            found << piece.value;
    }
    return found;
}

int editDistance(const QString &a, const QString &b)
{
    const QVector<uint> x = a.toUcs4();
    const QVector<uint> y = b.toUcs4();
    // One row of the distance table is enough: row[j] holds the distance from the characters of x
    // read so far to the first j of y. Turning "ab" into "b" takes the row from 0,1 to 1,1 and
    // then 2,1, so the distance is 1.
    std::vector<int> row(size_t(y.size()) + 1);
    for (int j = 0; j <= y.size(); ++j)
        row[size_t(j)] = j;
    for (int i = 1; i <= x.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= y.size(); ++j) {
            // The old row[j] must be saved before it is overwritten, since it is the diagonal of
            // the next column.
            const int above = row[size_t(j)];
            row[size_t(j)] =
                std::min({above + 1, row[size_t(j - 1)] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[size_t(y.size())];
}

int formulasFound(const QStringList &expected, const QStringList &found)
{
    // Counts copies of each normalised formula, so a formula expected twice but found once scores
    // 1.
    QMap<QString, int> available;
    for (const QString &latex : found)
        ++available[LatexNormalizer::normalize(latex)];
    int matched = 0;
    for (const QString &latex : expected) {
        auto it = available.find(LatexNormalizer::normalize(latex));
        if (it != available.end() && it.value() > 0) {
            --it.value();
            ++matched;
        }
    }
    return matched;
}

QVector<Piece> canonical(const QString &markdown)
{
    QVector<Piece> out;
    const QVector<Piece> pieces = split(markdown);
    for (int k = 0; k < pieces.size(); ++k) {
        Piece piece = pieces[k];
        switch (piece.kind) {
        case Piece::Kind::Text: {
            QString text = normalizeSpace(piece.value);
            // This continue belongs to the for loop, so a piece of white space alone is left out
            // of the result.
            if (text.isEmpty())
                continue;
            // A space between a word and an inline formula counts; beside Chinese it does not.
            const QVector<uint> chars = text.toUcs4();
            // normalizeSpace has trimmed both ends, so the raw piece.value tells whether a space
            // stood there. "let $x$ be" keeps "let " and " be" around the formula.
            if (k > 0 && pieces[k - 1].kind == Piece::Kind::Inline && piece.value.front().isSpace() &&
                !isWide(chars.front()))
                text.prepend(QLatin1Char(' '));
            if (k + 1 < pieces.size() && pieces[k + 1].kind == Piece::Kind::Inline &&
                piece.value.back().isSpace() && !isWide(chars.back()))
                text.append(QLatin1Char(' '));
            piece.value = text;
            break;
        }
        case Piece::Kind::Inline:
        case Piece::Kind::Display:
            piece.value = LatexNormalizer::normalize(piece.value);
            break;
        case Piece::Kind::Break:
            break;
        }
        out.append(piece);
    }
    // Breaks at the ends, beside a display formula or doubled say nothing.
    QVector<Piece> kept;
    // The piece before is looked up in kept, where dropped breaks are already gone, and the piece
    // after in out.
    for (int k = 0; k < out.size(); ++k) {
        if (out[k].kind == Piece::Kind::Break) {
            const bool atEnd = kept.isEmpty() || k + 1 == out.size();
            const bool besideDisplay = (!kept.isEmpty() && kept.back().kind == Piece::Kind::Display) ||
                                       (k + 1 < out.size() && out[k + 1].kind == Piece::Kind::Display);
            const bool doubled = !kept.isEmpty() && kept.back().kind == Piece::Kind::Break;
            if (atEnd || besideDisplay || doubled)
                continue;
        }
        kept.append(out[k]);
    }
    return kept;
}

bool isChinese(const QString &text)
{
    for (const uint c : text.toUcs4()) {
        // Narrower than isWide: full-width punctuation alone does not make a text Chinese.
        if (c >= 0x4E00 && c <= 0x9FFF)
            return true;
    }
    return false;
}

} // namespace ParagraphScore
