#pragma once

#include <QImage>

#include <opencv2/core.hpp>

#include <vector>

// One connected piece of ink.
struct InkComponent
{
    int label = 0;
    cv::Rect box;
    int area = 0;
};

// A picture reduced to its ink (0 = background, 255 = full ink) whatever its colours and polarity,
// cut into connected components. The training tools make their crops the same way.
class InkMap
{
public:
    explicit InkMap(const QImage &picture);

    // False when the picture is one flat colour (give or take noise).
    bool hasInk() const { return !m_components.empty(); }
    const cv::Mat &ink() const { return m_ink; }
    const std::vector<InkComponent> &components() const { return m_components; }

    // The component's ink alone (other components masked out), the size of its box.
    cv::Mat isolatedInk(const InkComponent &component) const;
    // The component's own pixels in its box: 255 where it is, 0 elsewhere.
    cv::Mat mask(const InkComponent &component) const;
    // The median height of the components: the unit the classifier's size features use.
    double referenceHeight() const;

private:
    void segment();

    cv::Mat m_ink;
    cv::Mat m_labels;
    std::vector<InkComponent> m_components;
};
