/*
 * Sorts picture bytes into four outcomes, with the cheap checks first. The size is read and
 * limited before the pixels are decoded, and only a decoded picture is searched for contrast. One
 * with enough contrast gets the same fixed formula as LaTeX, Markdown, AsciiMath and MathML.
 */
#include "formularecognizer.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QJsonObject>

namespace {

// Lightness of every pixel as if drawn on white; a spread this small is no content.
constexpr int flatSpread = 16;

bool isFlat(const QImage &picture)
{
    // One known layout with 32 bits a pixel and colour not premultiplied by alpha, so that each
    // line can be read as QRgb and blended below.
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    int lowest = 255;
    int highest = 0;
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const int alpha = qAlpha(line[x]);
            // A fully transparent black pixel counts as 255, like white paper; at alpha 128 it
            // counts as 127.
            const int lightness = (qGray(line[x]) * alpha + 255 * (255 - alpha)) / 255;
            lowest = qMin(lowest, lightness);
            highest = qMax(highest, lightness);
        }
        // Testing after each row ends the scan early for most pictures with content. A spread of
        // 15, such as 240 on 255, is still flat.
        if (highest - lowest >= flatSpread)
            return false;
    }
    return true;
}

} // namespace

FormulaRecognizer::Result FormulaRecognizer::recognize(const QByteArray &pictureBytes)
{
    Result result;
    QByteArray bytes = pictureBytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid()) {
        result.outcome = Outcome::NotAPicture;
        return result;
    }
    // Widened before multiplying, since 50000 by 50000 pixels would overflow an int.
    if (qint64(size.width()) * size.height() > maxPixels) {
        result.outcome = Outcome::TooLarge;
        return result;
    }
    // Data with a good header can still fail here, for instance when it is cut short.
    const QImage picture = reader.read();
    if (picture.isNull()) {
        result.outcome = Outcome::NotAPicture;
        return result;
    }
    if (isFlat(picture))
        return result;

    result.outcome = Outcome::Formula;
    result.latexStyled = QStringLiteral("x=\\frac{-b \\pm \\sqrt{b^{2}-4 a c}}{2 a}");
    result.text = QLatin1Char('$') + result.latexStyled + QLatin1Char('$');
    result.data = QJsonArray{
        QJsonObject{{QStringLiteral("type"), QStringLiteral("asciimath")},
                    {QStringLiteral("value"), QStringLiteral("x=(-b+-sqrt(b^(2)-4ac))/(2a)")}},
        QJsonObject{{QStringLiteral("type"), QStringLiteral("mathml")},
                    {QStringLiteral("value"),
                     QStringLiteral("<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><mi>x</mi><mo>=</mo>"
                                    "<mfrac><mrow><mo>-</mo><mi>b</mi><mo>&#xB1;</mo><msqrt><msup><mi>b</mi>"
                                    "<mn>2</mn></msup><mo>-</mo><mn>4</mn><mi>a</mi><mi>c</mi></msqrt></mrow>"
                                    "<mrow><mn>2</mn><mi>a</mi></mrow></mfrac></math>")}}};
    return result;
}
