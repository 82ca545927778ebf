#include "gifwriter.h"

#include <QHash>
#include <QMap>

#include <algorithm>

namespace {

// Pixels with less alpha than this become the transparent colour; the rest are
// composited over white, the background the busy animation is shown on.
constexpr int kAlphaCutoff = 32;
constexpr int kTransparentIndex = 0;
constexpr int kMaxColours = 255; // plus the transparent entry
constexpr int kMaxCode = 4096;

QRgb overWhite(QRgb argb)
{
    const int a = qAlpha(argb);
    auto blend = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
    return qRgb(blend(qRed(argb)), blend(qGreen(argb)), blend(qBlue(argb)));
}

bool isTransparent(QRgb argb)
{
    return qAlpha(argb) < kAlphaCutoff;
}

struct WeightedColour
{
    QRgb rgb;
    int count;
};

int channel(QRgb rgb, int c)
{
    return c == 0 ? qRed(rgb) : c == 1 ? qGreen(rgb) : qBlue(rgb);
}

// Median cut: split the box with the widest channel range at its weighted median
// until there are enough boxes, then take each box's weighted mean.
QVector<QRgb> medianCut(QVector<WeightedColour> colours, int wanted)
{
    QVector<QVector<WeightedColour>> boxes{colours};
    auto range = [](const QVector<WeightedColour> &box, int *widest) {
        int best = -1;
        for (int c = 0; c < 3; ++c) {
            int lo = 255, hi = 0;
            for (const WeightedColour &w : box) {
                lo = std::min(lo, channel(w.rgb, c));
                hi = std::max(hi, channel(w.rgb, c));
            }
            if (hi - lo > best) {
                best = hi - lo;
                *widest = c;
            }
        }
        return best;
    };
    while (boxes.size() < wanted) {
        int pick = -1, pickRange = 0, pickChannel = 0;
        for (int i = 0; i < boxes.size(); ++i) {
            int c = 0;
            const int r = boxes[i].size() > 1 ? range(boxes[i], &c) : 0;
            if (r > pickRange) {
                pick = i;
                pickRange = r;
                pickChannel = c;
            }
        }
        if (pick < 0)
            break;
        QVector<WeightedColour> box = boxes.takeAt(pick);
        std::stable_sort(box.begin(), box.end(),
                         [pickChannel](const WeightedColour &a, const WeightedColour &b) {
                             return channel(a.rgb, pickChannel) < channel(b.rgb, pickChannel);
                         });
        qint64 total = 0;
        for (const WeightedColour &w : box)
            total += w.count;
        qint64 seen = 0;
        int cut = 1;
        for (int i = 0; i < box.size() - 1; ++i) {
            seen += box[i].count;
            cut = i + 1;
            if (seen * 2 >= total)
                break;
        }
        boxes.append(box.mid(0, cut));
        boxes.append(box.mid(cut));
    }
    QVector<QRgb> palette;
    for (const QVector<WeightedColour> &box : boxes) {
        qint64 r = 0, g = 0, b = 0, n = 0;
        for (const WeightedColour &w : box) {
            r += qint64(qRed(w.rgb)) * w.count;
            g += qint64(qGreen(w.rgb)) * w.count;
            b += qint64(qBlue(w.rgb)) * w.count;
            n += w.count;
        }
        palette.append(qRgb(int((r + n / 2) / n), int((g + n / 2) / n), int((b + n / 2) / n)));
    }
    std::sort(palette.begin(), palette.end());
    return palette;
}

int nearestIndex(const QVector<QRgb> &palette, QRgb rgb)
{
    int best = 1, bestDistance = INT_MAX;
    for (int i = 1; i < palette.size(); ++i) {
        const int dr = qRed(palette[i]) - qRed(rgb);
        const int dg = qGreen(palette[i]) - qGreen(rgb);
        const int db = qBlue(palette[i]) - qBlue(rgb);
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// Packs variable-width codes least significant bit first, as GIF's LZW wants.
class BitPacker
{
public:
    void put(int code, int width)
    {
        m_buffer |= quint32(code) << m_bits;
        m_bits += width;
        while (m_bits >= 8) {
            m_bytes.append(char(m_buffer & 0xff));
            m_buffer >>= 8;
            m_bits -= 8;
        }
    }
    QByteArray finish()
    {
        if (m_bits > 0)
            m_bytes.append(char(m_buffer & 0xff));
        m_buffer = 0;
        m_bits = 0;
        return m_bytes;
    }

private:
    QByteArray m_bytes;
    quint32 m_buffer = 0;
    int m_bits = 0;
};

QByteArray lzwCompress(const QByteArray &indices, int minCodeSize)
{
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    int nextCode = endCode + 1;
    int codeSize = minCodeSize + 1;
    QHash<quint32, int> table;
    BitPacker out;
    out.put(clearCode, codeSize);
    if (indices.isEmpty()) {
        out.put(endCode, codeSize);
        return out.finish();
    }
    int prefix = quint8(indices[0]);
    for (int i = 1; i < indices.size(); ++i) {
        const int k = quint8(indices[i]);
        const quint32 key = (quint32(prefix) << 8) | quint32(k);
        const auto found = table.constFind(key);
        if (found != table.constEnd()) {
            prefix = found.value();
            continue;
        }
        out.put(prefix, codeSize);
        if (nextCode < kMaxCode) {
            table.insert(key, nextCode++);
            // The decoder adds its entry one code later, so widen once the
            // last assigned code no longer fits.
            if (nextCode > (1 << codeSize) && codeSize < 12)
                ++codeSize;
        } else {
            out.put(clearCode, codeSize);
            table.clear();
            nextCode = endCode + 1;
            codeSize = minCodeSize + 1;
        }
        prefix = k;
    }
    out.put(prefix, codeSize);
    out.put(endCode, codeSize);
    return out.finish();
}

void appendLe16(QByteArray &out, int value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

void appendSubBlocks(QByteArray &out, const QByteArray &data)
{
    for (int pos = 0; pos < data.size(); pos += 255) {
        const int n = std::min(255, data.size() - pos);
        out.append(char(n));
        out.append(data.constData() + pos, n);
    }
    out.append(char(0));
}

} // namespace

void GifWriter::addFrame(const QImage &frame, int delayMs)
{
    m_frames.append({frame.convertToFormat(QImage::Format_ARGB32), delayMs});
}

QVector<QRgb> GifWriter::buildPalette() const
{
    QMap<QRgb, int> histogram; // ordered, so the palette does not depend on hash seeds
    for (const Frame &f : m_frames) {
        for (int y = 0; y < f.image.height(); ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(f.image.constScanLine(y));
            for (int x = 0; x < f.image.width(); ++x) {
                if (!isTransparent(line[x]))
                    ++histogram[overWhite(line[x])];
            }
        }
    }
    QVector<WeightedColour> colours;
    for (auto it = histogram.constBegin(); it != histogram.constEnd(); ++it)
        colours.append({it.key(), it.value()});

    QVector<QRgb> palette{qRgb(255, 255, 255)}; // transparent entry
    if (colours.size() <= kMaxColours) {
        for (const WeightedColour &w : colours)
            palette.append(w.rgb);
    } else {
        palette += medianCut(colours, kMaxColours);
    }
    int size = 2;
    while (size < palette.size())
        size *= 2;
    palette.resize(size);
    return palette;
}

QByteArray GifWriter::indexFrame(const QImage &image, const QVector<QRgb> &palette) const
{
    QHash<QRgb, int> cache;
    QByteArray indices;
    indices.reserve(image.width() * image.height());
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (isTransparent(line[x])) {
                indices.append(char(kTransparentIndex));
                continue;
            }
            const QRgb rgb = overWhite(line[x]);
            auto it = cache.find(rgb);
            if (it == cache.end())
                it = cache.insert(rgb, nearestIndex(palette, rgb));
            indices.append(char(it.value()));
        }
    }
    return indices;
}

QByteArray GifWriter::encode(int loopCount) const
{
    if (m_frames.isEmpty())
        return {};
    const QSize size = m_frames.first().image.size();
    const QVector<QRgb> palette = buildPalette();
    int depth = 1;
    while ((1 << depth) < palette.size())
        ++depth;

    QByteArray out("GIF89a");
    appendLe16(out, size.width());
    appendLe16(out, size.height());
    out.append(char(0x80 | (7 << 4) | (depth - 1))); // global table, 8-bit source colours
    out.append(char(kTransparentIndex));             // background
    out.append(char(0));                             // square pixels
    for (QRgb c : palette) {
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }

    out.append("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16);
    appendLe16(out, loopCount);
    out.append(char(0));

    const int minCodeSize = std::max(2, depth);
    for (const Frame &f : m_frames) {
        Q_ASSERT(f.image.size() == size);
        out.append("\x21\xf9\x04", 3);
        out.append(char((2 << 2) | 1)); // restore to background, transparent index present
        appendLe16(out, (f.delayMs + 5) / 10);
        out.append(char(kTransparentIndex));
        out.append(char(0));

        out.append(char(0x2c));
        appendLe16(out, 0);
        appendLe16(out, 0);
        appendLe16(out, size.width());
        appendLe16(out, size.height());
        out.append(char(0)); // no local table, not interlaced

        out.append(char(minCodeSize));
        appendSubBlocks(out, lzwCompress(indexFrame(f.image, palette), minCodeSize));
    }
    out.append(char(0x3b));
    return out;
}
