#include "inkmap.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr int minimumContrast = 40;
constexpr int minimumArea = 3;
// Formulas whose symbols are shorter than smallHeight (in median) are enlarged towards
// targetHeight, to at most maxPixels. The training tools use the same figures.
constexpr double smallHeight = 16;
constexpr double targetHeight = 24;
constexpr double maxPixels = 4'000'000;
constexpr double weakShare = 0.6;
// Rows converted at a time: a large picture is never copied whole, only its grey levels are.
constexpr int bandRows = 64;

// The grey level that half of the pixels reach.
int medianLevel(const cv::Mat &gray)
{
    std::array<int, 256> histogram{};
    for (int y = 0; y < gray.rows; ++y) {
        const uchar *row = gray.ptr<uchar>(y);
        for (int x = 0; x < gray.cols; ++x)
            ++histogram[row[x]];
    }
    const long half = (static_cast<long>(gray.total()) + 1) / 2;
    long seen = 0;
    for (int level = 0; level < 256; ++level) {
        seen += histogram[level];
        if (seen >= half)
            return level;
    }
    return 255;
}

// The picture in grey, with any transparency laid over white first.
cv::Mat grayOf(const QImage &picture)
{
    cv::Mat result(picture.height(), picture.width(), CV_8U);
    for (int top = 0; top < picture.height(); top += bandRows) {
        const int rows = std::min(bandRows, picture.height() - top);
        const QImage source =
            picture.copy(0, top, picture.width(), rows).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage flat(source.size(), QImage::Format_RGB32);
        for (int y = 0; y < rows; ++y) {
            const QRgb *in = reinterpret_cast<const QRgb *>(source.constScanLine(y));
            QRgb *out = reinterpret_cast<QRgb *>(flat.scanLine(y));
            for (int x = 0; x < source.width(); ++x) {
                const int alpha = qAlpha(in[x]);
                auto over = [alpha](int premultiplied) { return premultiplied + (255 - alpha); };
                out[x] = qRgb(over(qRed(in[x])), over(qGreen(in[x])), over(qBlue(in[x])));
            }
        }
        const QImage gray = flat.convertToFormat(QImage::Format_Grayscale8);
        for (int y = 0; y < rows; ++y)
            std::copy_n(gray.constScanLine(y), gray.width(), result.ptr<uchar>(top + y));
    }
    return result;
}

// Strong ink with the fainter ink that links it up (hysteresis) as 255, all else 0: thin strokes of
// small print stay whole.
cv::Mat hysteresisInk(const cv::Mat &ink)
{
    cv::Mat strong, weak;
    double threshold = cv::threshold(ink, strong, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    threshold = std::clamp(threshold, 50.0, 160.0);
    cv::threshold(ink, strong, threshold, 255, cv::THRESH_BINARY);
    cv::threshold(ink, weak, threshold * weakShare, 255, cv::THRESH_BINARY);
    cv::Mat weakLabels;
    const int weakCount = cv::connectedComponents(weak, weakLabels, 8, CV_32S);
    weak.release();
    std::vector<uchar> keep(size_t(weakCount), 0);
    for (int y = 0; y < strong.rows; ++y) {
        const uchar *s = strong.ptr<uchar>(y);
        const int *l = weakLabels.ptr<int>(y);
        for (int x = 0; x < strong.cols; ++x) {
            if (s[x])
                keep[size_t(l[x])] = 255;
        }
    }
    strong.release();
    keep[0] = 0;
    cv::Mat binary(ink.size(), CV_8U);
    for (int y = 0; y < binary.rows; ++y) {
        const int *l = weakLabels.ptr<int>(y);
        uchar *b = binary.ptr<uchar>(y);
        for (int x = 0; x < binary.cols; ++x)
            b[x] = keep[size_t(l[x])];
    }
    return binary;
}

} // namespace

InkMap::InkMap(const QImage &picture)
{
    if (picture.isNull())
        return;
    {
        // The background is what most pixels show; ink is whatever stands out from it.
        cv::Mat ink = grayOf(picture);
        if (medianLevel(ink) >= 128)
            cv::bitwise_not(ink, ink);
        const int background = medianLevel(ink);
        double top = 0;
        cv::minMaxLoc(ink, nullptr, &top);
        if (top - background < minimumContrast)
            return;
        const double scale = 255.0 / (top - background);
        m_ink.create(ink.size(), CV_8U);
        for (int first = 0; first < ink.rows; first += bandRows) {
            const cv::Range rows(first, std::min(ink.rows, first + bandRows));
            cv::Mat stretched;
            ink.rowRange(rows).convertTo(stretched, CV_32F, scale, -background * scale);
            cv::Mat band = m_ink.rowRange(rows);
            stretched.convertTo(band, CV_8U);
        }
    }
    segment();
    // Small print is enlarged before it is cut up, so that thin strokes hold together.
    const double reference = referenceHeight();
    if (m_components.empty() || reference >= smallHeight)
        return;
    double factor = std::min(targetHeight / reference, 4.0);
    factor = std::min(factor, std::sqrt(maxPixels / std::max(1.0, double(m_ink.total()))));
    if (factor <= 1.0)
        return;
    cv::Mat enlarged;
    cv::resize(m_ink, enlarged,
               cv::Size(int(std::lround(m_ink.cols * factor)), int(std::lround(m_ink.rows * factor))), 0, 0,
               cv::INTER_CUBIC);
    m_ink = enlarged;
    segment();
}

void InkMap::segment()
{
    // Ink above Otsu's threshold, with the fainter ink that links it up.
    const cv::Mat binary = hysteresisInk(m_ink);
    cv::Mat stats, centroids;
    const int count = cv::connectedComponentsWithStats(binary, m_labels, stats, centroids, 8, CV_32S);
    m_components.clear();
    for (int label = 1; label < count; ++label) {
        InkComponent component;
        component.label = label;
        component.box =
            cv::Rect(stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
                     stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT));
        component.area = stats.at<int>(label, cv::CC_STAT_AREA);
        if (component.area >= minimumArea)
            m_components.push_back(component);
    }
}

cv::Mat InkMap::mask(const InkComponent &component) const
{
    cv::Mat mask;
    cv::compare(m_labels(component.box), component.label, mask, cv::CMP_EQ);
    return mask;
}

cv::Mat InkMap::isolatedInk(const InkComponent &component) const
{
    cv::Mat result = cv::Mat::zeros(component.box.size(), CV_8U);
    m_ink(component.box).copyTo(result, mask(component));
    return result;
}

double InkMap::referenceHeight() const
{
    if (m_components.empty())
        return 1.0;
    std::vector<int> heights;
    for (const InkComponent &component : m_components)
        heights.push_back(component.box.height);
    std::sort(heights.begin(), heights.end());
    return std::max(1.0, double(heights[heights.size() / 2]));
}
