#ifndef LUMOMATH_FORMULACOPY_H
#define LUMOMATH_FORMULACOPY_H

#include <QString>

// The last recognised formula and the plain-text forms in which it can be copied, with the answer's
// Markdown text as it came.
class FormulaCopy
{
public:
    enum Form
    {
        Markdown,       // the answer's text, formulas in their dollar signs
        Latex,          // the bare LaTeX
        InlineMath,     // $…$
        DisplayMath,    // $$…$$
        BracketDisplay, // \[…\]
        MathML,         // the MathML representation
    };
    static constexpr Form kForms[] = {Markdown, Latex, InlineMath, DisplayMath, BracketDisplay, MathML};

    FormulaCopy() = default;
    // latex may come wrapped in math delimiters; they are taken off so no form doubles them.
    FormulaCopy(const QString &latex, const QString &mathml, const QString &markdown = QString());

    QString latex() const { return bareLatex; }
    QString mathml() const { return mathmlText; }
    QString markdown() const { return markdownText; }

    bool isAvailable(Form form) const;
    // The text the form puts on the clipboard; empty when the form is not available.
    QString text(Form form) const;

    // The LaTeX inside one pair of math delimiters ($$…$$, $…$, \[…\], \(…\)), trimmed; other text
    // only trimmed.
    static QString stripDelimiters(const QString &latex);

private:
    QString bareLatex;
    QString mathmlText;
    QString markdownText;
};

#endif
