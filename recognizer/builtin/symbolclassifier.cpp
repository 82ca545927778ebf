/*
 * Turns pieces of ink into ranked symbol guesses with a neural network run through OpenCV. Loading
 * reads the class names and the model, fills a pool with separately parsed nets and checks by a
 * trial run that scores and names agree in number. Classifying scales each piece to a fixed crop,
 * adds three size features, runs the batch on a borrowed net and turns the raw scores into
 * probabilities. The pool is the state that concurrent calls share, so a net goes back to it even
 * when a run throws.
 */
#include "symbolclassifier.h"

#include <QFile>
#include <QThread>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <mutex>

// A few nets of the same model; a caller waits when all are busy.
struct SymbolClassifier::NetPool
{
    std::vector<std::unique_ptr<cv::dnn::Net>> nets;
    // Points into the nets owned above; a net absent from this list is in use by exactly one
    // caller.
    std::vector<cv::dnn::Net *> idle;
    std::mutex mutex;
    std::condition_variable returned;

    cv::dnn::Net *borrow()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is checked again under the lock after each wake-up, so a spurious wake-up
        // or a net already taken by another thread just means waiting on.
        returned.wait(lock, [this] { return !idle.empty(); });
        cv::dnn::Net *net = idle.back();
        idle.pop_back();
        return net;
    }

    void giveBack(cv::dnn::Net *net)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            idle.push_back(net);
        }
        // Notifying after the lock is released lets the woken thread take the mutex at once.
        returned.notify_one();
    }
};

namespace {

// A piece of ink (other ink masked out) centred in a square, scaled to cropSize x cropSize, 0-1.
cv::Mat cropOf(const cv::Mat &isolated)
{
    const int side = std::max(isolated.cols, isolated.rows);
    cv::Mat square = cv::Mat::zeros(side, side, CV_8U);
    // The shorter side is padded equally with background, which keeps the proportions: a piece 30
    // wide and 10 high starts at row 10 of a 30 x 30 square.
    isolated.copyTo(square(
        cv::Rect((side - isolated.cols) / 2, (side - isolated.rows) / 2, isolated.cols, isolated.rows)));
    const int size = SymbolClassifier::cropSize;
    cv::Mat scaled;
    // Area averaging keeps thin strokes when shrinking, where linear sampling could skip them.
    cv::resize(square, scaled, cv::Size(size, size), 0, 0, side > size ? cv::INTER_AREA : cv::INTER_LINEAR);
    cv::Mat result;
    scaled.convertTo(result, CV_32F, 1.0 / 255.0);
    return result;
}

// Shape and size against the formula's usual component height, as in training.
std::array<float, SymbolClassifier::featureCount> featuresOf(const cv::Mat &isolated, double reference)
{
    const double w = isolated.cols;
    const double h = isolated.rows;
    auto clipped = [](double value) { return float(std::clamp(value, -3.0, 3.0)); };
    // Logarithms make twice as large and half as large equally far from 0 (0.69 and -0.69). The
    // limit of 3 is reached at a ratio of about 20.
    return {clipped(std::log(h / w)), clipped(std::log(h / reference)), clipped(std::log(w / reference))};
}

} // namespace

SymbolClassifier::SymbolClassifier() : m_pool(std::make_unique<NetPool>()) {}

// Defined here, where NetPool is a complete type, as the owning pointer needs that to delete it.
SymbolClassifier::~SymbolClassifier() = default;

// Gives null on failure with the reason in error, which must therefore point to a string.
std::unique_ptr<SymbolClassifier> SymbolClassifier::load(const QString &folder, QString *error)
{
    std::unique_ptr<SymbolClassifier> classifier(new SymbolClassifier);
    QFile classes(folder + QStringLiteral("/classes.txt"));
    if (!classes.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(classes.fileName());
        return nullptr;
    }
    for (const QByteArray &line : classes.readAll().split('\n')) {
        // Blank lines are skipped, so a newline at the end of the list does not count as a class
        // in the check against the model.
        if (!line.trimmed().isEmpty())
            classifier->m_classNames.append(QString::fromUtf8(line.trimmed()));
    }
    QFile model(folder + QStringLiteral("/symbols.onnx"));
    if (!model.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(model.fileName());
        return nullptr;
    }
    const QByteArray bytes = model.readAll();
    const int poolSize = std::clamp(QThread::idealThreadCount(), 1, 8);
    try {
        for (int i = 0; i < poolSize; ++i) {
            // Each net is parsed afresh from the same bytes, because copies of a cv::dnn::Net
            // share one underlying network and could not run side by side.
            auto net =
                std::make_unique<cv::dnn::Net>(cv::dnn::readNetFromONNX(bytes.constData(), bytes.size()));
            net->setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
            classifier->m_pool->idle.push_back(net.get());
            classifier->m_pool->nets.push_back(std::move(net));
        }
        // One trial run: the model must answer one score per listed class.
        cv::dnn::Net &net = *classifier->m_pool->nets.front();
        const int cropShape[] = {1, 1, cropSize, cropSize};
        const int featureShape[] = {1, featureCount, 1, 1};
        net.setInput(cv::Mat(4, cropShape, CV_32F, cv::Scalar(0)), "crop");
        net.setInput(cv::Mat(4, featureShape, CV_32F, cv::Scalar(0)), "features");
        const cv::Mat scores = net.forward();
        // The trial batch holds one piece, so the total number of scores is the number of classes
        // the model knows.
        if (scores.total() != size_t(classifier->m_classNames.size())) {
            *error = QStringLiteral("the model gives %1 scores for %2 classes")
                         .arg(scores.total())
                         .arg(classifier->m_classNames.size());
            return nullptr;
        }
    } catch (const cv::Exception &e) {
        *error = QStringLiteral("cannot load %1: %2").arg(model.fileName(), QString::fromStdString(e.msg));
        return nullptr;
    }
    return classifier;
}

std::vector<SymbolGuesses> SymbolClassifier::classify(const InkMap &ink) const
{
    std::vector<cv::Mat> pieces;
    for (const InkComponent &component : ink.components())
        pieces.push_back(ink.isolatedInk(component));
    // Guesses come back in the order of ink.components(), one entry per component.
    return classify(pieces, ink.referenceHeight());
}

std::vector<SymbolGuesses> SymbolClassifier::classify(const std::vector<cv::Mat> &pieces,
                                                      double reference) const
{
    // The network's working memory grows with the batch: run large sets in slices.
    constexpr size_t slice = 64;
    if (pieces.size() > slice) {
        std::vector<SymbolGuesses> result;
        for (size_t start = 0; start < pieces.size(); start += slice) {
            const std::vector<cv::Mat> part(pieces.begin() + long(start),
                                            pieces.begin() + long(std::min(pieces.size(), start + slice)));
            // Each part holds at most 64 pieces, so the call recurses only once: 150 pieces run as
            // 64, 64 and 22, and appending the parts keeps the input order.
            const std::vector<SymbolGuesses> guesses = classify(part, reference);
            result.insert(result.end(), guesses.begin(), guesses.end());
        }
        return result;
    }
    const int count = int(pieces.size());
    std::vector<SymbolGuesses> result(count);
    if (count == 0)
        return result;
    const int cropShape[] = {count, 1, cropSize, cropSize};
    const int featureShape[] = {count, featureCount, 1, 1};
    cv::Mat crops(4, cropShape, CV_32F);
    cv::Mat features(4, featureShape, CV_32F);
    for (int i = 0; i < count; ++i) {
        cv::Mat crop = cropOf(pieces[size_t(i)]);
        // Row i of the four-dimensional blob is the whole i-th crop, stored without gaps, so one
        // flat copy fills it.
        std::copy_n(crop.ptr<float>(), cropSize * cropSize, crops.ptr<float>(i));
        const auto values = featuresOf(pieces[size_t(i)], reference);
        std::copy(values.begin(), values.end(), features.ptr<float>(i));
    }

    // Borrowed only after the inputs are ready, so that a net is not held during the image work.
    cv::dnn::Net *net = m_pool->borrow();
    cv::Mat scores;
    try {
        net->setInput(crops, "crop");
        net->setInput(features, "features");
        // The output may lie in the net's own memory, which the next borrower overwrites, hence
        // the copy before the net is returned.
        scores = net->forward().clone();
    } catch (...) {
        // Without this a failed run would shrink the pool for good, and once it was empty later
        // callers would wait forever.
        m_pool->giveBack(net);
        throw;
    }
    m_pool->giveBack(net);

    const int classes = scores.cols;
    for (int i = 0; i < count; ++i) {
        const float *row = scores.ptr<float>(i);
        const float top = *std::max_element(row, row + classes);
        std::vector<float> probabilities(classes);
        float sum = 0;
        // Softmax with the top score subtracted first, so that exp() cannot overflow. Scores 2 and
        // 0 become 1 and 0.135, and dividing by their sum of 1.135 gives 0.88 and 0.12.
        for (int c = 0; c < classes; ++c)
            sum += probabilities[c] = std::exp(row[c] - top);
        std::vector<int> order(classes);
        for (int c = 0; c < classes; ++c)
            order[c] = c;
        // Only the leading guessCount places are sorted, best first; the order of the rest is
        // unspecified and not read.
        std::partial_sort(order.begin(), order.begin() + guessCount, order.end(),
                          [&](int a, int b) { return probabilities[a] > probabilities[b]; });
        for (int k = 0; k < guessCount && k < classes; ++k)
            result[i].push_back({order[k], probabilities[order[k]] / sum});
    }
    return result;
}
