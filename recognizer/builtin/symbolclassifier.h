#pragma once

#include "inkmap.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The classifier's best guesses for one component, best first.
struct SymbolGuess
{
    int classIndex = -1;
    float probability = 0;
};
using SymbolGuesses = std::vector<SymbolGuess>;

// The learnt symbol classifier (symbols.onnx with classes.txt) run through OpenCV's dnn module.
// classify() may be called from several threads: each call borrows one net of a small pool, since
// one cv::dnn::Net must not run two inferences at once.
class SymbolClassifier
{
public:
    ~SymbolClassifier();

    static std::unique_ptr<SymbolClassifier> load(const QString &folder, QString *error);

    const QStringList &classNames() const { return m_classNames; }
    // The guesses for every component of the ink map, in the map's order.
    std::vector<SymbolGuesses> classify(const InkMap &ink) const;
    // The guesses for pieces of ink (each masked to itself), sized against reference.
    std::vector<SymbolGuesses> classify(const std::vector<cv::Mat> &pieces, double reference) const;

    static constexpr int cropSize = 32;
    static constexpr int featureCount = 3;
    static constexpr int guessCount = 3;

private:
    struct NetPool;
    SymbolClassifier();

    QStringList m_classNames;
    std::unique_ptr<NetPool> m_pool;
};
