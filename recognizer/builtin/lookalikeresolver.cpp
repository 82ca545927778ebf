#include "lookalikeresolver.h"

#include <cmath>
#include <optional>

namespace {

// Letters whose small and capital forms have one shape.
const QString sameShape = QStringLiteral("cosvwxzu");

// The share of the cap height that the x-height takes in the usual maths faces (0.6 to 0.68).
constexpr double xHeightRatio = 0.64;

bool isCasePair(const Glyph &g)
{
    return g.className.size() == 1 && sameShape.contains(g.className.at(0).toLower());
}

// A symbol whose height tells a line's cap height or x-height: digits, capitals and small letters
// that have no look-alike of another case, upright of known shape.
std::optional<double> capHeightOf(const Glyph &g)
{
    if (g.className.size() != 1 || isCasePair(g) || !g.is(SymbolKind::Ordinary))
        return std::nullopt;
    const QChar c = g.className.at(0);
    if (c.isDigit() || (c.isUpper() && c != QLatin1Char('Q') && c != QLatin1Char('J')) ||
        QStringLiteral("bdhkl").contains(c))
        return g.box.height();
    if (QStringLiteral("aemnr").contains(c))
        return g.box.height() / xHeightRatio;
    return std::nullopt;
}

// The cap height of the nearest neighbour on the same baseline and of a like size, if any.
std::optional<double> capHeightNear(const std::vector<Glyph> &glyphs, const Glyph &g)
{
    std::optional<double> best;
    double bestDistance = 6 * g.box.height();
    for (const Glyph &other : glyphs) {
        const std::optional<double> cap = capHeightOf(other);
        if (&other == &g || !cap)
            continue;
        const double scale = std::max(*cap, g.box.height());
        const double distance = std::max(other.box.x0 - g.box.x1, g.box.x0 - other.box.x1);
        if (std::abs(other.box.y1 - g.box.y1) > 0.12 * scale || *cap > 2.2 * g.box.height() ||
            *cap < 0.8 * g.box.height() || distance > bestDistance)
            continue;
        best = cap;
        bestDistance = distance;
    }
    return best;
}

void settleCase(const std::vector<Glyph> &glyphs, Glyph &g)
{
    const std::optional<double> cap = capHeightNear(glyphs, g);
    if (!cap)
        return;
    // Halfway between the x-height and the cap height.
    const bool capital = g.box.height() > (1 + xHeightRatio) / 2 * *cap;
    const QString name = capital ? g.className.toUpper() : g.className.toLower();
    if (name == g.className)
        return;
    g.className = name;
    g.info = SymbolTable::info(name);
}

// \chi reaches below the baseline that x sits on: a \chi no taller than an x beside letters
// standing on its bottom line is an x.
void settleChi(const std::vector<Glyph> &glyphs, Glyph &g)
{
    if (g.className != QLatin1String("chi"))
        return;
    const std::optional<double> cap = capHeightNear(glyphs, g);
    if (!cap || g.box.height() > (1 + xHeightRatio) / 2 * *cap)
        return;
    g.className = QStringLiteral("x");
    g.info = SymbolTable::info(g.className);
}

// An l standing right against a digit on its baseline is the digit 1.
void settleOne(const std::vector<Glyph> &glyphs, Glyph &g)
{
    if (g.className != QLatin1String("l") || !g.alternatives.contains(QStringLiteral("1")))
        return;
    for (const Glyph &other : glyphs) {
        const Box &o = other.box;
        const double gap = std::max(o.x0 - g.box.x1, g.box.x0 - o.x1);
        if (other.className.size() == 1 && other.className.at(0).isDigit() && gap < 0.3 * g.box.height() &&
            std::abs(o.y1 - g.box.y1) < 0.1 * g.box.height() && o.height() > 0.75 * g.box.height()) {
            g.className = QStringLiteral("1");
            g.info = SymbolTable::info(g.className);
            return;
        }
    }
}

// An integral sign reaches well above the capitals and below the baseline; one no taller than a
// capital beside it, its top level with the capital's, is a J. So is an I reaching below the
// capital's baseline: J is the one capital with a descender.
void settleJ(const std::vector<Glyph> &glyphs, Glyph &g)
{
    const bool integral = g.className == QLatin1String("int");
    if (!integral && g.className != QLatin1String("I"))
        return;
    for (const Glyph &other : glyphs) {
        const Box &o = other.box;
        const bool tall = other.className.size() == 1 &&
                          (other.className.at(0).isUpper() || other.className.at(0).isDigit());
        const double gap = std::max(o.x0 - g.box.x1, g.box.x0 - o.x1);
        if (!tall || &other == &g || !other.is(SymbolKind::Ordinary) || gap > 1.5 * o.height() ||
            std::abs(o.y0 - g.box.y0) > 0.2 * o.height())
            continue;
        // A descender reaches a quarter of the cap height down; a script beside the I ends higher.
        const double below = (g.box.y1 - o.y1) / o.height();
        const bool j = integral ? g.box.height() < 1.45 * o.height()
                                : below > 0.12 && below < 0.45 && o.height() > 0.7 * g.box.height();
        if (j) {
            g.className = QStringLiteral("J");
            g.info = SymbolTable::info(g.className);
        }
        return;
    }
}

// Small n and m differ in width more than in shape: an m is half as wide again as it is tall, an
// n about square. Blur and pieces cut apart spoil the shape, not the box, so a narrow m is an n.
void settleArches(Glyph &g)
{
    if (g.className != QLatin1String("m") || g.box.width() >= 1.15 * g.box.height())
        return;
    g.className = QStringLiteral("n");
    g.info = SymbolTable::info(g.className);
}

} // namespace

void LookalikeResolver::resolve(std::vector<Glyph> &glyphs)
{
    for (Glyph &g : glyphs) {
        if (isCasePair(g))
            settleCase(glyphs, g);
        settleOne(glyphs, g);
        settleChi(glyphs, g);
        settleJ(glyphs, g);
        settleArches(g);
    }
}
