#pragma once

#include "symbolclassifier.h"

#include <opencv2/core.hpp>

#include <vector>

// Symbols that touch (letters of a small function name, a digit and its neighbour) make one
// component. The splitter cuts such a component where its ink is thinnest, across or along, and
// keeps the cut whose pieces the classifier recognises best; pieces that still touch are cut again.
class TouchingSplitter
{
public:
    struct Piece
    {
        cv::Rect box; // in picture pixels
        SymbolGuesses guesses;
    };

    TouchingSplitter(const SymbolClassifier &classifier, double reference);

    // The pieces that replace the component, or none when no cut reads better than the whole.
    std::vector<Piece> split(const cv::Mat &isolated, const cv::Rect &box, const SymbolGuesses &whole) const;

    // Whether a guess says "several symbols" rather than naming one.
    bool isTouching(const SymbolGuess &guess) const;

private:
    struct Cut
    {
        std::vector<cv::Mat> inks;
        std::vector<Piece> pieces;
        double score = 0;
    };
    std::vector<Cut> candidates(const cv::Mat &isolated, const cv::Rect &box) const;
    std::vector<Piece> best(const cv::Mat &isolated, const cv::Rect &box, int depth, double *score) const;
    double confidence(const SymbolGuesses &guesses) const;

    const SymbolClassifier &m_classifier;
    double m_reference;
    int m_touchingClass = -1;
};
