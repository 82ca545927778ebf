// Reads every picture of a paragraph set (NAME.png beside NAME.md, the Markdown it shows) through
// the Recognizer with both engines and prints the text error outside formulas per language, the
// share of formulas read exactly, exact paragraphs, latency on one core and resident memory. With
// --formulas, also reads the formula benchmark's pictures (index.tsv) and counts those that leave
// the formula path and those read exactly, with and without the paragraph reader.
#include "formulaengine.h"
#include "latexnormalizer.h"
#include "paragraphreader.h"
#include "recognizer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>

namespace {

// key is the field name with its colon. The rest of a line such as "VmRSS:   2048 kB" is trimmed
// and cut at spaces, which gives 2048. A file that cannot be opened or a missing field gives 0.
long residentKiB(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLong();
    return 0;
}

// What one answer is reduced to before scoring. The truth and the reading both go through parse,
// so they lose the same details.
struct Parsed
{
    QString text;         // the words, formulas taken out
    QStringList formulas; // normalised
    QString canonical;    // the whole, formulas normalised and white space collapsed
};

Parsed parse(const QString &markdown, bool chinese)
{
    // The "$$" branch stands first, so a display formula is not taken for an inline one. The lazy
    // groups stop at the nearest closing mark, and the dot option lets a formula run over several
    // lines.
    static const QRegularExpression math(QStringLiteral(R"(\$\$(.+?)\$\$|\$(.+?)\$)"),
                                         QRegularExpression::DotMatchesEverythingOption);
    Parsed parsed;
    int at = 0;
    auto it = math.globalMatch(markdown);
    while (it.hasNext()) {
        const auto match = it.next();
        const QString words = markdown.mid(at, match.capturedStart() - at);
        parsed.text += words;
        parsed.canonical += words;
        // Only one of the two groups takes part in a match, so an empty first group means the
        // inline branch matched.
        const QString latex = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
        const QString normal = LatexNormalizer::normalize(latex.trimmed());
        parsed.formulas << normal;
        // The opening mark keeps inline and display apart. The spaces added around each formula
        // are collapsed by simplified() below, so spacing beside a formula does not decide whether
        // a paragraph is exact.
        parsed.canonical += (match.captured(1).isEmpty() ? QStringLiteral(" $") : QStringLiteral(" $$")) +
                            normal + QStringLiteral("$ ");
        at = match.capturedEnd();
    }
    parsed.text += markdown.mid(at);
    parsed.canonical += markdown.mid(at);
    // Line breaks and runs of white space become single spaces. For Chinese the text then loses
    // its remaining spaces too, so they cost no character errors; canonical keeps its single
    // spaces.
    parsed.text = parsed.text.simplified();
    if (chinese)
        parsed.text.remove(QLatin1Char(' '));
    parsed.canonical = parsed.canonical.simplified();
    return parsed;
}

// Levenshtein distance on one table row, counted in UTF-16 units, so a character outside the basic
// plane counts as two.
int editDistance(const QString &a, const QString &b)
{
    std::vector<int> row(size_t(b.size()) + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[size_t(j)] = j;
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[size_t(j)];
            row[size_t(j)] = std::min({above + 1, row[size_t(j) - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[size_t(b.size())];
}

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values:
// 1, 2, 3, 4 gives 3.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions(
        {{QStringLiteral("data"), QStringLiteral("Paragraph set folder."), QStringLiteral("dir")},
         {QStringLiteral("formulas"), QStringLiteral("Formula benchmark folder (index.tsv)."),
          QStringLiteral("dir")},
         {QStringLiteral("limit"), QStringLiteral("Formula pictures to read at most."), QStringLiteral("n"),
          QStringLiteral("0")},
         {QStringLiteral("model"), QStringLiteral("Model folder."), QStringLiteral("dir"),
          QStringLiteral(LUMO_MODEL_DIR)},
         {QStringLiteral("verbose"), QStringLiteral("Print every case that is not exact.")}});
    parser.process(app);
    QTextStream out(stdout);
    // One core: the service runs a recognition on one thread of its pool.
    cv::setNumThreads(1);

    // Must be read before the engines load, so that the difference to rssLoaded is what loading
    // them added.
    const long rssBefore = residentKiB("VmRSS:");
    QString error;
    // Shared because the paragraph reader and the Recognizer both use this engine, and the formula
    // run below calls it directly for comparison. The model is loaded once.
    std::shared_ptr<const RecognitionEngine> formulas =
        FormulaEngine::load(parser.value(QStringLiteral("model")), &error);
    if (!formulas) {
        out << "cannot load the model: " << error << "\n";
        return 1;
    }
    std::unique_ptr<const RecognitionEngine> paragraphs = ParagraphReader::load(formulas, QString(), &error);
    if (!paragraphs) {
        out << "cannot load the paragraph reader: " << error << "\n";
        return 1;
    }
    const Recognizer recognizer(formulas, std::move(paragraphs));
    const long rssLoaded = residentKiB("VmRSS:");
    out << "memory: " << rssBefore / 1024 << " MiB before loading, " << rssLoaded / 1024
        << " MiB with both engines loaded\n";

    if (parser.isSet(QStringLiteral("data"))) {
        const QDir folder(parser.value(QStringLiteral("data")));
        struct Tally
        {
            long errors = 0, characters = 0, formulasFound = 0, formulasTotal = 0, exact = 0, cases = 0,
                 paragraphPath = 0;
        } tally[2];
        std::vector<double> latencies;
        // Sorted by name, so the verbose output comes in the same order on each run.
        for (const QString &name : folder.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name)) {
            QFile picture(folder.filePath(name));
            QFile truthFile(folder.filePath(QFileInfo(name).completeBaseName() + QStringLiteral(".md")));
            // A picture without its .md file, or one that cannot be opened, is skipped and counts
            // in no figure.
            if (!picture.open(QIODevice::ReadOnly) || !truthFile.open(QIODevice::ReadOnly))
                continue;
            const QString truthText = QString::fromUtf8(truthFile.readAll()).trimmed();
            // The language comes from the truth, not from what was read, so a bad reading cannot
            // move a case to the other tally.
            const bool chinese =
                truthText.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]")));
            const QByteArray png = picture.readAll();
            // Started after both files are in memory, so disk time stays out of the latency.
            QElapsedTimer timer;
            timer.start();
            const Recognition read = recognizer.recognize(png);
            latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
            // An outcome other than Formula counts as an empty reading: each character of the
            // truth text becomes an error and none of its formulas is found.
            const QString got = read.outcome == Recognition::Outcome::Formula ? read.text : QString();
            const Parsed truth = parse(truthText, chinese);
            const Parsed mine = parse(got, chinese);
            Tally &t = tally[chinese ? 0 : 1];
            ++t.cases;
            t.paragraphPath += read.path == Recognizer::paragraphPath;
            t.errors += editDistance(mine.text, truth.text);
            t.characters += truth.text.size();
            // A formula is taken out of this copy when it matches, so one reading cannot satisfy
            // two expected formulas.
            QStringList left = mine.formulas;
            for (const QString &formula : truth.formulas) {
                ++t.formulasTotal;
                if (left.removeOne(formula))
                    ++t.formulasFound;
            }
            const bool exact = mine.canonical == truth.canonical;
            t.exact += exact;
            if (!exact && parser.isSet(QStringLiteral("verbose")))
                out << "== " << name << " (" << read.path << ")\n  truth: " << truthText
                    << "\n  read:  " << got << "\n";
        }
        for (int language = 0; language < 2; ++language) {
            const Tally &t = tally[language];
            if (!t.cases)
                continue;
            // Errors and characters are summed over the set before dividing, so long paragraphs
            // weigh more: 3 errors in 100 characters and 1 in 10 give 4/110, or 0.0364. The rate
            // can pass 1 when the reading adds much text.
            out << (language == 0 ? "Chinese" : "English") << ": " << t.cases << " paragraphs, text CER "
                << QString::number(double(t.errors) / std::max(1L, t.characters), 'f', 4)
                << ", formula recall "
                << QString::number(double(t.formulasFound) / std::max(1L, t.formulasTotal), 'f', 3) << " ("
                << t.formulasFound << "/" << t.formulasTotal << "), exact "
                << QString::number(double(t.exact) / t.cases, 'f', 3) << ", paragraph path "
                << t.paragraphPath << "/" << t.cases << "\n";
        }
        out << "latency per paragraph on one core: p50 " << QString::number(median(latencies), 'f', 0)
            << " ms, max "
            << QString::number(latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end()),
                               'f', 0)
            << " ms\n";
    }

    if (parser.isSet(QStringLiteral("formulas"))) {
        const QString root = parser.value(QStringLiteral("formulas"));
        QFile index(root + QStringLiteral("/index.tsv"));
        if (!index.open(QIODevice::ReadOnly)) {
            out << "cannot read " << index.fileName() << "\n";
            return 1;
        }
        const int limit = parser.value(QStringLiteral("limit")).toInt();
        int total = 0, leftPath = 0, exactAlone = 0, exactRouted = 0;
        std::vector<double> latencies;
        // value(1) gives an empty name on a line without tabs, such as the last empty one; the
        // field count below then drops it before the picture is opened.
        for (const QByteArray &line : index.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            QFile picture(root + QLatin1Char('/') + QString::fromUtf8(fields.value(1)));
            // style, picture, LaTeX and, in sets with several parts, the part
            if (fields.size() < 3 || !picture.open(QIODevice::ReadOnly))
                continue;
            const QByteArray png = picture.readAll();
            const QString expected = LatexNormalizer::normalize(QString::fromUtf8(fields[2]));
            QImage image;
            image.loadFromData(png, "PNG");
            // The engine alone reads the same picture first, outside the timer, as the base line
            // for the routed reading.
            const Recognition alone = formulas->recognize({png, image});
            QElapsedTimer timer;
            timer.start();
            const Recognition routed = recognizer.recognize(png);
            latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
            ++total;
            exactAlone += alone.outcome == Recognition::Outcome::Formula &&
                          LatexNormalizer::normalize(alone.latex) == expected;
            // Counts only if the picture stayed on the formula path, so the right LaTeX by another
            // path is not a hit here.
            exactRouted += routed.path == Recognizer::formulaPath &&
                           LatexNormalizer::normalize(routed.latex) == expected;
            if (routed.path != Recognizer::formulaPath) {
                ++leftPath;
                if (parser.isSet(QStringLiteral("verbose")))
                    out << "left the formula path: " << fields[1] << " -> " << routed.text << "\n";
            }
            // Counts pictures really read, not lines; a limit of 0 reads them all.
            if (limit > 0 && total >= limit)
                break;
        }
        // The ratio shows what routing costs: 95 exact through the Recognizer against 100 alone
        // prints 0.950. The divisor is at least 1, so a set without exact readings prints a number
        // too.
        out << "formula pictures: " << total << ", left the formula path " << leftPath << ", exact "
            << exactAlone << " by the formula engine alone, " << exactRouted
            << " through the Recognizer (ratio "
            << QString::number(double(exactRouted) / std::max(1, exactAlone), 'f', 3) << "), p50 latency "
            << QString::number(median(latencies), 'f', 0) << " ms\n";
    }
    // VmHWM is the highest resident size of the whole process, so it covers loading and both runs
    // above.
    out << "peak memory: " << residentKiB("VmHWM:") / 1024 << " MiB\n";
    return 0;
}
