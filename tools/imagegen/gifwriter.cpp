/*
 * Turns a list of equally sized images into the bytes of an animated GIF. addFrame() stores
 * converted copies; encode() passes them to indexFrames(), which builds one palette and gives each
 * pixel an index into it. encode() then fills giflib's structures frame by frame, and giflib
 * writes the result through a callback into a byte array. Palette entry 0 stands for transparency
 * throughout, so real colours start at 1.
 */
#include "gifwriter.h"

#include <QMap>

#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Pixels with less alpha than this become the transparent colour; the rest are composited over
// white, the background the busy animation is shown on.
constexpr int kAlphaCutoff = 32;
constexpr int kTransparentIndex = 0;
// An index is one byte with 256 values, and entry 0 is taken.
constexpr int kMaxColours = 255; // plus the transparent entry

QRgb overWhite(QRgb argb)
{
    const int a = qAlpha(argb);
    // The 127 rounds to the nearest value: black at alpha 128 gives (0 + 255 * 127 + 127) / 255 =
    // 127.
    auto blend = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
    return qRgb(blend(qRed(argb)), blend(qGreen(argb)), blend(qBlue(argb)));
}

bool isTransparent(QRgb argb)
{
    return qAlpha(argb) < kAlphaCutoff;
}

int writeToByteArray(GifFileType *gif, const GifByteType *data, int length)
{
    // UserData is the array passed to EGifOpen(), which has to outlive the GIF handle. Returning
    // the full length reports a complete write.
    static_cast<QByteArray *>(gif->UserData)->append(reinterpret_cast<const char *>(data), length);
    return length;
}

// The palette (entry 0 transparent) and each frame's indices into it. The colours are taken as they
// are when they fit, otherwise giflib's median cut picks them from all frames at once.
struct Indexed
{
    std::vector<GifColorType> palette;
    std::vector<std::vector<GifByteType>> frames;
};

// Needs at least one image, with all of them the same size and in ARGB32; encode() and addFrame()
// see to that. False means the quantizer failed.
bool indexFrames(const QVector<QImage> &images, Indexed *out)
{
    const int width = images.first().width();
    const int height = images.first().height();
    const int pixels = width * height;
    std::vector<QRgb> opaque; // composited colours of all frames, top to bottom
    std::vector<bool> clear;
    for (const QImage &image : images) {
        for (int y = 0; y < height; ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < width; ++x) {
                clear.push_back(isTransparent(line[x]));
                // Transparent pixels get a white entry too, which keeps both lists in step; their
                // index is overwritten at the end.
                opaque.push_back(clear.back() ? qRgb(255, 255, 255) : overWhite(line[x]));
            }
        }
    }
    QMap<QRgb, int> exact; // ordered, so the palette does not depend on hash seeds
    for (size_t i = 0; i < opaque.size(); ++i) {
        if (!clear[i])
            exact.insert(opaque[i], 0);
    }

    // Entry 0 goes in first, so palette.size() is the next free index when the colours are
    // numbered below.
    out->palette = {GifColorType{255, 255, 255}};
    std::vector<GifByteType> indices(opaque.size());
    if (exact.size() <= kMaxColours) {
        for (auto it = exact.begin(); it != exact.end(); ++it) {
            it.value() = int(out->palette.size());
            out->palette.push_back(
                {GifByteType(qRed(it.key())), GifByteType(qGreen(it.key())), GifByteType(qBlue(it.key()))});
        }
        for (size_t i = 0; i < opaque.size(); ++i)
            indices[i] = GifByteType(exact.value(opaque[i]));
    } else {
        std::vector<GifByteType> red, green, blue;
        for (QRgb c : opaque) {
            red.push_back(GifByteType(qRed(c)));
            green.push_back(GifByteType(qGreen(c)));
            blue.push_back(GifByteType(qBlue(c)));
        }
        // Passed in as the limit and read back as the number of colours made. The frames follow
        // one another in the buffers, so the quantizer sees one tall image.
        int size = kMaxColours;
        std::vector<GifColorType> quantized(256);
        if (GifQuantizeBuffer(width, height * images.size(), &size, red.data(), green.data(), blue.data(),
                              indices.data(), quantized.data()) != GIF_OK)
            return false;
        out->palette.insert(out->palette.end(), quantized.begin(), quantized.begin() + size);
        // Quantizer indices start at 0 and move up by one to make room for the transparent entry:
        // 254 becomes 255, which still fits in a byte.
        for (GifByteType &index : indices)
            ++index;
    }
    for (size_t i = 0; i < indices.size(); ++i) {
        if (clear[i])
            indices[i] = kTransparentIndex;
    }
    for (int f = 0; f < images.size(); ++f)
        out->frames.emplace_back(indices.begin() + f * pixels, indices.begin() + (f + 1) * pixels);
    return true;
}

} // namespace

void GifWriter::addFrame(const QImage &frame, int delayMs)
{
    // indexFrames() reads rows as QRgb and blends by alpha, so it needs straight alpha;
    // premultiplied colours would be darkened twice.
    m_frames.append({frame.convertToFormat(QImage::Format_ARGB32), delayMs});
}

QByteArray GifWriter::encode(int loopCount) const
{
    if (m_frames.isEmpty())
        return {};
    QVector<QImage> images;
    for (const Frame &f : m_frames) {
        // One frame of another size makes the whole result empty, since the indices are cut up by
        // the first frame's size.
        if (f.image.size() != m_frames.first().image.size())
            return {};
        images.append(f.image);
    }
    Indexed indexed;
    if (!indexFrames(images, &indexed))
        return {};

    QByteArray bytes;
    int error = 0;
    GifFileType *gif = EGifOpen(&bytes, writeToByteArray, &error);
    if (!gif)
        return {};
    // GifMakeMapObject() accepts only power-of-two sizes. Ten entries need 4 bits, so the palette
    // is padded with black to 16.
    const int colourCount = 1 << GifBitSize(int(indexed.palette.size())); // a power of two
    indexed.palette.resize(colourCount, GifColorType{0, 0, 0});
    gif->SWidth = images.first().width();
    gif->SHeight = images.first().height();
    gif->SColorResolution = 8;
    gif->SBackGroundColor = kTransparentIndex;
    gif->SColorMap = GifMakeMapObject(colourCount, indexed.palette.data());

    bool ok = gif->SColorMap != nullptr;
    for (int f = 0; ok && f < m_frames.size(); ++f) {
        // Appends a blank image to gif. The pointer is good only until the next such call, which
        // may move the array.
        SavedImage *image = GifMakeSavedImage(gif, nullptr);
        ok = image != nullptr;
        if (!ok)
            break;
        // The null colour map makes the frame use the global one.
        image->ImageDesc = GifImageDesc{0, 0, gif->SWidth, gif->SHeight, false, nullptr};
        image->RasterBits = static_cast<GifByteType *>(malloc(indexed.frames[f].size()));
        ok = image->RasterBits != nullptr;
        if (!ok)
            break;
        std::copy(indexed.frames[f].begin(), indexed.frames[f].end(), image->RasterBits);
        // Looping concerns the whole animation, so it is stored once. The count goes low byte
        // first: 300 becomes 44, then 1.
        if (f == 0) {
            // NETSCAPE2.0 looping extension, ahead of the first frame.
            GifByteType loop[3] = {1, GifByteType(loopCount & 0xff), GifByteType((loopCount >> 8) & 0xff)};
            ok = GifAddExtensionBlock(
                     &image->ExtensionBlockCount, &image->ExtensionBlocks, APPLICATION_EXT_FUNC_CODE, 11,
                     reinterpret_cast<unsigned char *>(const_cast<char *>("NETSCAPE2.0"))) == GIF_OK &&
                 GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks,
                                      CONTINUE_EXT_FUNC_CODE, 3, loop) == GIF_OK;
        }
        // Clearing each frame after its time keeps it from showing through the next one's
        // transparent pixels. Delays are in hundredths of a second: 80 ms gives 85 / 10 = 8, and
        // 85 ms gives 9.
        GraphicsControlBlock control{DISPOSE_BACKGROUND, false, (m_frames[f].delayMs + 5) / 10,
                                     kTransparentIndex};
        ok = ok && EGifGCBToSavedExtension(&control, gif, f) == GIF_OK;
    }
    // Delay, transparency and looping are extensions that need the 89a header, so the version is
    // set before EGifSpew() writes it.
    EGifSetGifVersion(gif, true);
    if (!ok) { // closing frees what was made
        EGifCloseFile(gif, &error);
        return {};
    }
    if (EGifSpew(gif) != GIF_OK) // writes, closes and frees
        return {};
    return bytes;
}
