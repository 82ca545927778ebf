/*
 * Turns one line of a grayscale picture into text pieces with boxes and confidences, using
 * Tesseract instances that are loaded once and then reused. load() puts one instance per script on
 * the idle lists; symbols() and words() both end in read(), which borrows an instance through a
 * Loan, runs it and walks the result. The idle lists are the state that concurrent calls share, so
 * a Loan touches them under the mutex.
 */
#include "textreader.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace {

const char *modelOf(Script script)
{
    return script == Script::Chinese ? "chi_sim" : "eng";
}

// Tesseract is given this resolution so that it does not guess one from each line's size.
constexpr int assumedDpi = 300;

} // namespace

// Returns a borrowed instance to the idle list when done with it.
class TextReader::Loan
{
public:
    // Takes the most recently returned instance, or loads a new one when none is idle. The lock
    // covers just the list, so a slow model load does not hold up other threads. If loading fails,
    // api stays null and read() answers with no pieces.
    Loan(const TextReader &reader, Script script) : reader(reader), script(script)
    {
        {
            std::lock_guard<std::mutex> lock(reader.m_mutex);
            auto &idle = reader.m_idle[int(script)];
            if (!idle.empty()) {
                api = std::move(idle.back());
                idle.pop_back();
            }
        }
        if (!api)
            api = reader.create(script, nullptr);
    }
    ~Loan()
    {
        if (!api)
            return;
        // Drops the picture and results before the instance is lent again, and does so ahead of
        // the lock because no other thread can reach it yet.
        api->Clear();
        std::lock_guard<std::mutex> lock(reader.m_mutex);
        reader.m_idle[int(script)].push_back(std::move(api));
    }
    Loan(const Loan &) = delete;
    Loan &operator=(const Loan &) = delete;

    const TextReader &reader;
    Script script;
    std::unique_ptr<tesseract::TessBaseAPI> api;
};

TextReader::TextReader(const QString &dataFolder) : m_dataFolder(dataFolder) {}

TextReader::~TextReader() = default;

std::unique_ptr<TextReader> TextReader::load(const QString &dataFolder, QString *error)
{
    std::unique_ptr<TextReader> reader(new TextReader(dataFolder));
    for (Script script : {Script::Chinese, Script::English}) {
        auto api = reader->create(script, error);
        if (!api)
            return nullptr;
        reader->m_idle[int(script)].push_back(std::move(api));
    }
    return reader;
}

std::unique_ptr<tesseract::TessBaseAPI> TextReader::create(Script script, QString *error) const
{
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    const QByteArray folder = m_dataFolder.toLocal8Bit();
    if (api->Init(folder.isEmpty() ? nullptr : folder.constData(), modelOf(script),
                  tesseract::OEM_LSTM_ONLY) != 0) {
        if (error)
            *error = QStringLiteral("cannot load the Tesseract model \"%1\"%2")
                         .arg(QLatin1String(modelOf(script)),
                              folder.isEmpty() ? QString() : QStringLiteral(" from ") + m_dataFolder);
        return nullptr;
    }
    api->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    return api;
}

std::vector<TextPiece> TextReader::symbols(const cv::Mat &gray, const cv::Rect &line, Script script) const
{
    return read(gray, line, script, true);
}

std::vector<TextPiece> TextReader::words(const cv::Mat &gray, const cv::Rect &line, Script script) const
{
    return read(gray, line, script, false);
}

std::vector<TextPiece> TextReader::read(const cv::Mat &gray, const cv::Rect &line, Script script,
                                        bool bySymbol) const
{
    std::vector<TextPiece> pieces;
    Loan loan(*this, script);
    if (!loan.api || gray.empty() || line.area() <= 0)
        return pieces;
    // One recognition runs on one core: the service bounds its recognitions by threads, and
    // Tesseract's own threads would crowd the others out (on a busy machine many times slower).
    omp_set_max_active_levels(0);
    // One byte per pixel, with step as the row length because the rows of a Mat may be padded.
    // SetImage comes first: the resolution and the rectangle apply to the picture already set.
    loan.api->SetImage(gray.data, gray.cols, gray.rows, 1, int(gray.step));
    loan.api->SetSourceResolution(assumedDpi);
    loan.api->SetRectangle(line.x, line.y, line.width, line.height);
    if (loan.api->Recognize(nullptr) != 0)
        return pieces;
    const tesseract::PageIteratorLevel level = bySymbol ? tesseract::RIL_SYMBOL : tesseract::RIL_WORD;
    std::unique_ptr<tesseract::ResultIterator> it(loan.api->GetIterator());
    if (!it)
        return pieces;
    do {
        const std::unique_ptr<char[]> text(it->GetUTF8Text(level));
        // In a do-while, continue goes to the Next() test, so a piece without text is skipped and
        // the walk still moves on.
        if (!text)
            continue;
        TextPiece piece;
        piece.text = QString::fromUtf8(text.get()).trimmed();
        int left = 0, top = 0, right = 0, bottom = 0;
        it->BoundingBox(level, &left, &top, &right, &bottom);
        // The right and bottom edges are exclusive: left 10 and right 25 give a width of 15.
        piece.box = cv::Rect(left, top, right - left, bottom - top);
        piece.confidence = it->Confidence(level);
        // This is a property of the whole word, so in symbol mode the characters of one word share
        // the flag.
        piece.fromDictionary = it->WordIsFromDictionary();
        if (!piece.text.isEmpty())
            pieces.push_back(piece);
    } while (it->Next(level));
    return pieces;
}
