/*
 * Builds the quadratic formula as one vector outline and paints it, scaled to fit, into a picture
 * of the requested size. The constructor loads an upright and a slanted font. path() sets the text
 * with Run objects, each a pen moving along one baseline, and adds the radical and the fraction
 * bar as plain shapes; render() then fits the bounding box of that path into the picture and fills
 * it. Layout lengths are hundredths of an em with y growing downwards, so up is negative.
 */
#include "formulapainter.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

namespace {

// Layout happens at this pixel size (one em); the finished path is scaled to fit.
constexpr qreal kEm = 100.0;

// TeX's display-style font parameters, in em.
constexpr qreal kAxisHeight = 0.25;
constexpr qreal kRuleThickness = 0.04;
// Distances of the fraction's baselines from the main baseline: the numerator sits 67.7 units
// above it, the denominator 68.6 below.
constexpr qreal kNumeratorShift = 0.677;
constexpr qreal kDenominatorShift = 0.686;
constexpr qreal kMediumSpace = 4.0 / 18.0;
constexpr qreal kThickSpace = 5.0 / 18.0;
constexpr qreal kScriptScale = 0.7;
constexpr qreal kSuperscriptShift = 0.413;
constexpr qreal kSubscriptShift = 0.247;

// addApplicationFont() returns -1 when the file cannot be loaded, and the fallback family then
// stays in place. The family name is read back from the database because QFont selects by family,
// not by file.
QFont loadFont(const QString &file, const QString &fallbackFamily, bool italic)
{
    QString family = fallbackFamily;
    const int id =
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/katex/") + file);
    if (id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty())
        family = QFontDatabase::applicationFontFamilies(id).first();
    QFont font(family);
    font.setItalic(italic);
    font.setPixelSize(int(kEm));
    // Hinted outlines would be fitted to the pixel grid of this layout size and look uneven once
    // scaled.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(false);
    return font;
}

// Appends glyph outlines left to right along a baseline and tracks the pen position.
class Run
{
public:
    explicit Run(QPainterPath *path, qreal x = 0, qreal baseline = 0) : m_path(path), m_x(x), m_y(baseline) {}

    // The rise is in em of the full size and lifts this text only: scale 0.7 with rise 0.413 gives
    // 70-pixel glyphs 41.3 units up. The pen moves on by the width at the reduced size.
    void text(const QFont &font, const QString &s, qreal scale = 1.0, qreal rise = 0.0)
    {
        QFont f = font;
        f.setPixelSize(int(kEm * scale));
        m_path->addText(m_x, m_y - rise * kEm, f, s);
        m_x += QFontMetricsF(f).horizontalAdvance(s);
    }
    void space(qreal em) { m_x += em * kEm; }
    qreal x() const { return m_x; }
    qreal baseline() const { return m_y; }
    void moveTo(qreal x) { m_x = x; }

private:
    // Not owned. Several runs may append to one path, as those for the index and the exponent do.
    QPainterPath *m_path;
    qreal m_x;
    qreal m_y;
};

// The radical sign as a filled outline: a short upward tick, a heavy stroke down
// to below the baseline, a thin stroke up to the vinculum and the vinculum itself.
void addRadical(QPainterPath *path, qreal left, qreal bottom, qreal top, qreal width)
{
    const qreal rule = kRuleThickness * kEm;
    // As called from path(), bottom is 20 and top about -102.4, so this is 20 - 122.4 * 0.42,
    // about -31.4.
    const qreal tickTop = bottom - (bottom - top) * 0.42;
    QPainterPath sign;
    // The outline follows the upper edge from left to right to the end of the vinculum, then comes
    // back along the lower edge.
    sign.moveTo(left, tickTop + 0.05 * kEm);
    sign.lineTo(left + 0.12 * kEm, tickTop - 0.02 * kEm);
    sign.lineTo(left + 0.33 * kEm, bottom - 0.16 * kEm);
    sign.lineTo(left + 0.74 * kEm, top);
    sign.lineTo(left + 0.74 * kEm + width, top);
    sign.lineTo(left + 0.74 * kEm + width, top + rule);
    sign.lineTo(left + 0.77 * kEm, top + rule);
    sign.lineTo(left + 0.36 * kEm, bottom);
    sign.lineTo(left + 0.30 * kEm, bottom);
    sign.lineTo(left + 0.10 * kEm, tickTop + 0.06 * kEm);
    sign.lineTo(left + 0.03 * kEm, tickTop + 0.10 * kEm);
    sign.closeSubpath();
    path->addPath(sign);
}

} // namespace

FormulaPainter::FormulaPainter()
    : m_roman(loadFont(QStringLiteral("KaTeX_Main-Regular.ttf"), QStringLiteral("DejaVu Serif"), false)),
      m_italic(loadFont(QStringLiteral("KaTeX_Math-Italic.ttf"), QStringLiteral("DejaVu Serif"), true))
{}

QPainterPath FormulaPainter::path(bool withRootIndex) const
{
    QPainterPath path;
    // The default odd-even rule would leave holes where outlines overlap.
    path.setFillRule(Qt::WindingFill);
    const QString minus(QChar(0x2212));
    const QString plusMinus(QChar(0x00b1));

    // Left side: x = (or x₁,₂ =), on the main baseline.
    Run left(&path);
    left.text(m_italic, QStringLiteral("x"));
    if (withRootIndex) {
        // The positive offset lowers the index by 24.7 units. It has a run of its own, so the main
        // baseline stays put and only the pen's x is carried back.
        Run sub(&path, left.x() + 0.02 * kEm, left.baseline() + kSubscriptShift * kEm);
        sub.text(m_roman, QStringLiteral("1,2"), kScriptScale);
        left.moveTo(sub.x());
    }
    left.space(kThickSpace);
    left.text(m_roman, QStringLiteral("="));
    left.space(kThickSpace);
    const qreal fractionLeft = left.x() + 0.12 * kEm;

    // Numerator laid out from 0, shifted once its width is known.
    QPainterPath numerator;
    Run num(&numerator);
    num.text(m_roman, minus);
    num.text(m_italic, QStringLiteral("b"));
    num.space(kMediumSpace);
    num.text(m_roman, plusMinus);
    num.space(kMediumSpace);
    const qreal radicalLeft = num.x();
    // The slanted part of the sign takes 74 of these 83 units; the other 9 are air before the
    // radicand.
    num.space(0.83);
    const qreal radicandLeft = num.x();
    num.text(m_italic, QStringLiteral("b"));
    Run sup(&numerator, num.x() + 0.07 * kEm, 0);
    sup.text(m_roman, QStringLiteral("2"), kScriptScale, kSuperscriptShift);
    num.moveTo(sup.x());
    num.space(kMediumSpace);
    num.text(m_roman, minus);
    num.space(kMediumSpace);
    num.text(m_roman, QStringLiteral("4"));
    num.text(m_italic, QStringLiteral("ac"));
    num.space(0.06);
    const qreal radicandRight = num.x();
    const qreal radicandTop = -(kSuperscriptShift + 0.644 * kScriptScale + 0.16) * kEm;
    // The vinculum starts 74 units after radicalLeft and the radicand 83, so adding 9 to the
    // radicand's width ends the line exactly at radicandRight.
    addRadical(&numerator, radicalLeft, 0.2 * kEm, radicandTop, radicandRight - radicandLeft + 0.09 * kEm);
    const qreal numeratorWidth = num.x();

    QPainterPath denominator;
    Run den(&denominator);
    den.text(m_roman, QStringLiteral("2"));
    den.text(m_italic, QStringLiteral("a"));
    const qreal denominatorWidth = den.x();

    // The wider part gets 12 units of bar on either side; the narrower one is centred under or
    // over it.
    const qreal barWidth = std::max(numeratorWidth, denominatorWidth) + 0.24 * kEm;
    const qreal barY = -kAxisHeight * kEm;
    path.addRect(QRectF(fractionLeft, barY - kRuleThickness * kEm / 2, barWidth, kRuleThickness * kEm));
    // The shifts count from the main baseline, but barY is already 25 above it. The numerator
    // lands at -25 - 42.7 = -67.7 and the denominator at -25 + 93.6 = 68.6.
    path.addPath(numerator.translated(fractionLeft + (barWidth - numeratorWidth) / 2,
                                      barY - (kNumeratorShift - kAxisHeight) * kEm));
    path.addPath(denominator.translated(fractionLeft + (barWidth - denominatorWidth) / 2,
                                        barY + (kDenominatorShift + kAxisHeight) * kEm));
    return path;
}

QImage FormulaPainter::render(const QSize &size, bool withRootIndex) const
{
    const QPainterPath formula = path(withRootIndex);
    const QRectF bounds = formula.boundingRect();
    const qreal margin = size.height() * 0.12;
    // The smaller ratio fits both ways and keeps the proportions. At 249x78 the margin is 9.36,
    // which leaves 230.28 by 59.28 for the formula.
    const qreal scale = std::min((size.width() - 2 * margin) / bounds.width(),
                                 (size.height() - 2 * margin) / bounds.height());

    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The transforms reach the path in reverse order of these calls: its centre goes to the
    // origin, it is scaled there, then moved to the middle of the picture.
    p.translate(size.width() / 2.0, size.height() / 2.0);
    p.scale(scale, scale);
    p.translate(-bounds.center());
    // A hairline outline gives the unhinted glyphs a little more weight at small sizes.
    const QColor ink(0x1b, 0x1f, 0x24);
    QPen outline(ink, 0.35);
    // A cosmetic pen ignores the painter's scale, so the outline stays 0.35 pixels wide.
    outline.setCosmetic(true);
    p.setPen(outline);
    p.setBrush(ink);
    p.drawPath(formula);
    p.end();
    return image.convertToFormat(QImage::Format_RGB32);
}
