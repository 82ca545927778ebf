/*
 * Takes PNG bytes through a row of checks, cheapest first, and then to the engines. The size is
 * read from the header and bounded before anything is decoded, and a blank picture is turned away
 * before an engine runs. The paragraph reader, if there is one, goes first; unless it delivers
 * text, the formula engine decides, and complete() fills in the Markdown and MathML that engine
 * left out.
 */
#include "recognizer.h"

#include "katexmathml.h"

#include <QBuffer>
#include <QImageReader>
#include <QJsonObject>
#include <QtEndian>

#include <limits>

namespace {

const QString mathMlType = QStringLiteral("mathml");

// Lightness of every pixel as if drawn on white; a spread this small is no content.
constexpr int flatSpread = 16;

// Tracks the lightest and darkest pixel and stops after the first row at which they are far enough
// apart, so a picture with content seldom needs a full scan. The rows are read as 32-bit QRgb
// values, hence the conversion of other formats.
bool isBlank(const QImage &picture)
{
    const bool direct = picture.format() == QImage::Format_ARGB32 || picture.format() == QImage::Format_RGB32;
    const QImage argb = direct ? picture : picture.convertToFormat(QImage::Format_ARGB32);
    int lowest = 255;
    int highest = 0;
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const int alpha = argb.hasAlphaChannel() ? qAlpha(line[x]) : 255;
            // Blends with white by alpha: black at alpha 128 gives (0 * 128 + 255 * 127) / 255 =
            // 127, and a fully transparent pixel gives 255 whatever its colour.
            const int lightness = (qGray(line[x]) * alpha + 255 * (255 - alpha)) / 255;
            lowest = qMin(lowest, lightness);
            highest = qMax(highest, lightness);
        }
        if (highest - lowest >= flatSpread)
            return false;
    }
    return true;
}

// The size a PNG declares in its header chunk, which directly follows the signature; empty if the
// bytes do not start like a PNG.
QSize pngSize(const QByteArray &png)
{
    // The length is passed explicitly because the literal contains zero bytes, which would
    // otherwise end it early.
    static const QByteArray start("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    if (png.size() < 24 || !png.startsWith(start))
        return QSize();
    const auto number = [&png](int at) {
        return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(png.constData()) + at);
    };
    const quint32 width = number(16);
    const quint32 height = number(20);
    // A value beyond the int range would turn negative in the casts below, so it counts as no
    // size.
    if (width > quint32(std::numeric_limits<int>::max()) || height > quint32(std::numeric_limits<int>::max()))
        return QSize();
    return QSize(int(width), int(height));
}

bool hasMathMl(const QJsonArray &data)
{
    for (const QJsonValue &element : data) {
        if (element.toObject()
                .value(QStringLiteral("type"))
                .toString()
                .compare(mathMlType, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

const QString Recognizer::formulaPath = QStringLiteral("formula");
const QString Recognizer::paragraphPath = QStringLiteral("paragraph");

// The engine must not be null, as recognize() calls it unchecked; paragraphs may be null, which
// leaves just the formula path.
Recognizer::Recognizer(std::shared_ptr<const RecognitionEngine> engine,
                       std::unique_ptr<const RecognitionEngine> paragraphs)
    : engine(std::move(engine)), paragraphs(std::move(paragraphs)), mathMl(std::make_unique<KatexMathMl>())
{}

Recognizer::~Recognizer() = default;

bool Recognizer::isReady(QString *error) const
{
    return mathMl->isReady(error);
}

Recognition Recognizer::recognize(const QByteArray &png) const
{
    const QSize size = pngSize(png);
    if (size.isEmpty())
        return Recognition::refused(Recognition::Outcome::NotAPicture);
    // Multiplied in 64 bits, since a declared 100000 x 100000 is 10,000,000,000 pixels and would
    // overflow an int.
    if (qint64(size.width()) * size.height() > maxPixels)
        return Recognition::refused(Recognition::Outcome::TooLarge);
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    QImage picture;
    // The pixel limit was checked against the header, so a decoded picture of another size is
    // refused as well.
    if (!reader.read(&picture) || picture.size() != size)
        return Recognition::refused(Recognition::Outcome::NotAPicture);
    // Sixteen bits per channel double a picture's memory and tell the engines nothing more.
    if (picture.depth() > 32)
        picture =
            picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (isBlank(picture))
        return Recognition::refused(Recognition::Outcome::NothingFound);

    const RecognitionInput input{png, picture};
    if (paragraphs) {
        Recognition paragraph = paragraphs->recognize(input);
        // Any other outcome, a failure of the paragraph reader included, falls through to the
        // formula engine. A paragraph returns from here without complete(), so no MathML is added
        // to it.
        if (paragraph.outcome == Recognition::Outcome::Formula && !paragraph.text.trimmed().isEmpty()) {
            paragraph.latex = paragraph.latex.trimmed();
            paragraph.text = paragraph.text.trimmed();
            paragraph.path = paragraphPath;
            return paragraph;
        }
    }
    Recognition result = engine->recognize(input);
    if (result.outcome != Recognition::Outcome::Formula)
        return result;
    result.path = formulaPath;
    return complete(std::move(result));
}

Recognition Recognizer::complete(Recognition result) const
{
    // Trimming comes first because the Markdown and the MathML below are both built from this
    // string, and because LaTeX of nothing but spaces counts as nothing found.
    result.latex = result.latex.trimmed();
    if (result.latex.isEmpty())
        return Recognition::refused(Recognition::Outcome::NothingFound);
    if (result.text.trimmed().isEmpty())
        result.text = markdownFor(result.latex);
    if (!hasMathMl(result.data)) {
        if (result.mathml.isEmpty())
            result.mathml = mathMl->toMathMl(result.latex, isMultiLine(result.latex));
        // An empty conversion result just leaves the element out; the formula is still returned
        // with its LaTeX and Markdown.
        if (!result.mathml.isEmpty())
            result.data.append(
                QJsonObject{{QStringLiteral("type"), mathMlType}, {QStringLiteral("value"), result.mathml}});
    }
    return result;
}

bool Recognizer::isMultiLine(const QString &latex)
{
    return latex.contains(QLatin1String("\\\\")) || latex.contains(QLatin1String("\\newline"));
}

QString Recognizer::markdownFor(const QString &latex)
{
    if (isMultiLine(latex))
        return QStringLiteral("$$\n") + latex + QStringLiteral("\n$$");
    return QLatin1Char('$') + latex + QLatin1Char('$');
}
