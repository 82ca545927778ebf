#include "glyphgrouper.h"

#include "functionnamereader.h"
#include "lookalikeresolver.h"
#include "symbolfigures.h"
#include "wordreader.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace {

bool isStemLike(const Glyph &g)
{
    static const QStringList stems = {QStringLiteral("1"), QStringLiteral("l"), QStringLiteral("I"),
                                      QStringLiteral("|")};
    return g.is(SymbolKind::StemI) || stems.contains(g.className);
}

// A dot sits right above a stem, close to it.
bool dotAbove(const Glyph &dot, const Glyph &stem)
{
    const double gap = stem.box.y0 - dot.box.y1;
    return gap > -0.2 * stem.box.height() && gap < 0.8 * stem.box.height() &&
           dot.box.width() < 0.8 * stem.box.height() &&
           dot.box.centerX() > stem.box.x0 - 0.5 * stem.box.width() &&
           dot.box.centerX() < stem.box.x1 + 0.6 * stem.box.width();
}

// Stems are narrow; a wide piece with a stem among its guesses is a letter block, not an i or j.
bool isNarrow(const Glyph &g)
{
    return g.box.width() < 0.6 * g.box.height();
}

// A j without its dot is often read as something else (J, a parenthesis); the classifier's other
// guesses tell.
bool isStemJ(const Glyph &g)
{
    return g.is(SymbolKind::StemJ) || (isNarrow(g) && g.alternatives.contains(QStringLiteral("dotless_j")));
}

// Stems take a dot; so do an i or j read whole, when their dot still stands apart.
bool takesDot(const Glyph &g)
{
    return isStemLike(g) || isStemJ(g) || g.is(SymbolKind::StemExcl) || g.className == QLatin1String("i") ||
           g.className == QLatin1String("j") ||
           (isNarrow(g) && g.alternatives.contains(QStringLiteral("dotless_i")));
}

// How far the dot is from where the stem's dot would be (over an i or j, under a !), or -1 when it
// does not fit there at all.
double dotCost(const Glyph &dot, const Glyph &stem)
{
    const Box &d = dot.box, &s = stem.box;
    if (stem.is(SymbolKind::StemExcl)) {
        const bool fits = d.y0 >= s.y1 - 0.2 * s.height() && d.y0 - s.y1 < 0.6 * s.height() &&
                          std::abs(d.centerX() - s.centerX()) < s.width();
        return fits ? std::abs(d.centerX() - s.centerX()) + std::max(0.0, d.y0 - s.y1) : -1;
    }
    if (!dotAbove(dot, stem))
        return -1;
    return std::abs(d.centerX() - s.centerX()) + std::abs(s.y0 - d.y1);
}

bool hasDotAbove(const std::vector<Glyph> &glyphs, const Glyph &stem)
{
    return std::any_of(glyphs.begin(), glyphs.end(),
                       [&](const Glyph &g) { return g.is(SymbolKind::Dot) && dotAbove(g, stem); });
}

// A piece read as m or n yet narrower than either letter: part of one, cut or broken off.
bool isArchFragment(const Glyph &g)
{
    return (g.className == QLatin1String("m") || g.className == QLatin1String("n")) &&
           g.box.width() < 0.6 * g.box.height();
}

// next touches piece on its right and spans the same height: another stroke of one small letter.
bool continuesStrokes(const Glyph &piece, const Glyph &next)
{
    const Box &a = piece.box, &b = next.box;
    const double h = std::max(a.height(), b.height());
    const bool letterLike = [](const Glyph &g) {
        return g.is(SymbolKind::Ordinary) || g.is(SymbolKind::StemI);
    }(next);
    return letterLike && (piece.is(SymbolKind::Ordinary) || piece.is(SymbolKind::StemI)) &&
           b.x0 - a.x1 <= std::max(1.0, 0.05 * h) && b.x0 > a.x0 + 0.3 * a.width() &&
           std::abs(a.y0 - b.y0) < 0.15 * h && std::abs(a.y1 - b.y1) < 0.15 * h;
}

// b is right below a, of about its width, within gap.
bool stackedBelow(const Glyph &a, const Glyph &b, double maxGap)
{
    const double gap = b.box.y0 - a.box.y1;
    return gap > -0.1 * a.box.height() - 1 && gap < maxGap && a.box.horizontalOverlap(b.box) > 0.6;
}

// Whether any glyph other than the two lies between a (above) and b (below).
bool somethingBetween(const std::vector<Glyph> &glyphs, size_t a, size_t b)
{
    const Box &top = glyphs[a].box, &bottom = glyphs[b].box;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        if (i == a || i == b)
            continue;
        const Box &g = glyphs[i].box;
        if (g.centerY() > top.y1 && g.centerY() < bottom.y0 && g.centerX() > std::max(top.x0, bottom.x0) &&
            g.centerX() < std::min(top.x1, bottom.x1))
            return true;
    }
    return false;
}

// Whether a symbol lies right above the bar or arrow, within reach, with no other bar (the line of
// a fraction the bar stands under) between them: then it is a fraction bar or a relation.
bool isCovered(const std::vector<Glyph> &glyphs, const Glyph &accent, double reach)
{
    const Box &a = accent.box;
    double ceiling = a.y0 - reach;
    for (const Glyph &g : glyphs) {
        if (&g != &accent && g.is(SymbolKind::Bar) && g.box.y1 <= a.y0 + 1 &&
            g.box.horizontalOverlap(a) > 0.3)
            ceiling = std::max(ceiling, g.box.y1);
    }
    return std::any_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) {
        return &g != &accent && !g.is(SymbolKind::Bar) && g.box.y1 <= a.y0 + 1 && g.box.y1 > ceiling &&
               g.box.horizontalOverlap(a) > 0.3;
    });
}

// Whether a bar lies over several symbols of one row at once, as \\overline{AB} does: no accent of
// one of them. A script beside the symbol under an accent is much smaller and starts lower; a root
// around it is no symbol under it.
bool spansSeveral(const std::vector<Glyph> &glyphs, const Glyph &bar)
{
    std::vector<const Glyph *> under;
    double tallest = 0;
    for (const Glyph &g : glyphs) {
        const double gap = g.box.y0 - bar.box.y1;
        const double shared = std::min(g.box.x1, bar.box.x1) - std::max(g.box.x0, bar.box.x0);
        if (&g != &bar && g.is(SymbolKind::Ordinary) && gap > -0.25 * g.box.height() &&
            gap < 0.5 * g.box.height() && shared > 0.6 * g.box.width()) {
            under.push_back(&g);
            tallest = std::max(tallest, g.box.height());
        }
    }
    return std::count_if(under.begin(), under.end(), [&](const Glyph *g) {
               return g->box.height() > 0.75 * tallest && g->box.y0 - bar.box.y1 < 0.3 * tallest;
           }) >= 2;
}

} // namespace

std::vector<Glyph> GlyphGrouper::group(std::vector<Glyph> glyphs)
{
    joinRadicalBars(glyphs);
    joinBrokenStrokes(glyphs);
    joinBrokenPieces(glyphs);
    joinInnerBars(glyphs);
    joinDots(glyphs);
    SymbolFigures::joinDotFigures(glyphs);
    joinStackedMarks(glyphs);
    joinStacks(glyphs);
    SymbolFigures::joinTildeStacks(glyphs);
    SymbolFigures::joinRepeats(glyphs);
    joinAccents(glyphs);
    WordReader::join(glyphs);
    FunctionNameReader::join(glyphs);
    dropInnerSpecks(glyphs);
    LookalikeResolver::resolve(glyphs);
    SymbolFigures::settleByNeighbours(glyphs);
    return glyphs;
}

void GlyphGrouper::joinRadicalBars(std::vector<Glyph> &glyphs)
{
    // A root sign whose bar came apart from it: a bar starting at its top right.
    std::vector<bool> used(glyphs.size(), false);
    for (Glyph &radical : glyphs) {
        if (!radical.is(SymbolKind::Radical))
            continue;
        const Box r = radical.box;
        for (size_t b = 0; b < glyphs.size(); ++b) {
            const Box &bar = glyphs[b].box;
            if (used[b] || !glyphs[b].is(SymbolKind::Bar) || bar.x0 < r.x1 - 0.4 * r.width() ||
                bar.x0 > r.x1 + 0.15 * r.height() || std::abs(bar.centerY() - r.y0) > 0.12 * r.height() + 2)
                continue;
            radical.box = r.united(bar);
            radical.vinculumStart = std::min(radical.vinculumStart, bar.x0);
            used[b] = true;
            break;
        }
    }
    dropMarked(glyphs, used);
}

// Thin joins of small letters can break, leaving an n or m as pieces side by side that touch, one
// of them a stem read as a dotless i. A printed i has its dot, so a stem without one that touches a
// neighbour of its height is a stroke of that neighbour: two strokes make an n, three an m. A piece
// read as m or n but too narrow for either is likewise part of its touching neighbour.
void GlyphGrouper::joinBrokenStrokes(std::vector<Glyph> &glyphs)
{
    std::vector<size_t> order(glyphs.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return glyphs[a].box.x0 < glyphs[b].box.x0; });
    std::vector<bool> used(glyphs.size(), false);
    for (size_t k = 0; k < order.size(); ++k) {
        if (used[order[k]])
            continue;
        std::vector<size_t> run{order[k]};
        for (bool grew = true; grew;) {
            grew = false;
            for (size_t n = k + 1; n < order.size() && !grew; ++n) {
                if (!used[order[n]] && continuesStrokes(glyphs[run.back()], glyphs[order[n]])) {
                    run.push_back(order[n]);
                    grew = true;
                }
            }
        }
        const bool undotted = std::any_of(run.begin(), run.end(), [&](size_t i) {
            return glyphs[i].is(SymbolKind::StemI) && !hasDotAbove(glyphs, glyphs[i]);
        });
        const bool fragment =
            std::any_of(run.begin(), run.end(), [&](size_t i) { return isArchFragment(glyphs[i]); });
        if (run.size() < 2 || !(undotted || fragment))
            continue;
        Box box = glyphs[run.front()].box;
        bool wide = false;
        size_t widest = run.front();
        for (size_t i : run) {
            box = box.united(glyphs[i].box);
            wide = wide || glyphs[i].box.width() > 0.6 * glyphs[i].box.height();
            widest = glyphs[i].box.width() > glyphs[widest].box.width() ? i : widest;
            used[i] = true;
        }
        used[run.front()] = false;
        // Strokes count when a stem came apart; pieces of an arch keep the reading of the largest.
        const QString name = undotted ? (run.size() >= 3 || wide ? QStringLiteral("m") : QStringLiteral("n"))
                                      : glyphs[widest].className;
        glyphs[run.front()] = Glyph::joined(name, box);
    }
    dropMarked(glyphs, used);
}

// A small glyph broken in two (the flag of a 5, the arm of a k) leaves pieces that each read as
// the whole. Printed symbols side by side overlap little if at all; these pieces lie one over the
// other, their boxes crossing, so two such readings of one class are one glyph.
void GlyphGrouper::joinBrokenPieces(std::vector<Glyph> &glyphs)
{
    std::vector<bool> used(glyphs.size(), false);
    for (size_t a = 0; a < glyphs.size(); ++a) {
        if (used[a] || !glyphs[a].is(SymbolKind::Ordinary))
            continue;
        for (size_t b = 0; b < glyphs.size(); ++b) {
            const Box &p = glyphs[a].box, &q = glyphs[b].box;
            if (b == a || used[b] || glyphs[b].className != glyphs[a].className)
                continue;
            // Crossing, or a part right on top of the rest, a hairline apart; two whole symbols
            // stacked (a subscript under a superscript) are of one height.
            const double gap = std::max(p.y0, q.y0) - std::min(p.y1, q.y1);
            const double span = std::max(p.y1, q.y1) - std::min(p.y0, q.y0);
            const bool unequal = std::min(p.height(), q.height()) < 0.7 * std::max(p.height(), q.height());
            const bool crossing = gap < 0 || (gap < 0.08 * span && unequal);
            if (crossing && p.horizontalOverlap(q) > 0.6) {
                glyphs[a].box = p.united(q);
                used[b] = true;
            }
        }
    }
    dropMarked(glyphs, used);
}

// The bar inside a \Theta is a component of its own; with the ring around it, it is one \Theta.
void GlyphGrouper::joinInnerBars(std::vector<Glyph> &glyphs)
{
    const QString theta = QStringLiteral("Theta");
    std::vector<bool> used(glyphs.size(), false);
    for (size_t ring = 0; ring < glyphs.size(); ++ring) {
        const Box &r = glyphs[ring].box;
        if (used[ring] || !glyphs[ring].is(SymbolKind::Ordinary))
            continue;
        for (size_t inner = 0; inner < glyphs.size(); ++inner) {
            const Box &b = glyphs[inner].box;
            const bool inside = inner != ring && !used[inner] && b.x0 > r.x0 && b.x1 < r.x1 && b.y0 > r.y0 &&
                                b.y1 < r.y1 && std::abs(b.centerY() - r.centerY()) < 0.2 * r.height();
            if (inside &&
                (glyphs[ring].alternatives.contains(theta) || glyphs[inner].alternatives.contains(theta))) {
                glyphs[ring] = Glyph::joined(theta, r);
                used[inner] = true;
                break;
            }
        }
    }
    dropMarked(glyphs, used);
}

// Printed dots stand clear of other symbols; a dot, or any speck far smaller than a letter, mostly
// inside that letter's box is a piece of it that came apart.
void GlyphGrouper::dropInnerSpecks(std::vector<Glyph> &glyphs)
{
    std::vector<bool> used(glyphs.size(), false);
    for (size_t d = 0; d < glyphs.size(); ++d) {
        const Box &speck = glyphs[d].box;
        const double area = speck.width() * speck.height();
        used[d] = std::any_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) {
            const Box &b = g.box;
            const double shared = std::max(0.0, std::min(b.x1, speck.x1) - std::max(b.x0, speck.x0)) *
                                  std::max(0.0, std::min(b.y1, speck.y1) - std::max(b.y0, speck.y0));
            const bool speckSized = glyphs[d].is(SymbolKind::Dot) || area < 0.08 * b.width() * b.height();
            return &g != &glyphs[d] && g.is(SymbolKind::Ordinary) && speckSized && shared > 0.6 * area;
        });
    }
    dropMarked(glyphs, used);
}

void GlyphGrouper::joinDots(std::vector<Glyph> &glyphs)
{
    std::vector<bool> used(glyphs.size(), false);
    // i, j and ! first: each dot goes to the stem it fits best, the closest pairs first, so that
    // the l of "li" does not take the dot of the i beside it.
    struct Pair
    {
        double cost;
        size_t stem, dot;
    };
    std::vector<Pair> pairs;
    for (size_t s = 0; s < glyphs.size(); ++s) {
        if (!takesDot(glyphs[s]))
            continue;
        for (size_t d = 0; d < glyphs.size(); ++d) {
            const double cost = dotCost(glyphs[d], glyphs[s]);
            if (glyphs[d].is(SymbolKind::Dot) && cost >= 0)
                pairs.push_back({cost, s, d});
        }
    }
    std::sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) { return a.cost < b.cost; });
    std::vector<bool> dotted(glyphs.size(), false);
    for (const Pair &pair : pairs) {
        if (dotted[pair.stem] || used[pair.dot])
            continue;
        const Glyph &stem = glyphs[pair.stem];
        const QString name = stem.is(SymbolKind::StemExcl) ? QStringLiteral("factorial")
                             : isStemJ(stem) || stem.className == QLatin1String("j") ? QStringLiteral("j")
                                                                                     : QStringLiteral("i");
        glyphs[pair.stem] = Glyph::joined(name, stem.box.united(glyphs[pair.dot].box));
        dotted[pair.stem] = used[pair.dot] = true;
    }
    // Stems left without a dot read as what they are on their own.
    for (size_t s = 0; s < glyphs.size(); ++s) {
        const Glyph &stem = glyphs[s];
        if (!dotted[s] &&
            (stem.is(SymbolKind::StemI) || stem.is(SymbolKind::StemJ) || stem.is(SymbolKind::StemExcl)))
            glyphs[s] = Glyph::joined(
                stem.is(SymbolKind::StemExcl) ? QStringLiteral("factorial") : stem.info.latex, stem.box);
    }
    dropMarked(glyphs, used);
}

void GlyphGrouper::joinStackedMarks(std::vector<Glyph> &glyphs)
{
    std::vector<bool> used(glyphs.size(), false);
    // \div: a bar with a dot right above and right below it.
    for (size_t b = 0; b < glyphs.size(); ++b) {
        if (used[b] || !glyphs[b].is(SymbolKind::Bar))
            continue;
        const Box bar = glyphs[b].box;
        int above = -1, below = -1;
        for (size_t d = 0; d < glyphs.size(); ++d) {
            const Box &dot = glyphs[d].box;
            if (used[d] || !glyphs[d].is(SymbolKind::Dot) ||
                std::abs(dot.centerX() - bar.centerX()) > 0.25 * bar.width())
                continue;
            if (dot.y1 <= bar.y0 && bar.y0 - dot.y1 < 0.6 * bar.width())
                above = int(d);
            else if (dot.y0 >= bar.y1 && dot.y0 - bar.y1 < 0.6 * bar.width())
                below = int(d);
        }
        if (above >= 0 && below >= 0) {
            glyphs[b] =
                Glyph::joined(QStringLiteral("div"), bar.united(glyphs[above].box).united(glyphs[below].box));
            used[above] = used[below] = true;
        }
    }
    // : and ; from two marks stacked.
    for (size_t a = 0; a < glyphs.size(); ++a) {
        if (used[a] || !glyphs[a].is(SymbolKind::Dot))
            continue;
        for (size_t b = 0; b < glyphs.size(); ++b) {
            if (b == a || used[b] || !(glyphs[b].is(SymbolKind::Dot) || glyphs[b].is(SymbolKind::Comma)))
                continue;
            const Box &top = glyphs[a].box, &bottom = glyphs[b].box;
            const double size = std::max(top.width(), top.height());
            if (bottom.y0 > top.y1 && bottom.y0 - top.y1 < 4 * size &&
                std::abs(bottom.centerX() - top.centerX()) < size) {
                const bool semicolon = glyphs[b].is(SymbolKind::Comma);
                glyphs[a] = Glyph::joined(semicolon ? QStringLiteral("semicolon") : QStringLiteral("colon"),
                                          top.united(bottom));
                used[b] = true;
                break;
            }
        }
    }
    dropMarked(glyphs, used);
}

void GlyphGrouper::joinStacks(std::vector<Glyph> &glyphs)
{
    std::vector<bool> used(glyphs.size(), false);
    // Bars of one width stacked closely: = and \equiv.
    for (size_t a = 0; a < glyphs.size(); ++a) {
        if (used[a] || !glyphs[a].is(SymbolKind::Bar))
            continue;
        std::vector<size_t> stack{a};
        bool grew = true;
        while (grew && stack.size() < 3) {
            grew = false;
            const Glyph &last = glyphs[stack.back()];
            for (size_t b = 0; b < glyphs.size(); ++b) {
                const Glyph &next = glyphs[b];
                if (used[b] || std::find(stack.begin(), stack.end(), b) != stack.end() ||
                    !next.is(SymbolKind::Bar))
                    continue;
                const double ratio = next.box.width() / std::max(1.0, last.box.width());
                if (ratio > 0.75 && ratio < 1.33 && last.box.horizontalOverlap(next.box) > 0.8 &&
                    next.box.y0 >= last.box.y1 && next.box.y0 - last.box.y1 < 0.45 * last.box.width() &&
                    !somethingBetween(glyphs, stack.back(), b)) {
                    stack.push_back(b);
                    grew = true;
                    break;
                }
            }
        }
        if (stack.size() < 2)
            continue;
        Box box = glyphs[a].box;
        for (size_t i : stack) {
            box = box.united(glyphs[i].box);
            used[i] = true;
        }
        used[a] = false;
        glyphs[a] = Glyph::joined(stack.size() == 3 ? QStringLiteral("equiv") : QStringLiteral("eq"), box);
    }
    // A relation or + with a bar under it (\leq \geq \subseteq \pm), a bar over + (\mp), two tildes.
    static const QHash<QString, QString> withBarBelow = {
        {QStringLiteral("<"), QStringLiteral("leq")},
        {QStringLiteral(">"), QStringLiteral("geq")},
        {QStringLiteral("subset"), QStringLiteral("subseteq")},
        {QStringLiteral("+"), QStringLiteral("pm")}};
    for (size_t s = 0; s < glyphs.size(); ++s) {
        if (used[s])
            continue;
        const Glyph &symbol = glyphs[s];
        const double maxGap = 0.6 * symbol.box.height();
        for (size_t b = 0; b < glyphs.size(); ++b) {
            if (b == s || used[b])
                continue;
            const Glyph &other = glyphs[b];
            QString name;
            if (withBarBelow.contains(symbol.className) && other.is(SymbolKind::Bar) &&
                stackedBelow(symbol, other, maxGap) && other.box.width() < 1.6 * symbol.box.width())
                name = withBarBelow.value(symbol.className);
            else if (symbol.className == QLatin1String("+") && other.is(SymbolKind::Bar) &&
                     stackedBelow(other, symbol, maxGap) && other.box.width() < 1.6 * symbol.box.width())
                name = QStringLiteral("mp");
            else if (symbol.is(SymbolKind::Tilde) && other.is(SymbolKind::Tilde) &&
                     stackedBelow(symbol, other, 1.5 * symbol.box.height()))
                name = QStringLiteral("approx");
            if (name.isEmpty())
                continue;
            glyphs[s] = Glyph::joined(name, symbol.box.united(other.box));
            used[b] = true;
            break;
        }
    }
    dropMarked(glyphs, used);
}

// Accents are set at one width whatever their base (a wide capital may be three times as wide),
// above it by less than half its height, centred over it or, over an italic letter, shifted right
// by its slant (about a third of its width).
constexpr double accentReachAbove = 0.5;
constexpr double accentSinksInto = 0.25;
constexpr double accentSlantLeft = 0.2;
constexpr double accentSlantRight = 0.35;
constexpr double accentWidthOverBase = 2.2;
constexpr double baseWidthOverAccent = 3.5;
// A wide accent stretches over all its letters: each letter lies under it, give or take this share
// of the accent's width.
constexpr double wideAccentSlack = 0.05;
// Most of each letter lies under it: an italic capital's top reaches past the arrow's end.
constexpr double wideAccentCover = 0.7;
// Scripts are set 0.7 times smaller: a digit or capital under the accent shorter than this share
// of the tallest letter there is a script (small letters are shorter by their shape).
constexpr double wideAccentScriptShare = 0.8;
// A small letter reaches about 0.65 of a capital's height: halfway is the line between them.
constexpr double wideAccentCapitalShare = 0.82;
// The two dots of \ddot stand about two dot sizes apart (centre to centre), the dots of two
// \dot accents side by side a letter's width.
constexpr double ddotMaxStep = 3.5;
// A \dot stands within this share of its letter's width from the letter's centre.
constexpr double dotAccentOffset = 0.3;

namespace {

bool isAccentGlyph(const Glyph &g)
{
    return !g.info.accent.isEmpty() && !g.is(SymbolKind::Ordinary);
}

// Where the accent would stand over base, or -1 when it stands elsewhere: its horizontal
// distance from the base's centre plus its height above the base's top.
double accentCost(const Glyph &accent, const Glyph &base)
{
    const Box &a = accent.box, &b = base.box;
    const double gap = b.y0 - a.y1;
    // A dot over a letter stands clear of it; one beside the letter's top is a \cdot.
    const double sink = accent.is(SymbolKind::Dot) ? 1.0 : accentSinksInto * b.height();
    const bool under = gap > -sink && gap < accentReachAbove * b.height();
    const bool aligned =
        a.centerX() > b.x0 - accentSlantLeft * b.width() && a.centerX() < b.x1 + accentSlantRight * b.width();
    // A dot is far narrower than any letter it may stand over; it stands over the letter's middle
    // (shifted by an italic's slant), where the dot of an i within touching letters does not.
    const bool dot = accent.is(SymbolKind::Dot);
    const bool sized = a.width() < accentWidthOverBase * b.width() + 2 &&
                       (dot || b.width() < baseWidthOverAccent * a.width() + 2);
    if (!under || !aligned || !sized ||
        (dot && std::abs(a.centerX() - b.centerX()) > dotAccentOffset * b.width()))
        return -1;
    return std::abs(a.centerX() - b.centerX()) + std::abs(gap);
}

// The letters under a wide accent, left to right: at least two, each under it.
std::vector<size_t> basesUnder(const std::vector<Glyph> &glyphs, size_t accent, const std::vector<bool> &used)
{
    const Box &a = glyphs[accent].box;
    const double slack = wideAccentSlack * a.width();
    std::vector<size_t> bases;
    double tallest = 0;
    for (size_t g = 0; g < glyphs.size(); ++g) {
        const Box &b = glyphs[g].box;
        const double gap = b.y0 - a.y1;
        const double covered = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
        if (g != accent && !used[g] && glyphs[g].is(SymbolKind::Ordinary) &&
            covered > wideAccentCover * b.width() - slack && gap > -accentSinksInto * b.height() &&
            gap < accentReachAbove * b.height()) {
            bases.push_back(g);
            tallest = std::max(tallest, b.height());
        }
    }
    // The letters under it are of one size: a script beside a letter under a \vec is not under it.
    const bool scripted = std::any_of(bases.begin(), bases.end(), [&](size_t g) {
        return glyphs[g].box.height() < wideAccentScriptShare * tallest &&
               glyphs[g].info.shape != VerticalShape::Small;
    });
    std::sort(bases.begin(), bases.end(),
              [&](size_t x, size_t y) { return glyphs[x].box.x0 < glyphs[y].box.x0; });
    return bases.size() >= 2 && !scripted ? bases : std::vector<size_t>{};
}

// The letters under a wide accent as one glyph: "\overrightarrow{A B}" with the letters' box.
Glyph wideAccented(const std::vector<Glyph> &glyphs, const std::vector<size_t> &bases, const QString &command)
{
    Glyph glyph;
    QStringList inner;
    bool tall = false, descends = false;
    glyph.box = glyphs[bases.front()].box;
    // Letters whose capital differs from the small one only in size take the case their height
    // gives against a capital beside them (U beside A, not u).
    static const QString casePairs = QStringLiteral("cosuvwxz");
    double capital = 0;
    for (size_t b : bases) {
        const QString &name = glyphs[b].className;
        if (name.size() == 1 && name.at(0).isUpper() && !casePairs.contains(name.at(0).toLower()))
            capital = std::max(capital, glyphs[b].box.height());
    }
    for (size_t b : bases) {
        const Glyph &g = glyphs[b];
        glyph.box = glyph.box.united(g.box);
        QString latex = g.info.latex;
        if (capital > 0 && latex.size() == 1 && casePairs.contains(latex.at(0).toLower()))
            latex = g.box.height() > wideAccentCapitalShare * capital ? latex.toUpper() : latex.toLower();
        inner.append(latex);
        tall = tall || g.info.shape == VerticalShape::Tall || g.info.shape == VerticalShape::Both;
        descends =
            descends || g.info.shape == VerticalShape::Descending || g.info.shape == VerticalShape::Both;
    }
    glyph.className = QStringLiteral("accented");
    glyph.alternatives = QStringList{glyph.className};
    glyph.info.kind = SymbolKind::Ordinary;
    glyph.info.shape = descends ? (tall ? VerticalShape::Both : VerticalShape::Descending)
                                : (tall ? VerticalShape::Tall : VerticalShape::Small);
    glyph.info.latex = QStringLiteral("%1{%2}").arg(command, inner.join(QLatin1Char(' ')));
    return glyph;
}

} // namespace

// Accents printed in pieces: an arrow stretched over several letters is a rule ending in an arrow
// head, and \ddot is two dots side by side over one letter.
void GlyphGrouper::joinAccentPieces(std::vector<Glyph> &glyphs)
{
    std::vector<bool> used(glyphs.size(), false);
    for (size_t h = 0; h < glyphs.size(); ++h) {
        if (used[h] || !glyphs[h].is(SymbolKind::Arrow))
            continue;
        for (size_t r = 0; r < glyphs.size(); ++r) {
            const Box &head = glyphs[h].box, &rule = glyphs[r].box;
            if (r == h || used[r] || !glyphs[r].is(SymbolKind::Bar))
                continue;
            const double touch = std::max(1.0, 0.1 * head.height());
            if (rule.x0 < head.x0 && rule.x1 >= head.x0 - touch && rule.centerY() > head.y0 &&
                rule.centerY() < head.y1 && rule.height() <= head.height()) {
                glyphs[h] = Glyph::joined(glyphs[h].className, head.united(rule));
                used[r] = true;
            }
        }
    }
    for (size_t a = 0; a < glyphs.size(); ++a) {
        if (used[a] || !glyphs[a].is(SymbolKind::Dot))
            continue;
        for (size_t b = 0; b < glyphs.size(); ++b) {
            const Box &p = glyphs[a].box, &q = glyphs[b].box;
            const double size = std::max({p.width(), p.height(), q.width(), q.height()});
            const double step = q.centerX() - p.centerX();
            if (b == a || used[b] || !glyphs[b].is(SymbolKind::Dot) || step <= 0 ||
                step > ddotMaxStep * size || std::abs(q.centerY() - p.centerY()) > 0.5 * size)
                continue;
            Glyph pair = Glyph::joined(QStringLiteral("ddot"), p.united(q));
            const bool overLetter = std::any_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) {
                return g.is(SymbolKind::Ordinary) && accentCost(pair, g) >= 0;
            });
            if (!overLetter)
                continue;
            glyphs[a] = pair;
            used[b] = true;
            break;
        }
    }
    dropMarked(glyphs, used);
}

void GlyphGrouper::joinAccents(std::vector<Glyph> &glyphs)
{
    joinAccentPieces(glyphs);
    std::vector<bool> used(glyphs.size(), false);
    std::vector<Glyph> added;
    for (size_t a = 0; a < glyphs.size(); ++a) {
        const Glyph &accent = glyphs[a];
        if (used[a] || !isAccentGlyph(accent))
            continue;
        // A bar or arrow with something right above it is a fraction bar or a relation instead; a
        // bar above is the line of a fraction the accented symbol stands in.
        const bool rule = accent.is(SymbolKind::Bar) || accent.is(SymbolKind::Arrow);
        if (!accent.info.wideAccent.isEmpty()) {
            const std::vector<size_t> bases = basesUnder(glyphs, a, used);
            if (!bases.empty() && !(rule && isCovered(glyphs, accent, glyphs[bases.front()].box.height()))) {
                added.push_back(wideAccented(glyphs, bases, accent.info.wideAccent));
                for (size_t b : bases)
                    used[b] = true;
                used[a] = true;
                continue;
            }
        }
        // The base: the ordinary symbol right under the accent that it is best centred over.
        int base = -1;
        double best = 0;
        for (size_t g = 0; g < glyphs.size(); ++g) {
            const double cost =
                g == a || used[g] || !glyphs[g].is(SymbolKind::Ordinary) ? -1 : accentCost(accent, glyphs[g]);
            if (cost >= 0 && (base < 0 || cost < best)) {
                base = int(g);
                best = cost;
            }
        }
        if (base < 0 || (rule && isCovered(glyphs, accent, glyphs[base].box.height())))
            continue;
        if (accent.is(SymbolKind::Bar) && spansSeveral(glyphs, accent))
            continue;
        Glyph &target = glyphs[base];
        target.info.latex = QStringLiteral("%1{%2}").arg(accent.info.accent, target.info.latex);
        target.alternatives = QStringList{target.className};
        used[a] = true;
    }
    dropMarked(glyphs, used);
    glyphs.insert(glyphs.end(), added.begin(), added.end());
}
