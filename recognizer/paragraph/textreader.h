#pragma once

#include <QString>

#include <opencv2/core.hpp>

#include <memory>
#include <mutex>
#include <vector>

namespace tesseract {
class TessBaseAPI;
}

// The scripts the text reader knows; each has its own Tesseract model.
enum class Script
{
    Chinese, // simplified Chinese, with the Latin letters and digits Chinese print uses
    English
};

// One piece of text as Tesseract read it, in the picture's pixels.
struct TextPiece
{
    QString text;
    cv::Rect box;
    float confidence = 0; // 0..100
    bool fromDictionary = false;
};

// Reads lines of printed text with Tesseract. A Tesseract instance serves one call at a time, so the
// reader keeps a few per script and lends them out: calls from several threads run side by side on
// instances of their own, and an instance is made only when every one is busy (no more than the
// threads that call at once). Tesseract runs on the calling thread only.
class TextReader
{
public:
    ~TextReader();
    TextReader(const TextReader &) = delete;
    TextReader &operator=(const TextReader &) = delete;

    // Loads one instance per script from the models in dataFolder (empty: Tesseract's own place);
    // null, with the reason, when a model cannot be loaded.
    static std::unique_ptr<TextReader> load(const QString &dataFolder, QString *error);

    // The characters of one line (dark ink on light, 8 bits) with their boxes.
    std::vector<TextPiece> symbols(const cv::Mat &gray, const cv::Rect &line, Script script) const;
    // The words of one line.
    std::vector<TextPiece> words(const cv::Mat &gray, const cv::Rect &line, Script script) const;

private:
    class Loan;

    explicit TextReader(const QString &dataFolder);
    std::unique_ptr<tesseract::TessBaseAPI> create(Script script, QString *error) const;
    std::vector<TextPiece> read(const cv::Mat &gray, const cv::Rect &line, Script script,
                                bool bySymbol) const;

    QString m_dataFolder;
    mutable std::mutex m_mutex;
    mutable std::vector<std::unique_ptr<tesseract::TessBaseAPI>> m_idle[2];
};
