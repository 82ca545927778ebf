#pragma once

#include <QString>

// What the layout analysis needs to know of a symbol class.
enum class SymbolKind
{
    Ordinary,    // letters, digits and the like
    Operator,    // binary operators: + \times \cdot ...
    Relation,    // = < \in \to ...
    Open,        // ( [ \{
    Close,       // ) ] \}
    Fence,       // |, opening or closing
    BigOperator, // \sum \prod \int \oint
    Radical,     // the root sign, with its bar
    Bar,         // a horizontal rule: minus, fraction bar, part of = or \leq, \bar accent
    Dot,         // a dot: period, \cdot, or part of i, j, !, \div, :
    Comma,
    Prime,
    Arrow,    // \to, or the \vec accent
    Hat,      // the \hat accent
    Tilde,    // \sim, or part of \approx
    StemI,    // i without its dot
    StemJ,    // j without its dot
    StemExcl, // ! without its dot
    Accent    // an accent glyph that only ever stands over a base: \tilde \check \breve \acute ...
};

// Where a symbol sits against the baseline, for finding baselines and script levels.
enum class VerticalShape
{
    Tall,       // from the baseline to cap height: capitals, digits, b d h k l
    Small,      // from the baseline to x-height: a c e m n ...
    Descending, // x-height and below the baseline: g p q y ...
    Both,       // above x-height and below the baseline: f \beta \zeta ...
    Centred     // on the maths axis: operators, relations, delimiters
};

struct SymbolInfo
{
    SymbolKind kind = SymbolKind::Ordinary;
    VerticalShape shape = VerticalShape::Tall;
    QString latex; // the LaTeX of the symbol on its own
    // Where a letter-like glyph's ink lies, in cap heights: its top above the baseline and its
    // bottom below it (negative when it stays above). Both 0 when unknown.
    double top = 0;
    double bottom = 0;
    // The accent command the glyph makes when it stands right over a letter (\bar, \vec, \dot,
    // \tilde...), empty when it is no accent. Wide accents cover several letters (\overrightarrow).
    QString accent = {};
    QString wideAccent = {};
};

// The symbol classes the classifier knows, by class name.
class SymbolTable
{
public:
    static SymbolInfo info(const QString &className);
};
