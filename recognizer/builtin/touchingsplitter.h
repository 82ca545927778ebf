#pragma once

#include "symbolclassifier.h"

#include <opencv2/core.hpp>

#include <vector>

// Symbols that touch (letters of a small function name, a digit and its neighbour) make one
// component. The splitter cuts such a component where its ink is thinnest, across or along, or
// lifts a fraction bar out of the symbols touching it, and keeps the cut whose pieces the
// classifier recognises best; a piece that still reads as several symbols is cut once more. All components of
// a picture are cut together, so the classifier runs twice per picture however many components are in doubt.
class TouchingSplitter
{
public:
    struct Piece
    {
        cv::Rect box; // in picture pixels
        SymbolGuesses guesses;
    };
    struct Doubt
    {
        cv::Mat isolated; // the component's ink alone, the size of its box
        cv::Rect box;
        SymbolGuesses guesses;
        bool loadedBar = false; // a bar read as one, with other symbols touching it
    };

    TouchingSplitter(const SymbolClassifier &classifier, double reference);

    // For each doubtful component, the pieces that replace it, or none when no cut reads better
    // than the whole.
    std::vector<std::vector<Piece>> split(const std::vector<Doubt> &doubts) const;

    // Whether a guess says "several symbols" rather than naming one.
    bool isTouching(const SymbolGuess &guess) const;
    // Whether a guess names a bar (a minus, a fraction line).
    bool isBar(const SymbolGuess &guess) const;
    // Whether ink read as a bar is a long thin bar with more ink touching it above or below.
    bool isLoadedBar(const SymbolGuess &guess, const cv::Mat &isolated) const;

private:
    struct Part
    {
        cv::Mat ink;
        Piece piece;
        std::vector<Piece> replacement; // a better reading as several pieces, if any
        double score = 0;
    };
    struct Cut
    {
        std::vector<Part> parts;
        double score = 0;
    };

    std::vector<Cut> candidates(const cv::Mat &isolated, const cv::Rect &box, bool severalSymbols) const;
    Cut barCut(const cv::Mat &isolated, const cv::Rect &box) const;
    void classify(std::vector<std::vector<Cut> *> &cutSets) const;
    static Cut *bestOf(std::vector<Cut> &cuts);
    bool worthCuttingAgain(const Part &part) const;
    double confidence(const SymbolGuesses &guesses) const;

    const SymbolClassifier &m_classifier;
    double m_reference;
    int m_touchingClass = -1;
    int m_barClass = -1;
};
