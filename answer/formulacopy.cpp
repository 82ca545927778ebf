/*
 * Takes the delimiters off once, in the constructor, and builds each copy form on request from the
 * bare LaTeX. text() asks isAvailable() first, so a missing formula gives an empty string rather
 * than a bare pair of delimiters.
 */
#include "answer/formulacopy.h"

namespace {

struct Delimiters
{
    const char *open;
    const char *close;
};

// Longest first, so "$$" is not read as an empty "$…$".
constexpr Delimiters kDelimiters[] = {{"$$", "$$"}, {"\\[", "\\]"}, {"\\(", "\\)"}, {"$", "$"}};

} // namespace

FormulaCopy::FormulaCopy(const QString &latex, const QString &mathml, const QString &markdown)
    : bareLatex(stripDelimiters(latex)), mathmlText(mathml.trimmed()), markdownText(markdown)
{}

QString FormulaCopy::stripDelimiters(const QString &latex)
{
    const QString trimmed = latex.trimmed();
    for (const Delimiters &d : kDelimiters) {
        const QString open = QString::fromLatin1(d.open);
        const QString close = QString::fromLatin1(d.close);
        // The length test keeps one delimiter from serving as both ends: "$" alone has length 1,
        // less than 2, and comes back unchanged.
        if (trimmed.size() < open.size() + close.size() || !trimmed.startsWith(open) ||
            !trimmed.endsWith(close))
            continue;
        // For "$$x$$" this is mid(2, 5 - 4), which leaves "x".
        const QString inner = trimmed.mid(open.size(), trimmed.size() - open.size() - close.size());
        // "$a$ and $b$" is text with two formulas, not one formula.
        if (open == QLatin1String("$") && inner.contains(QLatin1Char('$')))
            return trimmed;
        if (open == QLatin1String("$$") && inner.contains(QLatin1String("$$")))
            return trimmed;
        return inner.trimmed();
    }
    return trimmed;
}

bool FormulaCopy::isAvailable(Form form) const
{
    switch (form) {
    case Markdown:
        // Markdown is stored untrimmed, so blank text has to be ruled out here; the other two
        // members were trimmed in the constructor.
        return !markdownText.trimmed().isEmpty();
    case MathML:
        return !mathmlText.isEmpty();
    // The LaTeX forms differ only in their delimiters, so they are available together.
    default:
        return !bareLatex.isEmpty();
    }
}

QString FormulaCopy::text(Form form) const
{
    if (!isAvailable(form))
        return {};
    switch (form) {
    case Markdown:
        return markdownText;
    case Latex:
        return bareLatex;
    case InlineMath:
        return QLatin1Char('$') + bareLatex + QLatin1Char('$');
    case DisplayMath:
        return QStringLiteral("$$") + bareLatex + QStringLiteral("$$");
    case BracketDisplay:
        return QStringLiteral("\\[") + bareLatex + QStringLiteral("\\]");
    case MathML:
        return mathmlText;
    }
    return {};
}
