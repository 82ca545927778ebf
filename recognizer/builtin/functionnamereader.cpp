#include "functionnamereader.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace {

const QStringList names = {QStringLiteral("sin"), QStringLiteral("cos"), QStringLiteral("tan"),
                           QStringLiteral("log"), QStringLiteral("exp"), QStringLiteral("lim"),
                           QStringLiteral("max"), QStringLiteral("min"), QStringLiteral("det"),
                           QStringLiteral("ln"),  QStringLiteral("lg")};

// Letter height proportions of upright text, in em: x-height, ascender, descender depth.
constexpr double xHeight = 0.43, ascender = 0.69, descender = 0.19;

// Advance widths of the upright letters of the names, in em (alike in the usual text faces).
double advance(QChar c)
{
    static const QHash<QChar, double> widths = {
        {QLatin1Char('a'), 0.50}, {QLatin1Char('c'), 0.44}, {QLatin1Char('d'), 0.56},
        {QLatin1Char('e'), 0.44}, {QLatin1Char('g'), 0.50}, {QLatin1Char('i'), 0.28},
        {QLatin1Char('l'), 0.28}, {QLatin1Char('m'), 0.83}, {QLatin1Char('n'), 0.56},
        {QLatin1Char('o'), 0.50}, {QLatin1Char('p'), 0.56}, {QLatin1Char('s'), 0.39},
        {QLatin1Char('t'), 0.39}, {QLatin1Char('x'), 0.53}};
    return widths.value(c, 0.5);
}

// Side bearings: the ink of a run of letters is this much narrower than their advances.
constexpr double bearings = 0.06;

bool hasAscender(QChar c)
{
    return QStringLiteral("bdhklt").contains(c);
}

bool hasDescender(QChar c)
{
    return c == QLatin1Char('g') || c == QLatin1Char('p');
}

const QHash<QChar, QStringList> &lookalikes()
{
    static const QHash<QChar, QStringList> table = {
        {QLatin1Char('l'), {QStringLiteral("1"), QStringLiteral("I"), QStringLiteral("|")}},
        {QLatin1Char('o'), {QStringLiteral("0"), QStringLiteral("O")}},
        {QLatin1Char('s'), {QStringLiteral("S")}},
        {QLatin1Char('c'), {QStringLiteral("C")}},
        {QLatin1Char('x'), {QStringLiteral("X"), QStringLiteral("times")}},
        {QLatin1Char('p'), {QStringLiteral("P")}}};
    return table;
}

// A glyph that may be the single letter c. A name starts with a glyph read as a letter; within it,
// a symbol read otherwise (an o taken for \Theta) will do when the letter is among its guesses.
// The letter of a class of upright letters: e, d and i on their own (\mathrm{e}) and bold ones,
// which differ from the upright letters of a name by weight alone. Empty for other classes.
QString uprightLetter(const Glyph &g)
{
    const QString &name = g.className;
    if (name.size() == 3 && (name.startsWith(QLatin1String("rm")) || name.startsWith(QLatin1String("bf"))))
        return name.right(1);
    return QString();
}

bool matchesLetter(const Glyph &g, QChar c, bool within)
{
    // A name is made of upright letters: there those classes are its letters.
    const QString upright = uprightLetter(g);
    if (!upright.isEmpty() && (upright == QString(c) || lookalikes().value(c).contains(upright)))
        return true;
    const bool command = g.info.latex.startsWith(QLatin1Char('\\')) && g.info.latex.size() > 2;
    if (!g.is(SymbolKind::Ordinary) || (command && !within))
        return false;
    if (g.alternatives.contains(QString(c)))
        return true;
    return lookalikes().value(c).contains(g.className);
}

class Reader
{
public:
    explicit Reader(std::vector<Glyph> &glyphs);
    void run();

private:
    struct Match
    {
        std::vector<size_t> parts;
        std::vector<size_t> dots;
    };
    int nextOnLine(size_t current, const Box &run) const;
    bool read(const QString &name, int position, size_t glyph, Box box, Match &match) const;
    bool blockFits(const Glyph &block, const QString &letters) const;
    bool closesUp(const Match &match, const Glyph &block, const QString &letters) const;
    bool onBaseline(const Match &match, const Glyph &g, QChar letter, QChar previous) const;
    int dotOfI(const Glyph &block, const QString &letters) const;
    void replace(const QString &name, const Match &match);

    std::vector<Glyph> &m_glyphs;
    std::vector<size_t> m_order;
    std::vector<bool> m_used;
};

Reader::Reader(std::vector<Glyph> &glyphs)
    : m_glyphs(glyphs), m_order(glyphs.size()), m_used(glyphs.size(), false)
{
    for (size_t i = 0; i < m_order.size(); ++i)
        m_order[i] = i;
    std::sort(m_order.begin(), m_order.end(),
              [&](size_t a, size_t b) { return m_glyphs[a].box.x0 < m_glyphs[b].box.x0; });
}

// The next glyph to the right on the same line as the run so far, if close enough.
int Reader::nextOnLine(size_t current, const Box &run) const
{
    const Glyph &g = m_glyphs[current];
    for (size_t i : m_order) {
        if (m_used[i] || m_glyphs[i].is(SymbolKind::Dot) ||
            m_glyphs[i].box.x0 <= g.box.x0 + 0.3 * g.box.width())
            continue;
        if (m_glyphs[i].box.verticalOverlap(run) < 0.5)
            continue;
        return m_glyphs[i].box.x0 - g.box.x1 < 0.45 * run.height() ? int(i) : -1;
    }
    return -1;
}

// Whether the name from position on can be read starting at glyph, a glyph standing for one
// letter or, when it is a block that fits them, for several.
bool Reader::read(const QString &name, int position, size_t glyph, Box box, Match &match) const
{
    const Glyph &g = m_glyphs[glyph];
    box = box.united(g.box);
    for (int count = 1; position + count <= name.size(); ++count) {
        const QString letters = name.mid(position, count);
        int dot = -1;
        const QChar previous = position > 0 ? name[position - 1] : QChar();
        if (count == 1
                ? !matchesLetter(g, letters[0], position > 0) || !onBaseline(match, g, letters[0], previous)
                : !blockFits(g, letters))
            continue;
        if (count > 1 && (dot = dotOfI(g, letters)) < 0 && !closesUp(match, g, letters))
            continue;
        Match longer = match;
        longer.parts.push_back(glyph);
        if (dot >= 0)
            longer.dots.push_back(size_t(dot));
        if (position + count == name.size()) {
            match = longer;
            return true;
        }
        const int next = nextOnLine(glyph, box);
        if (next >= 0 && read(name, position + count, size_t(next), box, longer)) {
            match = longer;
            return true;
        }
    }
    return false;
}

// A block of touching letters: as wide as those letters would be at its height. The i's dot is a
// separate component, so the block's top is the x-height unless a letter ascends.
bool Reader::blockFits(const Glyph &block, const QString &letters) const
{
    static const SymbolKind shapes[] = {SymbolKind::Ordinary, SymbolKind::Relation, SymbolKind::Operator,
                                        SymbolKind::BigOperator, SymbolKind::Radical};
    if (std::none_of(std::begin(shapes), std::end(shapes), [&](SymbolKind k) { return block.is(k); }) ||
        block.className == QLatin1String("function"))
        return false;
    const bool ascends = std::any_of(letters.begin(), letters.end(), hasAscender);
    const bool descends = std::any_of(letters.begin(), letters.end(), hasDescender);
    const double em = block.box.height() / ((ascends ? ascender : xHeight) + (descends ? descender : 0));
    double width = -bearings;
    for (QChar c : letters)
        width += advance(c);
    const double ratio = block.box.width() / (width * em);
    return ratio > 0.7 && ratio < 1.3;
}

// The letters of a name share a baseline: one raised or lowered is a script, not part of the name.
bool Reader::onBaseline(const Match &match, const Glyph &g, QChar letter, QChar previous) const
{
    if (match.parts.empty() || hasDescender(letter) || hasDescender(previous))
        return true;
    const Box &before = m_glyphs[match.parts.back()].box;
    return std::abs(g.box.y1 - before.y1) < 0.15 * std::max(g.box.height(), before.height());
}

// Without an i's dot to go by, a block is taken for letters only when it was read as no letter (an
// \infty, \approx) and sits right against the letter before it on the same baseline: symbols
// and relations stand apart from letters.
bool Reader::closesUp(const Match &match, const Glyph &block, const QString &letters) const
{
    if (match.parts.empty() || block.className.size() < 2 || letters.contains(QLatin1Char('i')) ||
        std::any_of(letters.begin(), letters.end(), hasDescender))
        return false;
    const Box &before = m_glyphs[match.parts.back()].box, &b = block.box;
    const bool ascends = std::any_of(letters.begin(), letters.end(), hasAscender);
    const double em = b.height() / (ascends ? ascender : xHeight);
    return b.x0 - before.x1 < 0.12 * em && std::abs(b.y1 - before.y1) < 0.08 * em;
}

// The free dot over the block where the i among its letters stands, or -1.
int Reader::dotOfI(const Glyph &block, const QString &letters) const
{
    if (!letters.contains(QLatin1Char('i')))
        return -1;
    const bool ascends = std::any_of(letters.begin(), letters.end(), hasAscender);
    const double em = block.box.height() / (ascends ? ascender : xHeight);
    double before = 0, total = -bearings;
    for (QChar c : letters)
        total += advance(c);
    for (QChar c : letters) {
        if (c == QLatin1Char('i'))
            break;
        before += advance(c);
    }
    // Faces differ in letter widths more than in their proportions: place the i by its share.
    const double share = (before + advance(QLatin1Char('i')) / 2 - bearings / 2) / total;
    const double expected = block.box.x0 + share * block.box.width();
    const double xLine = block.box.y1 - xHeight * em;
    for (size_t d = 0; d < m_glyphs.size(); ++d) {
        const Box &dot = m_glyphs[d].box;
        if (m_used[d] || !m_glyphs[d].is(SymbolKind::Dot) || dot.width() > 0.3 * em)
            continue;
        if (std::abs(dot.centerX() - expected) < std::max(0.12, 0.1 / total) * block.box.width() &&
            dot.y1 <= xLine + 0.05 * em && xLine - dot.y1 < 0.3 * em)
            return int(d);
    }
    return -1;
}

void Reader::replace(const QString &name, const Match &match)
{
    Box box = m_glyphs[match.parts.front()].box;
    for (size_t i : match.parts)
        box = box.united(m_glyphs[i].box);
    for (size_t i : match.dots)
        box = box.united(m_glyphs[i].box);
    const bool ascends =
        std::any_of(name.begin(), name.end(), hasAscender) || name.contains(QLatin1Char('i'));
    const bool descends = std::any_of(name.begin(), name.end(), hasDescender);
    Glyph function;
    function.box = box;
    function.className = QStringLiteral("function");
    function.alternatives = QStringList{function.className};
    function.info = {SymbolKind::Ordinary,
                     descends ? (ascends ? VerticalShape::Both : VerticalShape::Descending)
                              : (ascends ? VerticalShape::Tall : VerticalShape::Small),
                     QLatin1Char('\\') + name};
    for (size_t i : match.parts)
        m_used[i] = true;
    for (size_t i : match.dots)
        m_used[i] = true;
    m_used[match.parts.front()] = false;
    m_glyphs[match.parts.front()] = function;
}

void Reader::run()
{
    for (size_t start : m_order) {
        if (m_used[start] || m_glyphs[start].className == QLatin1String("function"))
            continue;
        for (const QString &name : names) {
            Match match;
            if (read(name, 0, start, m_glyphs[start].box, match)) {
                replace(name, match);
                break;
            }
        }
    }
    std::vector<Glyph> kept;
    for (size_t i = 0; i < m_glyphs.size(); ++i) {
        if (!m_used[i])
            kept.push_back(std::move(m_glyphs[i]));
    }
    m_glyphs = std::move(kept);
}

} // namespace

void FunctionNameReader::join(std::vector<Glyph> &glyphs)
{
    Reader(glyphs).run();
}
