#pragma once

#include <QString>
#include <QStringList>

// Brings a formula's LaTeX to one canonical spelling so that two spellings of the same formula
// compare equal: spacing and size commands and \left/\right go, synonyms become one command (\le
// and \leq, \to and \rightarrow, \dfrac and \frac, ...), \operatorname, \mathrm or \mathit
// around a function name becomes its command (\sin), braces around one-token arguments and braces
// that group nothing go, every command argument and script is braced, a subscript comes before a
// superscript, ^{\prime} is written as ' and primes come before a subscript, and \overline over one
// symbol is its \bar. Only spellings that print the same symbols in the same places are merged:
// \epsilon and \varepsilon, or an upright and an italic letter, stay apart.
class LatexNormalizer
{
public:
    static QStringList tokens(const QString &latex);
    static QStringList normalizedTokens(const QString &latex);
    static QString normalize(const QString &latex) { return normalizedTokens(latex).join(QLatin1Char(' ')); }
    // Levenshtein distance between the normalised token sequences.
    static int tokenDistance(const QString &a, const QString &b);
};
