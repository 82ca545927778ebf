// Measures the service's recognizer on the held-out paragraphs made by render_paragraphs.py: the
// character error rate of the text outside formulas, the share of formulas read exactly, the share
// of whole answers equal to the expected Markdown, per language and per renderer; latency on one
// core against decoding the PNG alone; resident memory with the engines loaded.

#include "formulaengine.h"
#include "paragraphscore.h"
#include "recognizer.h"
#ifdef LUMO_HAVE_PARAGRAPH_READER
#include "paragraphreader.h"
#endif

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QTextStream>

#include <opencv2/core/utility.hpp>

#include <sched.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// index.tsv writes a line break of the Markdown as this character (U+2424).
const QChar newlineMark(0x2424);

// One row of index.tsv together with the bytes of its picture. The PNG is read into memory up
// front, so the timed calls do no disk reading for it.
struct Sample
{
    // Parts joined by hyphens; main takes the part before the first hyphen as the renderer, so
    // "a-b-c" is counted under "a".
    QString style;
    QString file;
    QString expected;
    QByteArray png;
};

// What one picture earned. The counts are kept raw rather than as rates, so that Tally can add
// them up before dividing.
struct Score
{
    // Stays empty unless the outcome is Formula, so a refusal is scored as an empty answer rather
    // than left out of the error rate.
    QString got;
    QString outcome;
    int textErrors = 0; // edit distance of the text outside formulas
    int textLength = 0; // characters of the expected text outside formulas
    int formulas = 0;
    int formulasFound = 0;
    bool exact = false;
    double milliseconds = 0;
};

// Finds the line of /proc/self/status that starts with the field and takes its first number. The
// field must include its colon: "VmRSS:" on "VmRSS:   204800 kB" leaves "204800 kB" after trimming
// and gives 204800. Returns -1 when the file cannot be opened or has no such line.
long residentKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Converts to decimal megabytes, the unit of the 500 MB bar: 204800 KiB is 209.7 MB here, not 200.
double megabytes(long kib)
{
    return double(kib) * 1024.0 / 1e6;
}

// Picks a measured value without interpolating. The index is p times the count, cut to a whole
// number: ten values at 0.95 give index 9, four at 0.5 give index 2, the upper of the middle pair.
// The clamp keeps p = 1 inside the array, and an empty list gives 0. Sorting works on the by-value
// copy, so the caller's order survives.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// The names double as keys of the outcome counts in main, so two outcomes sharing a name would be
// merged there. A value without its own case falls through to the last return.
QString outcomeName(Recognition::Outcome outcome)
{
    switch (outcome) {
    case Recognition::Outcome::Formula:
        return QStringLiteral("answered");
    case Recognition::Outcome::NotAPicture:
        return QStringLiteral("not a picture");
    case Recognition::Outcome::TooLarge:
        return QStringLiteral("too large");
    case Recognition::Outcome::NothingFound:
        return QStringLiteral("nothing found");
    case Recognition::Outcome::NotAFormula:
        return QStringLiteral("not a formula");
    case Recognition::Outcome::EngineFailed:
        return QStringLiteral("engine failed");
    }
    return QStringLiteral("other refusal");
}

// The outcome, and for an answer the path it took where the recognizer tells it.
QString answerKind(const Recognition &recognition)
{
    QString kind = outcomeName(recognition.outcome);
#ifdef LUMO_HAVE_PARAGRAPH_READER
    // The path becomes part of the name, so main counts answers by different paths separately. The
    // field is read just in builds that have the paragraph reader.
    if (recognition.outcome == Recognition::Outcome::Formula && !recognition.path.isEmpty())
        kind += QStringLiteral(" (%1 path)").arg(recognition.path);
#endif
    return kind;
}

// Times one recognition, then scores it against the expected Markdown. The recognizer gets the PNG
// bytes, not a decoded image, which is why decodeMilliseconds is a fair floor for the same input.
Score run(const Recognizer &recognizer, const Sample &sample)
{
    QElapsedTimer timer;
    timer.start();
    const Recognition recognition = recognizer.recognize(sample.png);
    Score score;
    // The clock is read before any scoring, so the edit distance and formula matching below do not
    // count as latency.
    score.milliseconds = double(timer.nsecsElapsed()) / 1e6;
    score.outcome = answerKind(recognition);
    score.got = recognition.outcome == Recognition::Outcome::Formula ? recognition.text : QString();
    const QString expectedText = ParagraphScore::textOutsideFormulas(sample.expected);
    // Counted in code points: a character outside the basic plane takes two QChars but adds one to
    // the length.
    score.textLength = expectedText.toUcs4().size();
    score.textErrors =
        ParagraphScore::editDistance(ParagraphScore::textOutsideFormulas(score.got), expectedText);
    const QStringList expectedFormulas = ParagraphScore::formulas(sample.expected);
    score.formulas = int(expectedFormulas.size());
    score.formulasFound =
        ParagraphScore::formulasFound(expectedFormulas, ParagraphScore::formulas(score.got));
    score.exact = ParagraphScore::sameMarkdown(score.got, sample.expected);
    return score;
}

// The floor every reader pays: decoding the PNG.
double decodeMilliseconds(const std::vector<Sample> &samples)
{
    std::vector<double> times;
    for (const Sample &sample : samples) {
        QElapsedTimer timer;
        timer.start();
        const QImage picture = QImage::fromData(sample.png, "PNG");
        // The isNull term adds 0 in both cases, so a picture that fails to decode still
        // contributes its time.
        times.push_back(double(timer.nsecsElapsed()) / 1e6 + (picture.isNull() ? 0 : 0));
    }
    return percentile(times, 0.5);
}

// Running sums for one row of a table. Rates come from the sums, so long paragraphs weigh more: 1
// error in 10 characters and 0 in 90 give 1/100 = 0.01, not the mean 0.05 of the two rates.
struct Tally
{
    int count = 0;
    long textErrors = 0, textLength = 0;
    int formulas = 0, formulasFound = 0, exact = 0;
    std::vector<double> times;

    void add(const Score &s)
    {
        ++count;
        textErrors += s.textErrors;
        textLength += s.textLength;
        formulas += s.formulas;
        formulasFound += s.formulasFound;
        exact += s.exact ? 1 : 0;
        times.push_back(s.milliseconds);
    }
    // The floor of 1 in this and the next two rates avoids dividing by zero, so an empty tally
    // reports 0 for each. That reads as a perfect CER but as a failed recall, which matters when
    // the bars are judged.
    double cer() const { return double(textErrors) / double(std::max(1L, textLength)); }
    double recall() const { return double(formulasFound) / double(std::max(1, formulas)); }
    double exactShare() const { return double(exact) / double(std::max(1, count)); }
};

// Rows come out in key order because QMap is sorted, which puts "all" ahead of the language rows.
// Header and rows must use the same field widths to line up; the negative width aligns the names
// to the left.
void printTable(QTextStream &out, const QString &title, const QMap<QString, Tally> &rows)
{
    out << title << "\n";
    out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
               .arg(QString(), -22)
               .arg(QStringLiteral("pictures"), 9)
               .arg(QStringLiteral("text CER"), 9)
               .arg(QStringLiteral("formulas"), 9)
               .arg(QStringLiteral("recall"), 7)
               .arg(QStringLiteral("exact"), 7)
               .arg(QStringLiteral("p50 ms"), 8);
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        const Tally &t = it.value();
        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
                   .arg(it.key(), -22)
                   .arg(t.count, 9)
                   .arg(t.cer(), 9, 'f', 4)
                   .arg(t.formulas, 9)
                   .arg(t.recall(), 7, 'f', 3)
                   .arg(t.exactShare(), 7, 'f', 3)
                   .arg(percentile(t.times, 0.5), 8, 'f', 1);
    }
}

QString verdict(bool met)
{
    return met ? QStringLiteral("met") : QStringLiteral("NOT met");
}

// Failure is reported as an empty list with the reason in error, so callers test for emptiness. A
// limit of 0 or less means no limit.
std::vector<Sample> readSamples(const QString &folder, int every, int limit, QString *error)
{
    std::vector<Sample> samples;
    QFile index(folder + QStringLiteral("/index.tsv"));
    if (!index.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1 (make it with bench/paragraphs/render_paragraphs.py)")
                     .arg(index.fileName());
        return samples;
    }
    // Counted per language, so that both keep their share; the k-th taken moves on by one in each
    // block of k, so that a stride does not fall in step with the sizes and grounds the set cycles.
    int listed[2] = {0, 0};
    // A zero, a negative number or text that toInt turned into 0 becomes 1, which keeps the
    // divisions below valid and takes every picture.
    const int stride = std::max(1, every);
    for (const QByteArray &line : index.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // Skips the empty piece after the final line break, and any line with a missing or extra
        // tab.
        if (fields.size() != 3)
            continue;
        QString expected = QString::fromUtf8(fields[2]);
        // Real line breaks must be back before the language check and the scoring, since both work
        // on this text.
        expected.replace(newlineMark, QLatin1Char('\n'));
        const int n = listed[ParagraphScore::isChinese(expected) ? 1 : 0]++;
        // With a stride of 3 the pictures taken are 0, 4, 8, then 9, 13, 17: one from each block
        // of three, at a position that shifts by one and wraps. With a stride of 1 both sides are
        // 0 and nothing is skipped.
        if (n % stride != (n / stride) % stride)
            continue;
        QFile picture(folder + QLatin1Char('/') + QString::fromUtf8(fields[1]));
        if (!picture.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1").arg(picture.fileName());
            // One unreadable picture drops the samples gathered so far too, so that the figures
            // are not computed on a partial set.
            return {};
        }
        samples.push_back(
            {QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]), expected, picture.readAll()});
        // Applied after the stride and to both languages together, so a small limit may leave one
        // language with few pictures or none.
        if (limit > 0 && int(samples.size()) >= limit)
            break;
    }
    if (samples.empty())
        *error = QStringLiteral("%1 lists no pictures").arg(index.fileName());
    return samples;
}

// The recognizer as the service builds it from its default settings: the formula engine, and the
// paragraph reader where this tree has one.
std::unique_ptr<Recognizer> loadRecognizer(const QString &modelFolder, QString *error)
{
    // Each step hands error on to the part being loaded, and a null result tells the caller to
    // print it.
    std::unique_ptr<FormulaEngine> engine = FormulaEngine::load(modelFolder, error);
    if (!engine)
        return nullptr;
#ifdef LUMO_HAVE_PARAGRAPH_READER
    // Ownership becomes shared because the same engine goes to both the paragraph reader and the
    // recognizer; the model is loaded once.
    std::shared_ptr<const RecognitionEngine> formulas = std::move(engine);
    std::unique_ptr<const RecognitionEngine> paragraphs = ParagraphReader::load(formulas, QString(), error);
    if (!paragraphs)
        return nullptr;
    auto recognizer = std::make_unique<Recognizer>(formulas, std::move(paragraphs));
#else
    auto recognizer = std::make_unique<Recognizer>(std::move(engine));
#endif
    if (!recognizer->isReady(error))
        return nullptr;
    return recognizer;
}

// Restricts the calling thread to the first CPU it may already use. Taking it from the current
// mask rather than assuming CPU 0 matters under taskset or in a container, where CPU 0 may be off
// limits. Threads started afterwards inherit the mask; ones already running keep theirs.
void pinToOneCore()
{
    cpu_set_t allCpus, oneCpu;
    sched_getaffinity(0, sizeof(allCpus), &allCpus);
    CPU_ZERO(&oneCpu);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allCpus)) {
            CPU_SET(cpu, &oneCpu);
            break;
        }
    }
    sched_setaffinity(0, sizeof(oneCpu), &oneCpu);
    // OpenCV keeps its own thread count, which the OpenMP limit set in main need not cover.
    cv::setNumThreads(1);
}

} // namespace

// Loads the samples, then the engines, then measures, and prints the report from the collected
// scores. The exit status is 1 when something cannot be read, loaded or written; a missed bar is
// printed but still ends with 0.
int main(int argc, char **argv)
{
    // One core means one thread in every library too, the text reader's OpenMP included; set before
    // anything loads.
    qputenv("OMP_THREAD_LIMIT", "1");
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Benchmarks the recognizer on paragraphs of text and formulas."));
    parser.addHelpOption();
    // The command line wins over the environment variable, which wins over the fixed folder.
    parser.addOption(
        {QStringLiteral("data"), QStringLiteral("Held-out set folder (index.tsv)."), QStringLiteral("dir"),
         qEnvironmentVariable("LUMO_PARAGRAPH_BENCH", QStringLiteral("/work/cache/paragraphs/bench"))});
    parser.addOption({QStringLiteral("model"), QStringLiteral("Formula model folder."), QStringLiteral("dir"),
                      QStringLiteral(LUMO_MODEL_DIR)});
    parser.addOption({QStringLiteral("limit"), QStringLiteral("Use only the first n pictures."),
                      QStringLiteral("n"), QStringLiteral("0")});
    parser.addOption(
        {QStringLiteral("every"),
         QStringLiteral("Use every k-th picture of each language: a quicker look at the whole set."),
         QStringLiteral("k"), QStringLiteral("1")});
    parser.addOption({QStringLiteral("worst"), QStringLiteral("Show the n worst cases."), QStringLiteral("n"),
                      QStringLiteral("6")});
    parser.addOption({QStringLiteral("dump"),
                      QStringLiteral("Write every case (style, file, text errors, formulas found, exact, "
                                     "answer and path, expected, read) to this TSV file."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("picture"),
                      QStringLiteral("Only print what the recognizer reads in this PNG."),
                      QStringLiteral("file")});
    // Ends the process itself for --help or an unknown option. Numeric values are not checked
    // here; text that is not a number later reads as 0.
    parser.process(app);
    QTextStream out(stdout);
    QString error;

    // A single picture needs no sample set, and as nothing is timed the process is not pinned
    // either.
    if (parser.isSet(QStringLiteral("picture"))) {
        const auto recognizer = loadRecognizer(parser.value(QStringLiteral("model")), &error);
        QFile file(parser.value(QStringLiteral("picture")));
        if (!recognizer || !file.open(QIODevice::ReadOnly)) {
            out << "cannot load the recognizer or read the picture " << error << "\n";
            return 1;
        }
        const Recognition recognition = recognizer->recognize(file.readAll());
        out << answerKind(recognition) << "\n" << recognition.text << "\n";
        return 0;
    }

    const std::vector<Sample> samples =
        readSamples(parser.value(QStringLiteral("data")), parser.value(QStringLiteral("every")).toInt(),
                    parser.value(QStringLiteral("limit")).toInt(), &error);
    if (samples.empty()) {
        out << error << "\n";
        return 1;
    }

    // Taken after the samples are in memory, so their PNG bytes are in both readings and the
    // difference between the two comes from loading the engines.
    const long rssBefore = residentKiB("VmRSS:");
    const std::unique_ptr<Recognizer> recognizer =
        loadRecognizer(parser.value(QStringLiteral("model")), &error);
    if (!recognizer) {
        out << "cannot load the recognizer: " << error << "\n";
        return 1;
    }
    const long rssLoaded = residentKiB("VmRSS:");

    // Must come before both the recognition and the decoding runs, so that the two sides of the
    // latency ratio are measured on the same core.
    pinToOneCore();
    std::vector<Score> scores;
    for (const Sample &sample : samples)
        scores.push_back(run(*recognizer, sample));
    const double floor = decodeMilliseconds(samples);

    QMap<QString, Tally> byGroup, byStyle;
    QMap<QString, int> outcomes;
    Tally overall;
    QMap<QString, Tally> byLanguage;
    // samples and scores run in parallel: index i is the same picture in both.
    for (size_t i = 0; i < samples.size(); ++i) {
        const QString language =
            ParagraphScore::isChinese(samples[i].expected) ? QStringLiteral("zh") : QStringLiteral("en");
        const QString renderer = samples[i].style.section(QLatin1Char('-'), 0, 0);
        // Each picture is added to three overlapping rows, for example "zh a", "zh all" and "all
        // a", so the rows must not be summed.
        byGroup[language + QLatin1Char(' ') + renderer].add(scores[i]);
        byGroup[language + QStringLiteral(" all")].add(scores[i]);
        byGroup[QStringLiteral("all ") + renderer].add(scores[i]);
        byLanguage[language].add(scores[i]);
        byStyle[samples[i].style].add(scores[i]);
        overall.add(scores[i]);
        ++outcomes[scores[i].outcome];
    }
    // Copied after the loop, once overall holds all the pictures.
    byGroup[QStringLiteral("all")] = overall;

    out << QStringLiteral("held-out paragraphs: %1 pictures from %2, formula model: %3\n")
               .arg(samples.size())
               .arg(parser.value(QStringLiteral("data")), parser.value(QStringLiteral("model")));
    QStringList outcomeCounts;
    for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it)
        outcomeCounts << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    out << "answers: " << outcomeCounts.join(QStringLiteral(", ")) << "\n\n";
    printTable(out, QStringLiteral("per language and renderer:"), byGroup);
    out << "\n";
    printTable(out, QStringLiteral("per style (renderer, size, ground):"), byStyle);

    const double p50 = percentile(overall.times, 0.5);
    // VmHWM is the highest resident size since the process started. Reading it after the runs
    // takes in what recognition needed on top of the loaded engines.
    const double peakMb = megabytes(residentKiB("VmHWM:"));
    out << QStringLiteral("\nlatency, one core: p50 %1 ms, p95 %2 ms (PNG decoding alone: %3 ms, ratio %4)\n")
               .arg(p50, 0, 'f', 1)
               .arg(percentile(overall.times, 0.95), 0, 'f', 1)
               .arg(floor, 0, 'f', 2)
               .arg(p50 / std::max(0.001, floor), 0, 'f', 1);
    out << QStringLiteral(
               "resident memory: %1 MB before loading, %2 MB with the engines loaded, peak %3 MB\n")
               .arg(megabytes(rssBefore), 0, 'f', 1)
               .arg(megabytes(rssLoaded), 0, 'f', 1)
               .arg(peakMb, 0, 'f', 1);

    // A language without pictures yields a default Tally with a CER of 0. The count checks below
    // keep that from being printed as met.
    const Tally zh = byLanguage.value(QStringLiteral("zh"));
    const Tally en = byLanguage.value(QStringLiteral("en"));
    out << "\nbar:\n";
    out << QStringLiteral("  text CER, Chinese  %1 (<= 0.03 %2)\n")
               .arg(zh.cer(), 0, 'f', 4)
               .arg(verdict(zh.count > 0 && zh.cer() <= 0.03));
    out << QStringLiteral("  text CER, English  %1 (<= 0.02 %2)\n")
               .arg(en.cer(), 0, 'f', 4)
               .arg(verdict(en.count > 0 && en.cer() <= 0.02));
    // No count check is needed here: with no formulas at all the recall is 0 and the bar is not
    // met.
    out << QStringLiteral("  formula recall     %1 (>= 0.80 %2)\n")
               .arg(overall.recall(), 0, 'f', 3)
               .arg(verdict(overall.recall() >= 0.80));
    out << QStringLiteral("  exact paragraphs   %1 (>= 0.50 %2)\n")
               .arg(overall.exactShare(), 0, 'f', 3)
               .arg(verdict(overall.exactShare() >= 0.50));
    out << QStringLiteral("  p50 latency        %1 ms (<= 1500 %2)\n")
               .arg(p50, 0, 'f', 1)
               .arg(verdict(p50 <= 1500));
    out << QStringLiteral("  peak memory        %1 MB (<= 500 %2)\n")
               .arg(peakMb, 0, 'f', 1)
               .arg(verdict(peakMb <= 500));

    // The report is already written by now, so a dump that cannot be opened costs just the list of
    // worst cases and the exit status.
    if (parser.isSet(QStringLiteral("dump"))) {
        QFile dump(parser.value(QStringLiteral("dump")));
        if (!dump.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            out << "cannot write " << dump.fileName() << "\n";
            return 1;
        }
        // Declared after the file, so it is destroyed first and flushes its buffer while the file
        // is still open.
        QTextStream tsv(&dump);
        // Set before the first write. The default codec follows the locale and could lose Chinese
        // text or the newline mark.
        tsv.setCodec("UTF-8");
        for (size_t i = 0; i < samples.size(); ++i) {
            QString expected = samples[i].expected, got = scores[i].got;
            expected.replace(QLatin1Char('\n'), newlineMark);
            // A tab in the answer would shift the columns. The expected text cannot hold one, as
            // readSamples split its line at tabs and accepted exactly three fields.
            got.replace(QLatin1Char('\n'), newlineMark).replace(QLatin1Char('\t'), QLatin1Char(' '));
            tsv << samples[i].style << '\t' << samples[i].file << '\t' << scores[i].textErrors << '\t'
                << scores[i].formulasFound << '/' << scores[i].formulas << '\t' << (scores[i].exact ? 1 : 0)
                << '\t' << scores[i].outcome << '\t' << expected << '\t' << got << '\n';
        }
    }

    const int worst = parser.value(QStringLiteral("worst")).toInt();
    if (worst > 0) {
        // Indices are sorted instead of the data, which keeps samples and scores paired.
        std::vector<size_t> order(samples.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // When a paragraph is all formula the length is 0 and the divisor becomes 1, so 3 stray
        // characters rank as a rate of 3.0. Missed formulas do not affect this ranking.
        auto rate = [&](size_t i) {
            return double(scores[i].textErrors) / std::max(1, scores[i].textLength);
        };
        // Ties keep the order of the index, so equal scores list the same cases on each run.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rate(a) > rate(b); });
        out << "\nworst text:\n";
        for (int k = 0; k < worst && k < int(order.size()); ++k) {
            const size_t i = order[size_t(k)];
            // Both texts go in last and in one call. Markdown may contain a percent sign followed
            // by a digit, which a later arg call would take for a placeholder.
            out << QStringLiteral("  %1 (%2, CER %3)\n    expected: %4\n    read:     %5\n")
                       .arg(samples[i].file, samples[i].style)
                       .arg(rate(i), 0, 'f', 3)
                       .arg(QString(samples[i].expected).replace(QLatin1Char('\n'), newlineMark),
                            QString(scores[i].got).replace(QLatin1Char('\n'), newlineMark));
        }
    }
    return 0;
}
