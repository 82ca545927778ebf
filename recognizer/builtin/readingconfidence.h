#pragma once

#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <vector>

namespace cv {
class Mat;
}

// Whether a picture holds a formula or something else: running text (a paragraph of prose in
// letters, or in characters the classifier does not know) or a photo. Decided on the components as
// first classified, before any is cut, so that a page of text costs no more than its first reading.
class PictureKind
{
public:
    PictureKind() = default;
    // Measures the share of background in an ink map (0 background, 255 full ink).
    explicit PictureKind(const cv::Mat &ink);

    // A component: its best single class, that class's probability, and whether the classifier's
    // first guess was "several symbols".
    void addComponent(const QString &className, double probability, bool severalSymbols);

    bool isPhoto() const;
    bool isRunningText() const;

    double backgroundShare() const { return background; }
    int components() const { return count; }
    double letterShare() const { return double(letters) / std::max(1, count); }
    double unsureShare() const { return double(unsure) / std::max(1, count); }

private:
    double background = 1;
    int count = 0;
    int letters = 0;
    int unsure = 0;
};

// What the engine met while reading one picture that tells whether its reading is right: how sure the
// classifier was of each symbol kept and of the one it nearly took instead, how much ink it read as
// several symbols, and how involved the structure it wrote is. confidence() weighs these into the
// chance that the reading is exactly right, as measured on rendered formulas.
class ReadingEvidence
{
public:
    // A symbol kept in the reading: the probability of its class and of the next best.
    void addSymbol(double probability, double runnerUp);
    // A component read as several symbols and cut into pieces (the pieces are added as symbols).
    void addCut() { ++cuts; }
    // A component read as several symbols that no cut read better.
    void addUncut() { ++uncut; }

    // The median height of the picture's components, in pixels: small print is read less well.
    void noteSymbolHeight(double pixels) { symbolHeight = pixels; }

    static constexpr int featureCount = 14;
    using Features = std::array<double, featureCount>;
    static QStringList featureNames();
    // The figures the weights apply to, the first a constant 1.
    Features features(const QString &latex) const;
    double confidence(const QString &latex) const;

    // What the picture looked like before its symbols were read.
    void notePicture(const PictureKind &kind) { m_picture = kind; }
    const PictureKind &picture() const { return m_picture; }

private:
    PictureKind m_picture;
    std::vector<double> probabilities;
    std::vector<double> margins;
    int cuts = 0;
    int uncut = 0;
    double symbolHeight = 0;
};
