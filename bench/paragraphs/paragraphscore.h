#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// Scoring of a paragraph read into Markdown against the paragraph it should be: inline formulas
// "$...$", display formulas "$$...$$", paragraphs apart by a blank line.
namespace ParagraphScore {

struct Piece
{
    enum class Kind
    {
        Text,
        Inline,
        Display,
        Break // a blank line: the end of a paragraph
    };
    Kind kind;
    QString value;
    bool operator==(const Piece &other) const { return kind == other.kind && value == other.value; }
};

// The Markdown cut into text, formulas and paragraph breaks as written. "\$" in text is a dollar
// sign; a "$" or "$$" never closed is text.
QVector<Piece> split(const QString &markdown);

// Runs of white space become one space, and a space beside a Chinese character or a full-width
// punctuation mark goes (Chinese sets no spaces between words); the ends are trimmed.
QString normalizeSpace(const QString &text);

// The words outside the formulas, spaces normalised: what the character error rate is taken over.
QString textOutsideFormulas(const QString &markdown);

// The formulas, inline and display, in their order.
QStringList formulas(const QString &markdown);

// Levenshtein distance over Unicode characters (a Chinese character counts one).
int editDistance(const QString &a, const QString &b);

// How many of the expected formulas are among the found ones, each found formula matched at most
// once, compared after LaTeX normalisation.
int formulasFound(const QStringList &expected, const QStringList &found);

// The canonical form two answers are compared in: spaces normalised in text, formulas normalised,
// paragraph breaks beside a display formula dropped (a display formula stands apart anyway).
QVector<Piece> canonical(const QString &markdown);

inline bool sameMarkdown(const QString &a, const QString &b)
{
    return canonical(a) == canonical(b);
}

// Whether the text holds Chinese characters.
bool isChinese(const QString &text);

} // namespace ParagraphScore
