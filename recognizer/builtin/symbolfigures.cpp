#include "symbolfigures.h"

#include <algorithm>
#include <cmath>

namespace {

// Marks of one figure are printed at one size: a dot half again as large as another is not its twin.
constexpr double twinSizeRatio = 1.8;
// The dots of \ldots, \vdots and \ddots stand 2.5 to 3 dot widths apart (centre to centre) in
// the usual faces, those of \therefore and \because about 4 to 5; blur and small print enlarge
// the dots, so the steps are bounded in dot sizes with room on both sides.
constexpr double minDotStep = 1.4;
constexpr double maxDotStep = 7.0;
// Marks on one line lie within this share of a dot's size of it (anti-aliasing moves a box by a
// pixel or so, a dot is 3 or more pixels).
constexpr double sameLine = 0.6;
// Evenly spaced: the two steps of a figure differ by at most this share of the larger.
constexpr double evenSteps = 0.35;
// A \therefore's top dot stands at least this many dot sizes above the other two.
constexpr double triangleRise = 1.2;
// Bars and slashes of one sign are of one height and stand level.
constexpr double twinHeightRatio = 1.2;
constexpr double levelOverlap = 0.85;
// The two strokes of \| or // stand closer than a third of their height (a fifth in the usual
// faces); | x | or / x / have a symbol between them.
constexpr double strokePairGap = 0.35;
// Relations are set with a thick space (5/18 em; a bar is about 1 em tall) on both sides; a norm's
// bars stand against what they enclose, apart only by that symbol's side bearing (an italic x
// leaves about 0.15 em).
constexpr double relationSpace = 0.22;
// Integral signs of \iint are kerned together: their boxes overlap or nearly touch.
constexpr double integralGap = 0.5;
// The tilde of \simeq and \cong stands above its bars by at most about its own height.
constexpr double tildeStackGap = 1.5;
// The degree ring is set as a superscript: its bottom above the middle of the number's digits,
// its height less than half of theirs (0.43 in Computer Modern) where a superscript 0 is as tall as
// 0.7 of them.
constexpr double degreeRaise = 0.5;
constexpr double degreeHeight = 0.6;
constexpr double degreeGap = 0.5;
// A prime's top is level with its letter's top or higher; a comma's top lies at the baseline, at
// least a quarter of the height of the letter (or subscript) before it below that one's top.
constexpr double primeDrop = 0.25;

double dotSize(const Glyph &g)
{
    return std::max(1.0, std::max(g.box.width(), g.box.height()));
}

bool evenlySpaced(double a, double b)
{
    return std::abs(a - b) <= evenSteps * std::max(std::abs(a), std::abs(b));
}

bool inStepRange(double step, double size)
{
    return std::abs(step) >= minDotStep * size && std::abs(step) <= maxDotStep * size;
}

// The figure three dots (sorted by x) make, or an empty name.
QString dotFigure(const Glyph &a, const Glyph &b, const Glyph &c)
{
    const double size = std::max({dotSize(a), dotSize(b), dotSize(c)});
    const double smallest = std::min({dotSize(a), dotSize(b), dotSize(c)});
    if (size > twinSizeRatio * smallest)
        return {};
    const double dx1 = b.box.centerX() - a.box.centerX(), dx2 = c.box.centerX() - b.box.centerX();
    const double dy1 = b.box.centerY() - a.box.centerY(), dy2 = c.box.centerY() - b.box.centerY();
    const double line = sameLine * size;
    if (std::abs(dy1) < line && std::abs(dy2) < line && inStepRange(dx1, size) && inStepRange(dx2, size) &&
        evenlySpaced(dx1, dx2))
        return QStringLiteral("ldots");
    if (std::abs(dx1) < line && std::abs(dx2) < line) {
        // Sorted by x, a column may come in any order: look at it from top to bottom.
        double ys[] = {a.box.centerY(), b.box.centerY(), c.box.centerY()};
        std::sort(std::begin(ys), std::end(ys));
        const double s1 = ys[1] - ys[0], s2 = ys[2] - ys[1];
        return inStepRange(s1, size) && inStepRange(s2, size) && evenlySpaced(s1, s2)
                   ? QStringLiteral("vdots")
                   : QString();
    }
    if (inStepRange(dx1, size) && inStepRange(dx2, size) && inStepRange(dy1, size) &&
        inStepRange(dy2, size) && dy1 > 0 && dy2 > 0 && evenlySpaced(dx1, dx2) && evenlySpaced(dy1, dy2))
        return QStringLiteral("ddots");
    // A triangle: the middle dot halfway between the outer two, above them or below.
    const double rise = (a.box.centerY() + c.box.centerY()) / 2 - b.box.centerY();
    const double middle = (a.box.centerX() + c.box.centerX()) / 2;
    if (std::abs(a.box.centerY() - c.box.centerY()) < line && std::abs(b.box.centerX() - middle) < line &&
        inStepRange(dx1 + dx2, size) && std::abs(rise) >= triangleRise * size &&
        std::abs(rise) <= maxDotStep * size)
        return rise > 0 ? QStringLiteral("therefore") : QStringLiteral("because");
    return {};
}

// Whether a glyph other than the given ones has its centre inside box.
bool otherInside(const std::vector<Glyph> &glyphs, const Box &box, std::initializer_list<size_t> except)
{
    for (size_t i = 0; i < glyphs.size(); ++i) {
        if (std::find(except.begin(), except.end(), i) != except.end())
            continue;
        const Box &g = glyphs[i].box;
        if (g.centerX() > box.x0 && g.centerX() < box.x1 && g.centerY() > box.y0 && g.centerY() < box.y1)
            return true;
    }
    return false;
}

// Whether a glyph other than the given ones reaches into box.
bool otherOverlaps(const std::vector<Glyph> &glyphs, const Box &box, std::initializer_list<size_t> except)
{
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const Box &g = glyphs[i].box;
        if (std::find(except.begin(), except.end(), i) == except.end() && g.x0 < box.x1 && g.x1 > box.x0 &&
            g.y0 < box.y1 && g.y1 > box.y0)
            return true;
    }
    return false;
}

bool isBarStroke(const Glyph &g)
{
    return g.className == QLatin1String("|");
}

bool isSlash(const Glyph &g)
{
    return g.className == QLatin1String("/");
}

bool twins(const Glyph &a, const Glyph &b)
{
    const double ratio = a.box.height() / std::max(1.0, b.box.height());
    return ratio < twinHeightRatio && ratio > 1 / twinHeightRatio &&
           a.box.verticalOverlap(b.box) > levelOverlap;
}

// The gap from the glyph to its nearest neighbour on one side at its level, or -1 when none.
double sideGap(const std::vector<Glyph> &glyphs, const Box &box, bool left)
{
    double best = -1;
    for (const Glyph &g : glyphs) {
        if (g.box.verticalOverlap(box) < 0.3 || g.is(SymbolKind::Dot))
            continue;
        const double gap = left ? box.x0 - g.box.x1 : g.box.x0 - box.x1;
        if (gap >= -1 && (left ? g.box.centerX() < box.x0 : g.box.centerX() > box.x1) &&
            (best < 0 || gap < best))
            best = std::max(0.0, gap);
    }
    return best;
}

// How low a prime's top may lie after the two glyphs nearest before g on its line (a letter and
// its subscript), or -1 when there are none.
double primeFloor(const std::vector<Glyph> &glyphs, const Glyph &g)
{
    const Glyph *nearest[2] = {nullptr, nullptr};
    for (const Glyph &o : glyphs) {
        if (&o == &g || o.box.x1 > g.box.x0 + 1 || o.box.y1 < g.box.y0 || !o.is(SymbolKind::Ordinary))
            continue;
        if (!nearest[0] || o.box.x1 > nearest[0]->box.x1) {
            nearest[1] = nearest[0];
            nearest[0] = &o;
        } else if (!nearest[1] || o.box.x1 > nearest[1]->box.x1) {
            nearest[1] = &o;
        }
    }
    if (!nearest[0])
        return -1;
    const Glyph *lower = nearest[1] && nearest[1]->box.y0 > nearest[0]->box.y0 ? nearest[1] : nearest[0];
    return lower->box.y0 + primeDrop * lower->box.height();
}

} // namespace

void SymbolFigures::joinDotFigures(std::vector<Glyph> &glyphs)
{
    std::vector<size_t> dots;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        if (glyphs[i].is(SymbolKind::Dot))
            dots.push_back(i);
    }
    std::sort(dots.begin(), dots.end(),
              [&](size_t a, size_t b) { return glyphs[a].box.x0 < glyphs[b].box.x0; });
    struct Figure
    {
        double extent;
        size_t a, b, c;
        QString name;
    };
    std::vector<Figure> figures;
    for (size_t i = 0; i < dots.size(); ++i) {
        for (size_t j = i + 1; j < dots.size(); ++j) {
            for (size_t k = j + 1; k < dots.size(); ++k) {
                const Glyph &a = glyphs[dots[i]], &b = glyphs[dots[j]], &c = glyphs[dots[k]];
                const QString name = dotFigure(a, b, c);
                // Nothing else comes within a dot's size of the figure: dots with digits or
                // letters between them are decimal points and full stops.
                const double margin = std::min({dotSize(a), dotSize(b), dotSize(c)});
                const Box box = a.box.united(b.box).united(c.box);
                const Box around{box.x0 - margin, box.y0 - margin, box.x1 + margin, box.y1 + margin};
                if (!name.isEmpty() && !otherOverlaps(glyphs, around, {dots[i], dots[j], dots[k]}))
                    figures.push_back({box.width() + box.height(), dots[i], dots[j], dots[k], name});
            }
        }
    }
    // The tightest figures first, so that a dot goes to its own figure.
    std::sort(figures.begin(), figures.end(),
              [](const Figure &x, const Figure &y) { return x.extent < y.extent; });
    std::vector<bool> used(glyphs.size(), false);
    for (const Figure &f : figures) {
        if (used[f.a] || used[f.b] || used[f.c])
            continue;
        const Box box = glyphs[f.a].box.united(glyphs[f.b].box).united(glyphs[f.c].box);
        glyphs[f.a] = Glyph::joined(f.name, box);
        used[f.b] = used[f.c] = true;
    }
    dropMarked(glyphs, used);
}

void SymbolFigures::joinRepeats(std::vector<Glyph> &glyphs)
{
    std::vector<size_t> order(glyphs.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return glyphs[a].box.x0 < glyphs[b].box.x0; });
    std::vector<bool> used(glyphs.size(), false);
    for (size_t k = 0; k < order.size(); ++k) {
        const size_t first = order[k];
        const Glyph &g = glyphs[first];
        const bool integral = g.className == QLatin1String("int");
        if (used[first] || !(integral || isBarStroke(g) || isSlash(g)))
            continue;
        std::vector<size_t> run{first};
        for (size_t n = k + 1; n < order.size() && run.size() < (integral ? 3u : 2u); ++n) {
            const Glyph &last = glyphs[run.back()], &next = glyphs[order[n]];
            if (used[order[n]] || next.className != g.className)
                continue;
            const double gap = next.box.x0 - last.box.x1;
            const double reach =
                integral ? integralGap * last.box.width() : strokePairGap * last.box.height();
            // Strokes with a symbol between them are | x | or / x /; an integral's limits may
            // reach into the box of the sign before them, so only the strokes are checked.
            const Box between{std::min(last.box.x1, next.box.x0), std::max(last.box.y0, next.box.y0),
                              std::max(last.box.x1, next.box.x0), std::min(last.box.y1, next.box.y1)};
            if (!twins(last, next) || gap > reach ||
                (!integral && otherInside(glyphs, between, {run.back(), order[n]})))
                break;
            run.push_back(order[n]);
        }
        if (run.size() < 2)
            continue;
        Box box = g.box;
        for (size_t i : run) {
            box = box.united(glyphs[i].box);
            used[i] = true;
        }
        QString name;
        if (integral) {
            name = run.size() == 3 ? QStringLiteral("iiint") : QStringLiteral("iint");
        } else if (isSlash(g)) {
            name = QStringLiteral("slashes");
        } else {
            // A relation stands apart from its neighbours; a norm's bars touch what they enclose.
            const double space = relationSpace * box.height();
            const double left = sideGap(glyphs, box, true), right = sideGap(glyphs, box, false);
            // A pair at either end of the formula is a norm's (a relation stands between two sides).
            const bool spaced = left > space && right > space;
            name = spaced ? QStringLiteral("parallel") : QStringLiteral("Vert");
        }
        used[first] = false;
        glyphs[first] = Glyph::joined(name, box);
    }
    dropMarked(glyphs, used);
}

void SymbolFigures::joinTildeStacks(std::vector<Glyph> &glyphs)
{
    std::vector<bool> used(glyphs.size(), false);
    for (size_t t = 0; t < glyphs.size(); ++t) {
        const Glyph &top = glyphs[t];
        const bool tilde = top.className == QLatin1String("sim");
        if (used[t] || !(tilde || isSlash(top)))
            continue;
        for (size_t b = 0; b < glyphs.size(); ++b) {
            const Glyph &other = glyphs[b];
            if (b == t || used[b])
                continue;
            const double ratio = other.box.width() / std::max(1.0, top.box.width());
            QString name;
            if (tilde && ratio > 0.6 && ratio < 1.6 && top.box.horizontalOverlap(other.box) > 0.6) {
                const double gap = other.box.y0 - top.box.y1;
                if (gap >= -1 && gap < tildeStackGap * top.box.height())
                    name = other.is(SymbolKind::Bar)                ? QStringLiteral("simeq")
                           : other.className == QLatin1String("eq") ? QStringLiteral("cong")
                                                                    : QString();
            } else if (!tilde && other.className == QLatin1String("eq")) {
                // A slash struck through =: \not=, printed as \neq.
                const Box &s = top.box, &e = other.box;
                if (s.y0 < e.y0 && s.y1 > e.y1 && s.centerX() > e.x0 && s.centerX() < e.x1)
                    name = QStringLiteral("neq");
            }
            if (name.isEmpty())
                continue;
            glyphs[t] = Glyph::joined(name, top.box.united(other.box));
            used[b] = true;
            break;
        }
    }
    dropMarked(glyphs, used);
}

void SymbolFigures::settleByNeighbours(std::vector<Glyph> &glyphs)
{
    for (Glyph &g : glyphs) {
        // A prime stands at the top of the letter before it, above a subscript's top; a mark of its
        // shape whose top lies lower is a comma (small print makes the two alike).
        if (g.className == QLatin1String("prime")) {
            const double floor = primeFloor(glyphs, g);
            if (floor >= 0 && g.box.y0 > floor)
                g = Glyph::joined(QStringLiteral("comma"), g.box);
            continue;
        }
        // A | between set braces with something on both sides is the \mid of set-builder notation.
        if (isBarStroke(g)) {
            const Glyph *open = nullptr, *close = nullptr;
            bool otherBar = false, leftContent = false, rightContent = false;
            for (const Glyph &o : glyphs) {
                if (&o == &g || o.box.verticalOverlap(g.box) < 0.5)
                    continue;
                const bool left = o.box.centerX() < g.box.centerX();
                if (o.className == QLatin1String("lbrace") && left && (!open || o.box.x0 > open->box.x0))
                    open = &o;
                else if (o.className == QLatin1String("rbrace") && !left &&
                         (!close || o.box.x0 < close->box.x0))
                    close = &o;
            }
            if (open && close) {
                for (const Glyph &o : glyphs) {
                    const bool between = o.box.centerX() > open->box.x1 && o.box.centerX() < close->box.x0;
                    if (&o == &g || !between)
                        continue;
                    otherBar = otherBar || isBarStroke(o);
                    (o.box.centerX() < g.box.centerX() ? leftContent : rightContent) = true;
                }
                if (!otherBar && leftContent && rightContent)
                    g = Glyph::joined(QStringLiteral("mid"), g.box);
            }
            continue;
        }
        // A small round o (or 0, O, \circ) raised right after a digit is the degree sign.
        static const QStringList rings = {QStringLiteral("o"), QStringLiteral("O"), QStringLiteral("0"),
                                          QStringLiteral("Theta"), QStringLiteral("circ")};
        if (!rings.contains(g.className))
            continue;
        for (const Glyph &o : glyphs) {
            const Box &d = o.box;
            const bool digit = o.className.size() == 1 && o.className.at(0).isDigit();
            if (&o == &g || !digit || d.x1 > g.box.x0 + 1 || g.box.x0 - d.x1 > degreeGap * d.height())
                continue;
            if (g.box.y1 < d.y0 + degreeRaise * d.height() && g.box.height() < degreeHeight * d.height() &&
                g.box.y1 > d.y0 - degreeHeight * d.height()) {
                g = Glyph::joined(QStringLiteral("circ"), g.box);
                break;
            }
        }
    }
}
