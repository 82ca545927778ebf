/*
 * Turns the name of a symbol class into what the recognizer needs to know of it: its kind, its
 * vertical shape, its LaTeX, the accent commands it can stand for and its measured reach around
 * the baseline. The hand-written rows give the irregular symbols, while Greek letters, digits and
 * Latin alphabets are generated by rule, and accents and extents are then laid over the finished
 * rows. That order matters, because a later insert under the same name replaces the whole row. The
 * first lookup builds the hash and later ones only read it. A name without a row still gets an
 * answer, made from the name itself.
 */
#include "symboltable.h"

#include <QHash>

namespace {

// One hand-written row, for a symbol whose kind, shape or LaTeX does not follow from its name by a
// rule. Accents and extents are kept in separate lists, since they concern just some of the
// classes.
struct Entry
{
    // The lookup key, matched exactly and with case, so Rightarrow and rightarrow would be
    // different classes. The names that SymbolFigures gives to joined marks are looked up by the
    // same spelling: slashes has a row here because without one it would print as \slashes instead
    // of //.
    const char *name;
    // Classes that print alike can still differ here: excl and factorial both give !, but the
    // first is a StemExcl and the second an Ordinary symbol.
    SymbolKind kind;
    // For letters this is the coarse form of the measured extents. Tall rises to about cap height
    // and stays on the baseline (h: 1.03 and 0.01), Small stops near 0.67 (x), Descending is as
    // low as that but hangs below the line (p: 0.68 and 0.29), and Both rises and hangs (f: 1.04
    // and 0.30).
    VerticalShape shape;
    // Written out in full because the name is often not the command: eq prints =, arrow prints
    // \to, and hbar is the plain horizontal stroke that prints as a minus, whereas \hbar comes
    // from the class hslash.
    const char *latex;
};

using K = SymbolKind;
using V = VerticalShape;

// These rows go into the table first. The rows for i and j must stay here, as the loop over the
// small letters leaves out a plain letter that already has one. A name entered twice would keep
// its last row.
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
    // Relations and arrows.
    {"leqslant", K::Relation, V::Centred, "\\leqslant"},
    {"geqslant", K::Relation, V::Centred, "\\geqslant"},
    {"Rightarrow", K::Relation, V::Centred, "\\Rightarrow"},
    {"Leftarrow", K::Relation, V::Centred, "\\Leftarrow"},
    {"Leftrightarrow", K::Relation, V::Centred, "\\Leftrightarrow"},
    {"leftarrow", K::Relation, V::Centred, "\\leftarrow"},
    {"mapsto", K::Relation, V::Centred, "\\mapsto"},
    {"uparrow", K::Relation, V::Centred, "\\uparrow"},
    {"downarrow", K::Relation, V::Centred, "\\downarrow"},
    {"rightleftharpoons", K::Relation, V::Centred, "\\rightleftharpoons"},
    {"longrightarrow", K::Relation, V::Centred, "\\longrightarrow"},
    {"propto", K::Relation, V::Centred, "\\propto"},
    {"supset", K::Relation, V::Centred, "\\supset"},
    {"supseteq", K::Relation, V::Centred, "\\supseteq"},
    {"subsetneq", K::Relation, V::Centred, "\\subsetneq"},
    {"models", K::Relation, V::Centred, "\\models"},
    {"vdash", K::Relation, V::Centred, "\\vdash"},
    {"perp", K::Relation, V::Centred, "\\perp"},
    // Operators.
    {"wedge", K::Operator, V::Centred, "\\wedge"},
    {"vee", K::Operator, V::Centred, "\\vee"},
    {"oplus", K::Operator, V::Centred, "\\oplus"},
    {"otimes", K::Operator, V::Centred, "\\otimes"},
    {"odot", K::Operator, V::Centred, "\\odot"},
    {"circ", K::Operator, V::Centred, "\\circ"},
    {"setminus", K::Operator, V::Centred, "\\setminus"},
    {"bigcup", K::BigOperator, V::Centred, "\\bigcup"},
    {"bigcap", K::BigOperator, V::Centred, "\\bigcap"},
    {"coprod", K::BigOperator, V::Centred, "\\coprod"},
    // Ordinary symbols.
    {"neg", K::Ordinary, V::Centred, "\\neg"},
    {"top", K::Ordinary, V::Tall, "\\top"},
    {"hslash", K::Ordinary, V::Tall, "\\hbar"},
    {"ell", K::Ordinary, V::Tall, "\\ell"},
    {"angle", K::Ordinary, V::Tall, "\\angle"},
    {"triangle", K::Ordinary, V::Tall, "\\triangle"},
    {"emptyset", K::Ordinary, V::Tall, "\\emptyset"},
    {"varnothing", K::Ordinary, V::Tall, "\\varnothing"},
    {"aleph", K::Ordinary, V::Tall, "\\aleph"},
    {"Re", K::Ordinary, V::Tall, "\\Re"},
    {"Im", K::Ordinary, V::Tall, "\\Im"},
    {"wp", K::Ordinary, V::Descending, "\\wp"},
    {"nexists", K::Ordinary, V::Tall, "\\nexists"},
    {"rme", K::Ordinary, V::Small, "\\mathrm{e}"},
    {"rmi", K::Ordinary, V::Tall, "\\mathrm{i}"},
    {"rmd", K::Ordinary, V::Tall, "\\mathrm{d}"},
    // Delimiters; a single | between braces with content on both sides is \mid, two | side by side
    // \| or \parallel (both joined from pieces).
    {"langle", K::Open, V::Centred, "\\langle"},
    {"rangle", K::Close, V::Centred, "\\rangle"},
    {"lfloor", K::Open, V::Centred, "\\lfloor"},
    {"rfloor", K::Close, V::Centred, "\\rfloor"},
    {"lceil", K::Open, V::Centred, "\\lceil"},
    {"rceil", K::Close, V::Centred, "\\rceil"},
    {"Vert", K::Fence, V::Centred, "\\|"},
    {"parallel", K::Relation, V::Centred, "\\parallel"},
    {"mid", K::Relation, V::Centred, "\\mid"},
    // Accent glyphs that never stand alone; on their own they print as an empty accent.
    {"tilde", K::Accent, V::Centred, "\\tilde{}"},
    {"check", K::Accent, V::Centred, "\\check{}"},
    {"breve", K::Accent, V::Centred, "\\breve{}"},
    {"acute", K::Accent, V::Centred, "\\acute{}"},
    {"grave", K::Accent, V::Centred, "\\grave{}"},
    {"ddot", K::Accent, V::Centred, "\\ddot{}"},
    {"overparen", K::Accent, V::Centred, "\\overparen{}"},
    {"overbrace", K::Accent, V::Centred, "\\overbrace{}"},
    {"underbrace", K::Accent, V::Centred, "\\underbrace{}"},
    // Symbols joined from several pieces.
    {"ldots", K::Dot, V::Small, "\\ldots"},
    {"vdots", K::Dot, V::Centred, "\\vdots"},
    {"ddots", K::Dot, V::Centred, "\\ddots"},
    {"therefore", K::Relation, V::Centred, "\\therefore"},
    {"because", K::Relation, V::Centred, "\\because"},
    {"simeq", K::Relation, V::Centred, "\\simeq"},
    {"cong", K::Relation, V::Centred, "\\cong"},
    {"iint", K::BigOperator, V::Centred, "\\iint"},
    {"iiint", K::BigOperator, V::Centred, "\\iiint"},
    {"slashes", K::Relation, V::Tall, "//"},
    {"bmod", K::Operator, V::Small, "\\bmod"},
};

// Extra data for a class that already has a row. The same mark can be a symbol by itself and an
// accent over something: sim prints \sim alone, \tilde over one letter and \widetilde over
// several.
struct Accent
{
    const char *name;
    const char *accent;     // over one letter
    const char *wideAccent; // over several
};

// The accent each glyph makes over a letter, and over two or more letters where the glyph
// stretches to cover them.
const Accent accents[] = {
    {"hbar", "\\bar", ""},
    {"arrow", "\\vec", "\\overrightarrow"},
    {"hat", "\\hat", "\\widehat"},
    {"sim", "\\tilde", "\\widetilde"},
    {"tilde", "\\tilde", "\\widetilde"},
    {"check", "\\check", ""},
    {"breve", "\\breve", ""},
    {"acute", "\\acute", ""},
    {"grave", "\\grave", ""},
    {"dot", "\\dot", ""},
    {"ddot", "\\ddot", ""},
    {"overparen", "\\overparen", "\\overparen"},
};

struct Extent
{
    const char *name;
    double top;
    // Counted downwards, so a positive value lies below the baseline. A negative one means that
    // the symbol floats above it: infty, at -0.03, ends 0.03 cap heights over the line.
    double bottom;
};

// Top above and bottom below the baseline of each letter-like class, in cap heights: the mean over
// the serif font sets of the training renders, measured by
// tools/recognizer-training/measureglyphs.py.
const Extent extents[] = {
    {"0", 1.01, 0.02},
    {"1", 1.00, 0.00},
    {"2", 1.00, 0.00},
    {"3", 1.01, 0.02},
    {"4", 1.01, 0.00},
    {"5", 1.01, 0.02},
    {"6", 1.01, 0.02},
    {"7", 1.00, 0.01},
    {"8", 1.01, 0.02},
    {"9", 1.01, 0.03},
    {"A", 1.03, 0.00},
    {"B", 1.00, 0.00},
    {"C", 1.03, 0.02},
    {"D", 1.00, 0.00},
    {"Delta", 1.03, 0.00},
    {"E", 1.00, 0.00},
    {"F", 1.00, 0.00},
    {"G", 1.03, 0.02},
    {"Gamma", 1.00, 0.00},
    {"H", 1.00, 0.00},
    {"I", 1.00, 0.00},
    {"K", 1.00, 0.00},
    {"L", 0.99, 0.00},
    {"Lambda", 1.03, 0.00},
    {"M", 1.00, 0.00},
    {"N", 1.00, 0.01},
    {"O", 1.03, 0.02},
    {"Omega", 1.03, 0.00},
    {"P", 1.00, 0.00},
    {"Phi", 1.00, 0.00},
    {"Pi", 1.00, 0.00},
    {"Psi", 1.01, 0.00},
    {"Q", 1.03, 0.26},
    {"R", 1.00, 0.01},
    {"S", 1.03, 0.02},
    {"Sigma", 1.00, 0.00},
    {"T", 1.00, 0.00},
    {"Theta", 1.04, 0.02},
    {"U", 1.00, 0.03},
    {"V", 1.00, 0.03},
    {"W", 1.00, 0.03},
    {"X", 1.00, 0.00},
    {"Y", 0.99, 0.00},
    {"Z", 1.00, 0.00},
    {"a", 0.67, 0.01},
    {"alpha", 0.67, 0.01},
    {"b", 1.03, 0.01},
    {"bbC", 0.97, 0.02},
    {"bbN", 0.95, 0.00},
    {"bbQ", 0.97, 0.10},
    {"bbR", 0.95, 0.00},
    {"bbZ", 0.95, 0.00},
    {"beta", 1.04, 0.29},
    {"c", 0.68, 0.01},
    {"chi", 0.68, 0.30},
    {"d", 1.03, 0.01},
    {"delta", 1.05, 0.01},
    {"e", 0.68, 0.01},
    {"epsilon", 0.67, 0.02},
    {"eta", 0.68, 0.31},
    {"exists", 1.01, 0.00},
    {"f", 1.04, 0.30},
    {"forall", 1.02, 0.02},
    {"g", 0.67, 0.30},
    {"gamma", 0.67, 0.31},
    {"h", 1.03, 0.01},
    {"i", 0.99, 0.01},
    {"infty", 0.66, -0.03},
    {"j", 0.99, 0.30},
    {"k", 1.03, 0.01},
    {"kappa", 0.67, 0.01},
    {"l", 1.03, 0.01},
    {"lambda", 1.03, 0.01},
    {"m", 0.67, 0.01},
    {"mu", 0.67, 0.30},
    {"n", 0.67, 0.01},
    {"nabla", 1.01, 0.03},
    {"nu", 0.67, 0.01},
    {"o", 0.68, 0.01},
    {"omega", 0.67, 0.01},
    {"p", 0.68, 0.29},
    {"partial", 0.99, 0.02},
    {"phi", 1.03, 0.30},
    {"pi", 0.66, 0.01},
    {"q", 0.67, 0.29},
    {"r", 0.67, 0.01},
    {"rho", 0.68, 0.30},
    {"s", 0.68, 0.01},
    {"sigma", 0.66, 0.01},
    {"t", 0.90, 0.01},
    {"tau", 0.66, 0.03},
    {"theta", 1.04, 0.01},
    {"u", 0.67, 0.01},
    {"v", 0.67, 0.02},
    {"varepsilon", 0.68, 0.03},
    {"varphi", 0.67, 0.30},
    {"w", 0.67, 0.02},
    {"x", 0.67, 0.01},
    {"xi", 1.04, 0.29},
    {"y", 0.67, 0.30},
    {"z", 0.68, 0.04},
    {"zeta", 1.04, 0.29},
    // The new alphabets and symbols, measured likewise (mathtext has no \triangle; \angle,
    // \emptyset and \varnothing differ too much between the fonts to keep).
    {"calA", 1.03, 0.07},
    {"bfA", 1.02, 0.00},
    {"calB", 1.01, 0.02},
    {"bfB", 1.01, 0.00},
    {"calC", 1.01, 0.02},
    {"bfC", 1.02, 0.02},
    {"calD", 0.98, 0.00},
    {"bfD", 1.01, 0.00},
    {"calE", 1.01, 0.02},
    {"bfE", 1.00, 0.00},
    {"calF", 0.98, 0.02},
    {"bfF", 1.00, 0.00},
    {"calG", 1.01, 0.18},
    {"bfG", 1.02, 0.02},
    {"calH", 0.99, 0.05},
    {"bfH", 1.01, 0.00},
    {"calI", 0.98, 0.00},
    {"bfI", 1.01, 0.00},
    {"calJ", 0.98, 0.18},
    {"calK", 1.01, 0.03},
    {"bfK", 1.01, 0.00},
    {"calL", 1.01, 0.02},
    {"bfL", 1.01, 0.00},
    {"calM", 1.01, 0.07},
    {"bfM", 1.01, 0.00},
    {"calN", 1.16, 0.06},
    {"bfN", 1.01, 0.01},
    {"calO", 1.01, 0.02},
    {"bfO", 1.02, 0.02},
    {"calP", 0.98, 0.04},
    {"bfP", 1.01, 0.00},
    {"calQ", 1.01, 0.19},
    {"bfQ", 1.02, 0.27},
    {"calR", 0.98, 0.02},
    {"bfR", 1.01, 0.01},
    {"calS", 1.01, 0.01},
    {"bfS", 1.03, 0.02},
    {"calT", 1.05, 0.05},
    {"bfT", 1.00, 0.00},
    {"calU", 0.99, 0.03},
    {"bfU", 1.01, 0.02},
    {"calV", 1.00, 0.06},
    {"bfV", 1.01, 0.01},
    {"calW", 1.00, 0.07},
    {"bfW", 1.01, 0.01},
    {"calX", 0.99, 0.01},
    {"bfX", 1.01, 0.00},
    {"calY", 0.99, 0.20},
    {"bfY", 1.01, 0.00},
    {"calZ", 0.99, 0.07},
    {"bfZ", 1.01, 0.00},
    {"bfa", 0.70, 0.01},
    {"bfb", 1.03, 0.01},
    {"bfc", 0.69, 0.01},
    {"bfd", 1.03, 0.01},
    {"bfe", 0.70, 0.01},
    {"bff", 1.04, 0.00},
    {"bfg", 0.70, 0.30},
    {"bfh", 1.03, 0.00},
    {"bfi", 1.03, 0.00},
    {"bfj", 1.03, 0.30},
    {"bfk", 1.03, 0.00},
    {"bfl", 1.03, 0.00},
    {"bfm", 0.69, 0.00},
    {"bfn", 0.69, 0.00},
    {"bfo", 0.70, 0.01},
    {"bfp", 0.70, 0.29},
    {"bfq", 0.69, 0.29},
    {"bfr", 0.69, 0.00},
    {"bfs", 0.70, 0.01},
    {"bft", 0.94, 0.01},
    {"bfu", 0.68, 0.01},
    {"bfv", 0.68, 0.01},
    {"bfw", 0.68, 0.01},
    {"bfx", 0.68, 0.00},
    {"bfy", 0.68, 0.30},
    {"bfz", 0.68, 0.00},
    {"hslash", 1.02, 0.01},
    {"ell", 1.01, 0.01},
    {"aleph", 1.00, 0.01},
    {"Re", 1.04, 0.03},
    {"Im", 1.03, 0.04},
    {"wp", 0.73, 0.32},
    {"nexists", 1.15, 0.18},
    {"Xi", 1.00, 0.00},
    {"Upsilon", 1.02, 0.00},
    {"vartheta", 1.04, 0.01},
    {"varpi", 0.66, 0.01},
    {"varrho", 0.67, 0.29},
    {"varsigma", 0.67, 0.22},
    {"rme", 0.69, 0.01},
    {"rmi", 1.00, 0.00},
    {"rmd", 1.03, 0.01},
};

// Greek letters by their vertical shape (capitals are all Tall).
const char *tallGreek[] = {"delta", "theta", "lambda", "vartheta"};
// About as high as an x, with a tail below the baseline: gamma measures 0.67 up and 0.31 down.
const char *descendingGreek[] = {"gamma", "eta", "mu", "rho", "chi", "varphi", "varrho", "varsigma"};
// Tall and with a tail as well, such as beta at 1.04 up and 0.29 down. psi has no measured
// extents, so this shape is all the table says of its height.
const char *bothGreek[] = {"beta", "zeta", "xi", "phi", "psi"};
// Neither tall nor hanging. iota, upsilon and omicron have no row among the extents and are
// described by this shape alone.
const char *smallGreek[] = {"alpha", "epsilon", "varepsilon", "iota",  "kappa", "nu",     "pi",
                            "sigma", "tau",     "upsilon",    "omega", "varpi", "omicron"};
// Keys keep their case, so Theta and theta are two rows with two commands, \Theta and \theta.
const char *capitalGreek[] = {"Gamma", "Delta",   "Theta", "Lambda", "Xi",   "Pi",
                              "Sigma", "Upsilon", "Phi",   "Psi",    "Omega"};

// Builds the table in two stages: first whole rows are inserted, then accents and extents are
// written into them. Run the other way round, the inserts would replace the rows and lose those
// fields.
QHash<QString, SymbolInfo> buildTable()
{
    QHash<QString, SymbolInfo> table;
    for (const Entry &e : entries)
        table.insert(QString::fromLatin1(e.name), {e.kind, e.shape, QString::fromLatin1(e.latex)});
    // The arrays have different lengths and become plain pointers when passed, so the count has to
    // come along with them.
    auto addGreek = [&table](const char *const *names, size_t count, VerticalShape shape) {
        for (size_t i = 0; i < count; ++i) {
            const QString name = QString::fromLatin1(names[i]);
            // A Greek class is named after its LaTeX command, so a backslash before the name is
            // enough: varphi becomes \varphi. A new letter in one of the lists must therefore be
            // spelled as its command.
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
    // Each capital yields four rows: plain, blackboard, calligraphic and bold. For R the keys are
    // R, bbR, calR and bfR.
    for (char c = 'A'; c <= 'Z'; ++c) {
        const QString letter = QString(QLatin1Char(c));
        // Q's tail reaches below the baseline.
        table.insert(letter,
                     {SymbolKind::Ordinary, c == 'Q' ? VerticalShape::Both : VerticalShape::Tall, letter});
        // The blackboard and calligraphic forms are Tall for every letter, Q included; how far
        // those two tails reach is told by the extents, 0.10 for bbQ and 0.19 for calQ.
        table.insert(QStringLiteral("bb") + letter,
                     {SymbolKind::Ordinary, VerticalShape::Tall, QStringLiteral("\\mathbb{%1}").arg(letter)});
        table.insert(QStringLiteral("cal") + letter, {SymbolKind::Ordinary, VerticalShape::Tall,
                                                      QStringLiteral("\\mathcal{%1}").arg(letter)});
        table.insert(QStringLiteral("bf") + letter,
                     {SymbolKind::Ordinary, c == 'Q' ? VerticalShape::Both : VerticalShape::Tall,
                      QStringLiteral("\\mathbf{%1}").arg(letter)});
    }
    // f, i and j are in neither string: f both rises and hangs and has its own branch below, and
    // the plain i and j have hand-written rows.
    const QString tall = QStringLiteral("bdhklt"), descending = QStringLiteral("gpqy");
    for (char c = 'a'; c <= 'z'; ++c) {
        const QString letter = QString(QLatin1Char(c));
        // Letters that no branch below picks out stay Small. That includes i and j, for which this
        // value is never stored: their plain rows exist already and their bold shape is chosen
        // separately.
        VerticalShape shape = VerticalShape::Small;
        if (tall.contains(letter))
            shape = VerticalShape::Tall;
        else if (descending.contains(letter))
            shape = VerticalShape::Descending;
        else if (c == 'f')
            shape = VerticalShape::Both;
        // Keeps the hand-written i (Tall) and j (Both), which would otherwise be overwritten as
        // Small.
        if (!table.contains(letter))
            table.insert(letter, {SymbolKind::Ordinary, shape, letter});
        // Bold small letters are vectors; the upright f stays on the baseline, i and j have their dot.
        const VerticalShape bold = c == 'j'               ? VerticalShape::Both
                                   : c == 'i' || c == 'f' ? VerticalShape::Tall
                                                          : shape;
        // Small letters use \boldsymbol, which keeps the italic slant, where the bold capitals
        // above use the upright \mathbf.
        table.insert(QStringLiteral("bf") + letter,
                     {SymbolKind::Ordinary, bold, QStringLiteral("\\boldsymbol{%1}").arg(letter)});
    }
    // The subscript operator returns the existing row by reference, so kind, shape and LaTeX stay
    // as they are. It would also create a row for an unknown name, without any LaTeX, so each name
    // in this list needs a row inserted above.
    for (const Accent &a : accents) {
        SymbolInfo &info = table[QString::fromLatin1(a.name)];
        info.accent = QString::fromLatin1(a.accent);
        info.wideAccent = QString::fromLatin1(a.wideAccent);
    }
    // The same rule holds here: a misspelled name would add a new row and leave the intended class
    // unmeasured. Classes not listed, such as J, keep the default top and bottom of SymbolInfo.
    for (const Extent &e : extents) {
        SymbolInfo &info = table[QString::fromLatin1(e.name)];
        info.top = e.top;
        info.bottom = e.bottom;
    }
    return table;
}

} // namespace

// Returns a copy, so a caller may change its result without touching the shared table.
SymbolInfo SymbolTable::info(const QString &className)
{
    // Built on the first call; the language makes other threads wait until that is done. Being
    // const, the table is not changed afterwards, so lookups need no lock.
    static const QHash<QString, SymbolInfo> table = buildTable();
    const auto found = table.constFind(className);
    if (found != table.constEnd())
        return *found;
    // A class without a row is taken for an ordinary tall symbol named after its command: foo
    // would give \foo. A new class thus prints sensibly if its name is a LaTeX command, but it
    // needs a row of its own to count as a relation, an operator or a delimiter.
    return {SymbolKind::Ordinary, VerticalShape::Tall, QLatin1Char('\\') + className};
}
