#include "layoutanalyzer.h"
#include "layoutunits.h"

#include <algorithm>
#include <cmath>

using namespace LayoutUnits;

namespace {

// How far below the baseline a unit beside the base may reach and still be its superscript: none
// does, but a superscript fraction's denominator or a root's tip may touch the baseline.
constexpr double scriptDrop = 0.1;

bool canTakeScripts(const Unit &u)
{
    switch (u.kind) {
    case SymbolKind::Operator:
    case SymbolKind::Relation:
    case SymbolKind::Open:
    case SymbolKind::Bar:
    case SymbolKind::Dot:
    case SymbolKind::Comma:
    case SymbolKind::Arrow:
    case SymbolKind::Tilde:
        return false;
    default:
        return true;
    }
}

enum class Relation
{
    Same,
    Superscript,
    Subscript
};

// Where u sits against the base it follows.
Relation relationOf(const Unit &base, const Unit &u, const RowMetrics &row)
{
    // Delimiters taller than the row's letters enclose a part of the row; they are no script.
    const bool delimiter =
        u.kind == SymbolKind::Open || u.kind == SymbolKind::Close || u.kind == SymbolKind::Fence;
    if (delimiter && u.box.height() > 1.3 * row.size)
        return Relation::Same;
    if (isIntegral(base)) {
        // An integral's limits sit at its top and bottom right, both smaller than the sign.
        const Box &op = base.box;
        if (u.box.height() > 0.6 * op.height())
            return Relation::Same;
        if (u.box.centerY() < op.y0 + 0.3 * op.height())
            return Relation::Superscript;
        if (u.box.centerY() > op.y0 + 0.7 * op.height())
            return Relation::Subscript;
        return Relation::Same;
    }
    double baseline = base.baseline, size = base.size;
    if (!base.measured || size <= 0) {
        baseline = row.baseline;
        size = row.size;
    }
    // A structure reaching from below the base's baseline to above its top stands beside it, as a
    // root or fraction after a number does; scripts stay above the baseline or below the top.
    if (u.box.y0 < baseline - size && u.box.y1 > baseline + scriptDrop * size)
        return Relation::Same;
    const double raised = baseline - u.baseline;
    const bool smaller = u.size < 0.85 * size;
    // A script is set about 0.7 times smaller; a subscript drops only a little below the baseline.
    const bool clearlySmaller = u.measured && u.size < 0.75 * size;
    // Letters and digits of the row rest on its baseline; a superscript's bottom stays well above.
    if ((raised > 0.35 * size && (smaller || raised > 0.7 * size)) ||
        (u.measured && u.box.y1 < baseline - 0.3 * size))
        return Relation::Superscript;
    if ((raised < -0.15 * size && smaller) || raised < -0.6 * size ||
        (clearlySmaller && raised < -0.04 * size) ||
        (raised < -0.25 * size && u.measured && u.size < 0.92 * size))
        return Relation::Subscript;
    // Smaller and lower together: each shows a little, the two add up.
    const double drop = -raised / size;
    if (u.measured && drop > 0.05 && (1 - u.size / size) + 1.5 * drop > 0.35)
        return Relation::Subscript;
    // Every letter of the row reaches at least its x-height; a subscript's top stays well below.
    const bool lowTop = u.box.y0 - (baseline - size) > 0.45 * size;
    if (u.measured && lowTop && u.box.y1 > baseline + 0.05 * size)
        return Relation::Subscript;
    return Relation::Same;
}

// Which script u carries on, if any: one it follows closely whose axis is nearer its own than the
// base's. Scripts set their operators without the spaces of the main row, so they stay close.
Relation continuedScript(const Units (&scripts)[2], const Unit &u, double baseAxis, double baseSize)
{
    if (u.measured && u.size >= 0.85 * baseSize)
        return Relation::Same;
    // Scripts are set about 0.7 times smaller: a sign taller than the base's capitals, as a slash
    // reaching below the baseline is, belongs to the main row.
    if (!u.measured && u.box.height() > 1.15 * baseSize)
        return Relation::Same;
    // A letter or digit clearly smaller than the base belongs to a script, perhaps one level deeper.
    const bool scriptSized = u.measured && u.size < 0.8 * baseSize;
    Relation best = Relation::Same;
    double nearest = scriptSized ? 1e9 : std::abs(axisOf(u) - baseAxis);
    for (int level = 0; level < 2; ++level) {
        const Units &script = scripts[level];
        if (script.empty())
            continue;
        // Next to the script on its band, not stacked over it as the other script is.
        const Box box = unitedBox(script);
        const double gap = u.box.x0 - box.x1;
        if (gap > 0.35 * baseSize || gap < -0.3 * u.box.width() || u.box.verticalOverlap(box) < 0.4)
            continue;
        const RowMetrics metrics = rowMetrics(script);
        const double distance = std::abs(axisOf(u) - (metrics.baseline - axisHeight * metrics.size));
        if (distance < nearest) {
            nearest = distance;
            best = level == 0 ? Relation::Superscript : Relation::Subscript;
        }
    }
    return best;
}

// Letters whose capital differs from the small one mostly in size.
QString otherCase(const QString &latex)
{
    static const QString pairs = QStringLiteral("cosvwxzu");
    if (latex.size() != 1 || !pairs.contains(latex[0].toLower()))
        return {};
    return latex[0].isUpper() ? latex.toLower() : latex.toUpper();
}

// Decides small or capital for a letter by its height against the row's unambiguous letters. When
// aligned is set, only a letter whose top lies on the row's x-height or cap line is settled: one
// that is not may be a script beside them.
void settleCase(Unit &u, const Units &row, bool aligned = false)
{
    if (!u.measured || otherCase(u.latex).isEmpty())
        return;
    // Only letters on its own baseline tell: a script beside it is set smaller, and a delimited group
    // carries the size of what it encloses.
    Units plain;
    for (const Unit &other : row) {
        if (other.measured && otherCase(other.latex).isEmpty() &&
            other.className != QLatin1String("delimited") &&
            std::abs(other.baseline - u.box.y1) < 0.12 * other.size)
            plain.push_back(other);
    }
    if (plain.empty())
        return;
    const RowMetrics metrics = rowMetrics(plain);
    const double capHeight = metrics.size;
    const bool small = u.box.height() < 0.8 * capHeight;
    const double topLine = metrics.baseline - (small ? xHeight : 1.0) * capHeight;
    if (aligned && std::abs(u.box.y0 - topLine) > 0.08 * capHeight)
        return;
    u.latex = small ? u.latex.toLower() : u.latex.toUpper();
    u.baseline = u.box.y1;
    u.size = small ? u.box.height() / xHeight : u.box.height();
}

// Scripts are set about 0.7 times smaller than their base: a unit below this share of the row's
// size is a script.
constexpr double scriptShare = 0.8;

// Whether u is punctuation of the main row after a subscript: a comma or full stop (or \ldots)
// hangs from the base's baseline, its top above it; one in the subscript hangs from the lowered
// subscript's baseline, its top below the base's.
bool punctuationAfterScript(const Unit &base, const Unit &u)
{
    const bool punctuation = u.kind == SymbolKind::Comma || u.className == QLatin1String("dot") ||
                             u.className == QLatin1String("ldots");
    return punctuation && base.measured && u.box.y0 < base.baseline;
}

// The nearest letter or digit (of at least the given size) on the given side of the unit at index
// whose height range holds it.
const Unit *levelNeighbour(const Units &units, size_t index, int step, double minimumSize = 0)
{
    const double y = units[index].box.centerY();
    for (size_t j = index + size_t(step); j < units.size(); j += size_t(step)) {
        const Box &b = units[j].box;
        if (units[j].measured && units[j].size >= minimumSize && y >= b.y0 && y <= b.y1 + 0.1 * b.height())
            return &units[j];
    }
    return nullptr;
}

QString joinPieces(const QStringList &pieces)
{
    QString text;
    for (const QString &piece : pieces) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += piece;
    }
    return text;
}

} // namespace

QString LayoutAnalyzer::readRow(Units units)
{
    if (units.empty())
        return {};
    std::sort(units.begin(), units.end(), [](const Unit &a, const Unit &b) { return a.box.x0 < b.box.x0; });
    const RowMetrics row = rowMetrics(units);
    // A dot on the maths axis of a symbol beside it is \cdot, one on the baseline of the symbols on
    // both sides a full stop (a decimal point keeps the level of its digits). A symbol before a \cdot
    // may be a superscript whose baseline lies near the row's axis, so both sides are asked.
    // Commas likewise take their neighbour's size.
    for (size_t k = 0; k < units.size(); ++k) {
        Unit &u = units[k];
        // \vdots and \ddots read the same at any height.
        if ((u.kind != SymbolKind::Dot && u.kind != SymbolKind::Comma) ||
            u.className == QLatin1String("vdots") || u.className == QLatin1String("ddots"))
            continue;
        const Unit *before = levelNeighbour(units, k, -1), *after = levelNeighbour(units, k, 1);
        // \ldots and \cdots go by the row's letters, not by a subscript before them (x_{1}, \ldots).
        if (u.className == QLatin1String("ldots")) {
            before = levelNeighbour(units, k, -1, scriptShare * row.size);
            after = levelNeighbour(units, k, 1, scriptShare * row.size);
        }
        const double baseline = before ? before->baseline : row.baseline;
        const double size = before ? before->size : row.size;
        u.size = size;
        auto raised = [&](double line, double height) { return line - u.box.centerY() > 0.25 * height; };
        const bool onAxis = before || after ? (before && raised(before->baseline, before->size)) ||
                                                  (after && raised(after->baseline, after->size))
                                            : raised(row.baseline, row.size);
        if (u.kind == SymbolKind::Comma) {
            u.baseline = baseline;
        } else if (onAxis) {
            u.latex =
                u.className == QLatin1String("ldots") ? QStringLiteral("\\cdots") : QStringLiteral("\\cdot");
            u.kind = SymbolKind::Operator;
            u.baseline = u.box.centerY() + axisHeight * size;
        } else {
            u.baseline = u.box.y1;
        }
    }

    // A letter on the row's lines is settled first: a capital read for a small letter would look
    // like a smaller script.
    for (Unit &u : units)
        settleCase(u, units, true);

    QStringList pieces;
    size_t i = 0;
    while (i < units.size()) {
        Unit base = units[i++];
        settleCase(base, units);
        QString primes;
        Units groups[2]; // superscript, subscript
        int lastGroup = -1;
        while (i < units.size()) {
            const Unit &u = units[i];
            if (u.kind == SymbolKind::Prime && groups[0].empty()) {
                primes += QLatin1Char('\'');
                ++i;
                continue;
            }
            if (!canTakeScripts(base))
                break;
            Relation relation = relationOf(base, u, row);
            if (lastGroup >= 0) {
                const double baseAxis = base.size > 0 ? axisOf(base) : row.baseline - axisHeight * row.size;
                const double baseSize = base.size > 0 && !isIntegral(base) ? base.size : row.size;
                const Relation continued = continuedScript(groups, u, baseAxis, baseSize);
                if (continued != Relation::Same)
                    relation = continued;
            }
            if (relation == Relation::Same || (lastGroup == 1 && punctuationAfterScript(base, u)))
                break;
            lastGroup = relation == Relation::Superscript ? 0 : 1;
            groups[lastGroup].push_back(u);
            ++i;
        }
        // Primes are printed as the superscript they are, unless a superscript follows them.
        QString piece = base.latex;
        if (!primes.isEmpty() && groups[0].empty())
            piece += QStringLiteral("^{%1}").arg(
                QString(primes).replace(QLatin1Char('\''), QStringLiteral("\\prime ")).trimmed());
        else
            piece += primes;
        if (!groups[1].empty())
            piece += QStringLiteral("_{%1}").arg(readRegion(std::move(groups[1])));
        if (!groups[0].empty())
            piece += QStringLiteral("^{%1}").arg(readRegion(std::move(groups[0])));
        pieces.append(piece);
    }
    return joinPieces(pieces);
}
