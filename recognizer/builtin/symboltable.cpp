#include "symboltable.h"

#include <QHash>

namespace {

struct Entry
{
    const char *name;
    SymbolKind kind;
    VerticalShape shape;
    const char *latex;
};

using K = SymbolKind;
using V = VerticalShape;

const Entry entries[] = {
    {"hbar", K::Bar, V::Centred, "-"},
    {"dot", K::Dot, V::Small, "."},
    {"comma", K::Comma, V::Small, ","},
    {"prime", K::Prime, V::Tall, "'"},
    {"sqrt", K::Radical, V::Centred, "\\sqrt"},
    {"arrow", K::Arrow, V::Centred, "\\to"},
    {"hat", K::Hat, V::Centred, "\\hat"},
    {"sim", K::Tilde, V::Centred, "\\sim"},
    {"dotless_i", K::StemI, V::Small, "i"},
    {"dotless_j", K::StemJ, V::Descending, "j"},
    {"excl", K::StemExcl, V::Tall, "!"},
    {"i", K::Ordinary, V::Tall, "i"},
    {"j", K::Ordinary, V::Both, "j"},
    {"factorial", K::Ordinary, V::Tall, "!"},
    {"(", K::Open, V::Centred, "("},
    {")", K::Close, V::Centred, ")"},
    {"[", K::Open, V::Centred, "["},
    {"]", K::Close, V::Centred, "]"},
    {"lbrace", K::Open, V::Centred, "\\{"},
    {"rbrace", K::Close, V::Centred, "\\}"},
    {"|", K::Fence, V::Centred, "|"},
    {"+", K::Operator, V::Centred, "+"},
    {"times", K::Operator, V::Centred, "\\times"},
    {"*", K::Operator, V::Centred, "*"},
    {"/", K::Operator, V::Tall, "/"},
    {"pm", K::Operator, V::Centred, "\\pm"},
    {"mp", K::Operator, V::Centred, "\\mp"},
    {"div", K::Operator, V::Centred, "\\div"},
    {"cup", K::Operator, V::Centred, "\\cup"},
    {"cap", K::Operator, V::Centred, "\\cap"},
    {"eq", K::Relation, V::Centred, "="},
    {"equiv", K::Relation, V::Centred, "\\equiv"},
    {"<", K::Relation, V::Centred, "<"},
    {">", K::Relation, V::Centred, ">"},
    {"leq", K::Relation, V::Centred, "\\leq"},
    {"geq", K::Relation, V::Centred, "\\geq"},
    {"neq", K::Relation, V::Centred, "\\neq"},
    {"approx", K::Relation, V::Centred, "\\approx"},
    {"in", K::Relation, V::Centred, "\\in"},
    {"subset", K::Relation, V::Centred, "\\subset"},
    {"subseteq", K::Relation, V::Centred, "\\subseteq"},
    {"colon", K::Relation, V::Centred, ":"},
    {"semicolon", K::Ordinary, V::Small, ";"},
    {"sum", K::BigOperator, V::Centred, "\\sum"},
    {"prod", K::BigOperator, V::Centred, "\\prod"},
    {"int", K::BigOperator, V::Centred, "\\int"},
    {"oint", K::BigOperator, V::Centred, "\\oint"},
    {"infty", K::Ordinary, V::Small, "\\infty"},
    {"partial", K::Ordinary, V::Tall, "\\partial"},
    {"nabla", K::Ordinary, V::Tall, "\\nabla"},
    {"forall", K::Ordinary, V::Tall, "\\forall"},
    {"exists", K::Ordinary, V::Tall, "\\exists"},
};

// Greek letters by their vertical shape (capitals are all Tall).
const char *tallGreek[] = {"delta", "theta", "lambda", "vartheta"};
const char *descendingGreek[] = {"gamma", "eta", "mu", "rho", "chi", "varphi"};
const char *bothGreek[] = {"beta", "zeta", "xi", "phi", "psi"};
const char *smallGreek[] = {"alpha", "epsilon", "varepsilon", "iota",  "kappa", "nu",     "pi",
                            "sigma", "tau",     "upsilon",    "omega", "varpi", "omicron"};
const char *capitalGreek[] = {"Gamma", "Delta", "Theta", "Lambda", "Xi",
                              "Pi",    "Sigma", "Phi",   "Psi",    "Omega"};

QHash<QString, SymbolInfo> buildTable()
{
    QHash<QString, SymbolInfo> table;
    for (const Entry &e : entries)
        table.insert(QString::fromLatin1(e.name), {e.kind, e.shape, QString::fromLatin1(e.latex)});
    auto addGreek = [&table](const char *const *names, size_t count, VerticalShape shape) {
        for (size_t i = 0; i < count; ++i) {
            const QString name = QString::fromLatin1(names[i]);
            table.insert(name, {SymbolKind::Ordinary, shape, QLatin1Char('\\') + name});
        }
    };
    addGreek(tallGreek, std::size(tallGreek), VerticalShape::Tall);
    addGreek(descendingGreek, std::size(descendingGreek), VerticalShape::Descending);
    addGreek(bothGreek, std::size(bothGreek), VerticalShape::Both);
    addGreek(smallGreek, std::size(smallGreek), VerticalShape::Small);
    addGreek(capitalGreek, std::size(capitalGreek), VerticalShape::Tall);
    for (char c = '0'; c <= '9'; ++c)
        table.insert(QString(QLatin1Char(c)),
                     {SymbolKind::Ordinary, VerticalShape::Tall, QString(QLatin1Char(c))});
    for (char c = 'A'; c <= 'Z'; ++c) {
        const QString letter = QString(QLatin1Char(c));
        // Q's tail reaches below the baseline.
        table.insert(letter,
                     {SymbolKind::Ordinary, c == 'Q' ? VerticalShape::Both : VerticalShape::Tall, letter});
        table.insert(QStringLiteral("bb") + letter,
                     {SymbolKind::Ordinary, VerticalShape::Tall, QStringLiteral("\\mathbb{%1}").arg(letter)});
    }
    const QString tall = QStringLiteral("bdhklt"), descending = QStringLiteral("gpqy");
    for (char c = 'a'; c <= 'z'; ++c) {
        const QString letter = QString(QLatin1Char(c));
        VerticalShape shape = VerticalShape::Small;
        if (tall.contains(letter))
            shape = VerticalShape::Tall;
        else if (descending.contains(letter))
            shape = VerticalShape::Descending;
        else if (c == 'f')
            shape = VerticalShape::Both;
        if (!table.contains(letter))
            table.insert(letter, {SymbolKind::Ordinary, shape, letter});
    }
    return table;
}

} // namespace

SymbolInfo SymbolTable::info(const QString &className)
{
    static const QHash<QString, SymbolInfo> table = buildTable();
    const auto found = table.constFind(className);
    if (found != table.constEnd())
        return *found;
    return {SymbolKind::Ordinary, VerticalShape::Tall, QLatin1Char('\\') + className};
}
