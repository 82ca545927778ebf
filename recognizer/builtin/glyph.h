#pragma once

#include "symboltable.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

// An axis-aligned box in picture pixels; x1 and y1 are exclusive.
struct Box
{
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    double centerX() const { return (x0 + x1) / 2; }
    double centerY() const { return (y0 + y1) / 2; }
    Box united(const Box &o) const
    {
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
    // How much of the narrower box's width the two boxes share.
    double horizontalOverlap(const Box &o) const
    {
        const double shared = std::min(x1, o.x1) - std::max(x0, o.x0);
        return shared / std::max(1.0, std::min(width(), o.width()));
    }
    double verticalOverlap(const Box &o) const
    {
        const double shared = std::min(y1, o.y1) - std::max(y0, o.y0);
        return shared / std::max(1.0, std::min(height(), o.height()));
    }
};

// One symbol on the picture: a classified component, or several joined (=, i, \leq, \vec{x}, \sin).
struct Glyph
{
    Box box;
    QString className;
    QStringList alternatives; // the classifier's other likely classes, best first
    SymbolInfo info;
    double vinculumStart = 0; // radicals: where the bar over the radicand begins

    SymbolKind kind() const { return info.kind; }
    bool is(SymbolKind k) const { return info.kind == k; }

    // The symbol several pieces make together, as sure as a classified one.
    static Glyph joined(const QString &className, const Box &box)
    {
        Glyph glyph;
        glyph.box = box;
        glyph.className = className;
        glyph.alternatives = QStringList{className};
        glyph.info = SymbolTable::info(className);
        return glyph;
    }
};

// Removes the glyphs whose flag is set (pieces taken into a joined glyph).
inline void dropMarked(std::vector<Glyph> &glyphs, const std::vector<bool> &marked)
{
    std::vector<Glyph> kept;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        if (!marked[i])
            kept.push_back(std::move(glyphs[i]));
    }
    glyphs = std::move(kept);
}
