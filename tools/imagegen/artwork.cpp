/*
 * Draws the program's icons, title-strip buttons, avatar, logo and busy animation from shapes
 * written in code. Each picture starts as a transparent canvas(), is painted back to front with an
 * antialiased QPainter, and is returned as a finished() copy once the painter has ended. The three
 * title-strip buttons build just a glyph path and leave the painting to stripButton(), so they
 * share one look. Nothing is kept between calls, so the functions can run in any order.
 */
#include "artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace Artwork {
namespace {

const QColor kBrandBlue(0x33, 0x7a, 0xb7);
const QColor kStripGlyph(0xc1, 0xc7, 0xd9); // text colour of the dark navigation column
const QColor kCloseRed(0xe0, 0x3e, 0x3e);
const QColor kHoverDisc(0x3a, 0x3f, 0x4a);
const QColor kCoin(0xf5, 0xa6, 0x23);

constexpr int kStripImageSize = 200;

// The fill is needed because a new QImage holds uninitialised pixels, which would show wherever
// nothing is painted.
QImage canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Goes back to straight alpha, so a half-covered edge pixel carries its full colour beside its
// alpha.
QImage finished(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

void antialias(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

QPen roundPen(const QColor &colour, qreal width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Title-strip buttons: the glyph alone when idle; on hover a disc lights up behind
// it and the glyph turns white, so the state change reads even at 20x20.
QImage stripButton(ButtonState state, const QColor &disc, const QPainterPath &glyph, qreal stroke)
{
    QImage image = canvas(kStripImageSize, kStripImageSize);
    QPainter p(&image);
    antialias(p);
    QColor glyphColour = kStripGlyph;
    // The disc colour matters only on hover. The disc goes under the glyph and spans 4 to 196,
    // which keeps its curve clear of the canvas edge.
    if (state == ButtonState::Hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(disc);
        p.drawEllipse(QRectF(4, 4, kStripImageSize - 8, kStripImageSize - 8));
        glyphColour = Qt::white;
    }
    p.setPen(roundPen(glyphColour, stroke));
    // With the disc's brush still set, a glyph with a bend would be filled as well as stroked.
    p.setBrush(Qt::NoBrush);
    p.drawPath(glyph);
    // Painting has to be over before finished() reads the image.
    p.end();
    return finished(image);
}

} // namespace

QImage windowClose(ButtonState state)
{
    QPainterPath x;
    x.moveTo(63, 63);
    x.lineTo(137, 137);
    x.moveTo(137, 63);
    x.lineTo(63, 137);
    return stripButton(state, kCloseRed, x, 18);
}

QImage windowMinimise(ButtonState state)
{
    QPainterPath bar;
    bar.moveTo(60, 100);
    bar.lineTo(140, 100);
    return stripButton(state, kHoverDisc, bar, 18);
}

QImage windowMenu(ButtonState state)
{
    QPainterPath lines;
    // Bars 34 apart with a stroke of 16 leave gaps of 18 between them.
    for (int y : {66, 100, 134}) {
        lines.moveTo(60, y);
        lines.lineTo(140, y);
    }
    return stripButton(state, kHoverDisc, lines, 16);
}

QImage copyIcon()
{
    QImage image = canvas(200, 200);
    QPainter p(&image);
    antialias(p);
    const QColor ink(0x2f, 0x5f, 0x8f);

    // Back sheet: the original.
    p.setPen(QPen(ink, 14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0xdc, 0xe8, 0xf4));
    p.drawRoundedRect(QRectF(28, 16, 98, 124), 14, 14);

    // Front sheet with a folded corner: the copy.
    QPainterPath sheet;
    const QRectF front(74, 60, 98, 124);
    const qreal fold = 32;
    sheet.moveTo(front.left() + 12, front.top());
    // The front sheet spans 74 to 172 across and 60 to 184 down, so the cut corner runs from (140,
    // 60) to (172, 92).
    sheet.lineTo(front.right() - fold, front.top());
    sheet.lineTo(front.right(), front.top() + fold);
    sheet.lineTo(front.right(), front.bottom() - 12);
    // The three uncut corners are curves with the control point on the true corner, starting and
    // ending 12 away from it.
    sheet.quadTo(front.right(), front.bottom(), front.right() - 12, front.bottom());
    sheet.lineTo(front.left() + 12, front.bottom());
    sheet.quadTo(front.left(), front.bottom(), front.left(), front.bottom() - 12);
    sheet.lineTo(front.left(), front.top() + 12);
    sheet.quadTo(front.left(), front.top(), front.left() + 12, front.top());
    sheet.closeSubpath();
    // The opaque fill hides the part of the back sheet underneath, hence the drawing order. The
    // back sheet's pen is still set and outlines this one too.
    p.setBrush(Qt::white);
    p.drawPath(sheet);

    QPainterPath corner;
    corner.moveTo(front.right() - fold, front.top());
    corner.lineTo(front.right() - fold, front.top() + fold);
    corner.lineTo(front.right(), front.top() + fold);
    // Strokes the flap's two inner edges; a brush would fill the open path as a triangle.
    p.setBrush(Qt::NoBrush);
    p.drawPath(corner);

    p.setPen(QPen(kBrandBlue, 12, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(96, 116), QPointF(150, 116));
    p.drawLine(QPointF(96, 146), QPointF(138, 146));
    p.end();
    return finished(image);
}

QImage payIcon()
{
    QImage image = canvas(200, 200);
    QPainter p(&image);
    antialias(p);
    const QPointF centre(100, 100);

    // The light spot sits up and left of the centre. The coin's farthest edge is about 140 away
    // from it, within the radius of 150, so the shading runs across the whole coin.
    QRadialGradient shine(QPointF(72, 64), 150);
    shine.setColorAt(0, kCoin.lighter(118));
    shine.setColorAt(1, kCoin);
    p.setPen(Qt::NoPen);
    p.setBrush(shine);
    p.drawEllipse(centre, 94, 94);

    const QColor rim(0xc9, 0x7e, 0x0a);
    p.setPen(QPen(rim, 8));
    // Drops the gradient for this ring, which covers radii 70 to 78, and for the yuan sign below,
    // whose V would otherwise be filled.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 74, 74);

    // Yuan sign: a V on a stem with two cross bars.
    QPainterPath yuan;
    yuan.moveTo(68, 52);
    yuan.lineTo(100, 98);
    yuan.lineTo(132, 52);
    yuan.moveTo(100, 98);
    yuan.lineTo(100, 152);
    yuan.moveTo(72, 106);
    yuan.lineTo(128, 106);
    yuan.moveTo(72, 130);
    yuan.lineTo(128, 130);
    p.setPen(QPen(Qt::white, 16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(yuan);
    p.end();
    return finished(image);
}

QImage confirmMark()
{
    QImage image = canvas(18, 18);
    QPainter p(&image);
    antialias(p);
    QPainterPath tick;
    tick.moveTo(3.2, 9.4);
    tick.lineTo(7.2, 13.4);
    tick.lineTo(14.8, 4.8);
    p.setPen(roundPen(QColor(0x1f, 0x9d, 0x55), 2.6));
    p.drawPath(tick);
    p.end();
    return finished(image);
}

QImage cancelMark()
{
    QImage image = canvas(18, 18);
    QPainter p(&image);
    antialias(p);
    p.setPen(roundPen(QColor(0xd9, 0x36, 0x3e), 2.4));
    p.drawLine(QPointF(4.5, 4.5), QPointF(13.5, 13.5));
    p.drawLine(QPointF(13.5, 4.5), QPointF(4.5, 13.5));
    p.end();
    return finished(image);
}

QImage defaultAvatar()
{
    QImage image = canvas(50, 50);
    QPainter p(&image);
    antialias(p);
    QPainterPath disc;
    disc.addEllipse(QRectF(0, 0, 50, 50));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2e, 0x33, 0x3d));
    p.drawPath(disc);

    // The shoulder ellipse reaches from y 34 to 62, past the 50-pixel image; the clip trims it to
    // the round disc.
    p.setClipPath(disc);
    p.setBrush(QColor(0x9a, 0xa3, 0xb5));
    p.drawEllipse(QPointF(25, 19.5), 9, 9);
    p.drawEllipse(QPointF(25, 48), 17, 14);
    p.end();
    return finished(image);
}

QImage logo(int size)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    antialias(p);
    // Everything below is in a 32-unit square, pen widths and gradient included. At size 256 the
    // factor is 8 and the 2.6 pen becomes 20.8 pixels wide.
    p.scale(size / 32.0, size / 32.0);

    QLinearGradient fill(0, 0, 0, 32);
    fill.setColorAt(0, kBrandBlue.lighter(115));
    fill.setColorAt(1, kBrandBlue.darker(115));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 7, 7);

    // A square-root sign over a small x.
    QPainterPath radical;
    radical.moveTo(5, 17.5);
    radical.lineTo(8, 16);
    radical.lineTo(12, 25);
    radical.lineTo(17.5, 7.5);
    radical.lineTo(27.5, 7.5);
    p.setPen(roundPen(Qt::white, 2.6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(radical);

    p.setPen(roundPen(Qt::white, 2.1));
    p.drawLine(QPointF(19.5, 13), QPointF(25.5, 21));
    p.drawLine(QPointF(25.5, 13), QPointF(19.5, 21));
    p.end();
    return finished(image);
}

// The count is both the number of frames and the number of dots, so each frame moves the lead on
// by one dot and the last frame runs on into the first.
QVector<QImage> loadingFrames(int count)
{
    // Dots on a ring; the leading dot is the brand blue and the ones behind it fade
    // towards white, so the ring seems to turn clockwise.
    QVector<QImage> frames;
    for (int frame = 0; frame < count; ++frame) {
        QImage image = canvas(32, 32);
        QPainter p(&image);
        antialias(p);
        p.setPen(Qt::NoPen);
        for (int dot = 0; dot < count; ++dot) {
            // Adding count keeps the remainder from going negative. With count 8, frame 2 and dot
            // 7 the age is (2 - 7 + 8) % 8 = 3, three steps behind the lead.
            const int age = (frame - dot + count) % count; // 0 = leading dot
            const qreal fade = qreal(age) / (count - 1);
            // Taking off a quarter turn puts dot 0 at the top. As y grows downwards, larger angles
            // go clockwise: dot 2 of 8 has angle 0 and sits at (27, 16).
            const qreal angle = 2 * M_PI * dot / count - M_PI / 2;
            // The oldest dot goes 82% of the way to white, so it still shows on a white ground.
            const qreal toWhite = 0.82 * fade;
            QColor colour;
            colour.setRgbF(kBrandBlue.redF() + (1 - kBrandBlue.redF()) * toWhite,
                           kBrandBlue.greenF() + (1 - kBrandBlue.greenF()) * toWhite,
                           kBrandBlue.blueF() + (1 - kBrandBlue.blueF()) * toWhite);
            p.setBrush(colour);
            const qreal radius = 3.3 - 0.9 * fade;
            p.drawEllipse(QPointF(16 + 11 * qCos(angle), 16 + 11 * qSin(angle)), radius, radius);
        }
        p.end();
        frames.append(finished(image));
    }
    return frames;
}

} // namespace Artwork
