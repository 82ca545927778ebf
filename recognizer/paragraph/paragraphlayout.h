#pragma once

#include <QString>

#include <opencv2/core.hpp>

#include <vector>

// One line of a picture: the band of rows it takes and the columns its ink spans.
struct LineBand
{
    cv::Rect box;
    bool indented = false; // starts well right of the paragraph's left edge
};

// The lines of a picture of text, top to bottom, from its ink (255 = ink). The pieces of a display
// formula (a fraction's parts, limits) that stand in bands of their own are joined into one line.
std::vector<LineBand> findLines(const cv::Mat &binary);

// A piece of a line as read: words or a formula.
struct LinePiece
{
    enum class Kind
    {
        Text,
        Formula
    };
    Kind kind = Kind::Text;
    QString value;            // the words, or the formula's LaTeX
    bool spaceBefore = false; // a space separates it from the piece before
};

// One line of a paragraph as read. A line that is one formula alone is a display formula.
struct ReadLine
{
    std::vector<LinePiece> pieces;
    bool display = false;
    bool startsParagraph = false;
};

// The lines as Markdown: inline formulas $...$, display formulas "$$" blocks on lines of their own,
// a paragraph's lines joined (with one space when spaced, e.g. English; with none for Chinese),
// paragraphs separated by a blank line.
QString paragraphMarkdown(const std::vector<ReadLine> &lines, bool spaced);

// The same as LaTeX source: text with its special characters escaped, inline formulas $...$,
// display formulas \[...\] on lines of their own, paragraphs separated by a blank line.
QString paragraphLatex(const std::vector<ReadLine> &lines, bool spaced);
