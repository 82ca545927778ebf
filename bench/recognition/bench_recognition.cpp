// Measures the built-in formula recognizer on the held-out pictures made by render_heldout.py:
// exact match after normalisation and token edit distance per part of the set, per style and per
// structure, latency on one core and on all cores, resident memory with the model loaded and the
// size of the model's files, each against its bar.

#include "confidencesplit.h"
#include "formulaengine.h"
#include "latexnormalizer.h"
#include "readingconfidence.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTextStream>
#include <QThread>

#include <opencv2/core/utility.hpp>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// One picture of the set with its truth. The member order matters: main fills the struct by
// position, both from index.tsv and for a single picture.
struct Sample
{
    QString style;
    QString file;
    QString expected;
    // The encoded bytes are held in memory for the whole run, so disk reads stay out of the
    // timings; PartFigures reports how much memory they take.
    QByteArray png;
    int part = 1; // 1 long random formulas, 2 structures and symbols, 3 exam notation
};

// What one call of run gives. The accuracy tables use the outcomes of the one-core pass.
struct Outcome
{
    QString got;
    bool exact = false;
    // Token edit distance between got and the expected LaTeX; 0 for equal token lists. The list of
    // worst cases is sorted by it.
    int distance = 0;
    double milliseconds = 0;
    ConfidenceSplit::Reading reading;
};

// Reads one field of the process status, in kB; field includes the colon. Gives -1 if the file
// cannot be opened or the field is missing, so a failure does not look like an empty process.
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

// p is a share from 0 to 1. The index is p times the count, rounded down and held to the last
// value: of 10 sorted values, 0.5 takes index 5 and 0.95 takes index 9. An empty list gives 0. The
// copy is sorted, so the caller's order stays as it was.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Works by plain substring search, and one formula can carry several tags: "\frac{x^2}{\sqrt{y}}"
// counts under fractions, scripts and roots. The rows of the table therefore add up to more than
// the number of pictures.
QStringList structuresOf(const QString &latex)
{
    QStringList tags;
    if (latex.contains(QLatin1String("\\frac")))
        tags << QStringLiteral("fractions");
    if (latex.contains(QLatin1Char('^')) || latex.contains(QLatin1Char('_')))
        tags << QStringLiteral("scripts");
    if (latex.contains(QLatin1String("\\sqrt")))
        tags << QStringLiteral("roots");
    if (latex.contains(QLatin1String("\\sum")) || latex.contains(QLatin1String("\\int")) ||
        latex.contains(QLatin1String("\\prod")) || latex.contains(QLatin1String("\\oint")))
        tags << QStringLiteral("big operators");
    if (latex.contains(QLatin1String("\\binom")))
        tags << QStringLiteral("binomials");
    if (latex.contains(QLatin1String("\\vec")) || latex.contains(QLatin1String("\\bar")) ||
        latex.contains(QLatin1String("\\hat")))
        tags << QStringLiteral("accents");
    if (latex.contains(QLatin1String("\\\\")))
        tags << QStringLiteral("several lines");
    // Gives a formula without any of these structures a row of its own, so that no picture is
    // missing from the table.
    if (tags.isEmpty())
        tags << QStringLiteral("flat");
    return tags;
}

// Compares whole tokens, so "\in" does not match "\infty" or "\int" as a substring search would.
// One hit is enough.
bool hasCommand(const QStringList &tokens, std::initializer_list<const char *> commands)
{
    for (const char *command : commands) {
        if (tokens.contains(QLatin1String(command)))
            return true;
    }
    return false;
}

// Rows of the second part: the structures and symbol groups it was written to exercise.
QStringList structureRowsOf(const QString &latex)
{
    const QStringList tokens = LatexNormalizer::tokens(latex);
    QStringList tags;
    // The optional letter covers the plain matrix and its bracketed forms: matrix, pmatrix,
    // bmatrix, Bmatrix, vmatrix and Vmatrix. Environments are looked up in the raw LaTeX, single
    // commands in the token list.
    static const QRegularExpression matrix(QStringLiteral("\\\\begin\\{[pbBvV]?matrix\\}"));
    if (latex.contains(matrix))
        tags << QStringLiteral("matrices");
    if (latex.contains(QLatin1String("\\begin{cases}")))
        tags << QStringLiteral("cases");
    if (latex.contains(QLatin1String("\\begin{aligned}")))
        tags << QStringLiteral("aligned");
    if (tokens.contains(QLatin1String("\\text")))
        tags << QStringLiteral("words");
    if (hasCommand(tokens, {"\\left", "\\langle", "\\lfloor", "\\lceil", "\\|"}))
        tags << QStringLiteral("delimiters");
    if (hasCommand(tokens, {"\\overline", "\\underline", "\\overbrace", "\\underbrace"}))
        tags << QStringLiteral("over/under");
    if (hasCommand(tokens, {"\\Rightarrow", "\\Leftarrow", "\\Leftrightarrow", "\\leftarrow", "\\mapsto",
                            "\\uparrow", "\\downarrow", "\\rightleftharpoons", "\\longrightarrow"}))
        tags << QStringLiteral("arrows");
    if (hasCommand(tokens, {"\\ldots", "\\cdots", "\\vdots", "\\ddots"}))
        tags << QStringLiteral("dots");
    if (hasCommand(tokens, {"\\dot", "\\ddot", "\\tilde", "\\check", "\\breve", "\\acute", "\\grave"}))
        tags << QStringLiteral("new accents");
    if (hasCommand(tokens, {"\\mathcal", "\\mathbf", "\\boldsymbol", "\\mathrm"}))
        tags << QStringLiteral("alphabets");
    if (hasCommand(tokens,
                   {"\\hbar",    "\\ell",      "\\angle",      "\\triangle", "\\perp",      "\\parallel",
                    "\\circ",    "\\propto",   "\\simeq",      "\\cong",     "\\subsetneq", "\\supseteq",
                    "\\supset",  "\\bigcup",   "\\bigcap",     "\\iint",     "\\iiint",     "\\coprod",
                    "\\neg",     "\\wedge",    "\\vee",        "\\oplus",    "\\otimes",    "\\odot",
                    "\\nexists", "\\emptyset", "\\varnothing", "\\aleph",    "\\Re",        "\\Im",
                    "\\wp",      "\\top",      "\\bot",        "\\models",   "\\vdash",     "\\therefore",
                    "\\because", "\\pmod",     "\\bmod",       "\\Xi",       "\\Upsilon",   "\\vartheta",
                    "\\varpi",   "\\varrho",   "\\varsigma"}))
        tags << QStringLiteral("new symbols");
    // Unlike structuresOf there is no row for the rest: a formula without any of these groups
    // gives an empty list and appears only in the tables by style and structure.
    return tags;
}

// Rows of the third part: the groups of exam notation.
QStringList examRowsOf(const QString &latex)
{
    const QStringList tokens = LatexNormalizer::tokens(latex);
    QStringList tags;
    if (hasCommand(tokens, {"\\leqslant", "\\geqslant", "\\leq", "\\geq", "<", ">"}))
        tags << QStringLiteral("inequalities");
    // An answer interval: reaching infinity, or closed at one end and open at the other.
    static const QRegularExpression mixed(QStringLiteral("\\([^()\\[\\]]*\\]|\\[[^()\\[\\]]*\\)"));
    // mixed matches "(1,2]" and "[0,3)" but neither "[0,1]" nor "(a+b)". Its inner part excludes
    // all round and square brackets, so a match cannot start in one pair and end in another.
    if (tokens.contains(QLatin1String("\\infty")) || latex.contains(mixed))
        tags << QStringLiteral("intervals");
    if (hasCommand(tokens, {"\\overrightarrow", "\\boldsymbol", "\\vec"}))
        tags << QStringLiteral("vectors");
    // A set in braces, not the brace of a system (\left\{).
    static const QRegularExpression setBrace(QStringLiteral("(?<!\\\\left)\\\\\\{"));
    // A bold R, N, Z, Q or C alone in its braces counts as a number set; other bold letters do
    // not.
    static const QRegularExpression numberSet(QStringLiteral("\\\\mathbf\\{[RNZQC]\\}"));
    if (latex.contains(numberSet) || latex.contains(setBrace) ||
        hasCommand(tokens, {"\\mid", "\\in", "\\cap", "\\cup", "\\subseteq", "\\subset", "\\varnothing",
                            "\\emptyset"}))
        tags << QStringLiteral("sets");
    // "//" is searched in the raw text because it is two plain characters and not a command.
    if (latex.contains(QLatin1String("//")) ||
        hasCommand(tokens, {"\\triangle", "\\angle", "\\perp", "\\parallel", "\\odot", "\\overparen",
                            "\\because", "\\therefore", "\\cong", "\\circ"}))
        tags << QStringLiteral("geometry");
    // Matches a C or A with a braced lower index followed directly by a braced upper one, as in
    // "C_{5}^{2}". The word boundary rejects a C or A at the end of a longer run of letters, and
    // the lower index must hold no braces of its own.
    static const QRegularExpression counting(QStringLiteral("\\b[CA]_\\{[^{}]*\\}\\^\\{"));
    if (latex.contains(counting))
        tags << QStringLiteral("counting");
    if (latex.contains(QLatin1String("\\begin{array}")) || latex.contains(QLatin1String("\\begin{cases}")))
        tags << QStringLiteral("braces");
    if (latex.contains(QLatin1String("\\mathrm")) || latex.contains(QLatin1String("^{\\prime}")) ||
        hasCommand(tokens, {"\\lg", "\\log", "\\ln", "\\sin", "\\cos", "\\tan", "\\int"}))
        tags << QStringLiteral("functions, units");
    return tags;
}

// Reads one picture and scores it. Both the one-core loop and the parallel workers call it, the
// latter at the same time on one const engine; all other working data is local to the call.
Outcome run(const FormulaEngine &engine, const Sample &sample)
{
    QElapsedTimer timer;
    timer.start();
    RecognitionInput input;
    input.png = sample.png;
    // Decoding lies inside the timed stretch, so the latency covers the way from PNG bytes to
    // LaTeX. decodeMilliseconds measures the decoding share alone.
    input.picture = QImage::fromData(sample.png, "PNG");
    ReadingEvidence evidence;
    const Recognition recognition = engine.read(input, &evidence);
    Outcome outcome;
    // The clock is read before the normalising and the edit distance below, so scoring does not
    // count as latency.
    outcome.milliseconds = double(timer.nsecsElapsed()) / 1e6;
    outcome.got = recognition.latex;
    // Both sides are normalised, so two spellings that normalise to the same LaTeX count as exact.
    outcome.exact = LatexNormalizer::normalize(outcome.got) == LatexNormalizer::normalize(sample.expected);
    outcome.distance = LatexNormalizer::tokenDistance(outcome.got, sample.expected);
    // Keeps what the confidence figures need later: whether the reading was right, whether the
    // engine refused the picture, its confidence and the evidence about the picture that read was
    // given to fill.
    outcome.reading = {outcome.exact, recognition.outcome == Recognition::Outcome::NotAFormula,
                       recognition.confidence, evidence.picture()};
    return outcome;
}

// The floor every engine pays: decoding the PNG.
double decodeMilliseconds(const std::vector<Sample> &samples)
{
    std::vector<double> times;
    for (const Sample &sample : samples) {
        QElapsedTimer timer;
        timer.start();
        const QImage picture = QImage::fromData(sample.png, "PNG");
        // The null test adds 0 either way, so a picture that fails to decode still counts with the
        // time it took.
        times.push_back(double(timer.nsecsElapsed()) / 1e6 + (picture.isNull() ? 0 : 0));
    }
    return percentile(times, 0.5);
}

// Running sums for one row of a table. The times are kept one by one because a percentile cannot
// be computed from a sum.
struct Tally
{
    int count = 0, exact = 0;
    double distance = 0;
    std::vector<double> times;

    void add(const Outcome &outcome)
    {
        ++count;
        exact += outcome.exact ? 1 : 0;
        distance += outcome.distance;
        times.push_back(outcome.milliseconds);
    }
    // The divisor is at least 1, so a tally without pictures gives 0 instead of dividing by zero.
    double exactShare() const { return double(exact) / std::max(1, count); }
};

// The field widths must match those in printRow or the columns shift. A negative width aligns to
// the left.
void printHeading(QTextStream &out)
{
    out << QStringLiteral("%1 %2 %3 %4 %5 %6\n")
               .arg(QStringLiteral("style"), -18)
               .arg(QStringLiteral("pictures"), 9)
               .arg(QStringLiteral("exact"), 7)
               .arg(QStringLiteral("edit dist"), 10)
               .arg(QStringLiteral("p50 ms"), 8)
               .arg(QStringLiteral("p95 ms"), 8);
}

// Prints the mean edit distance per picture, not the sum, so rows of different size compare.
void printRow(QTextStream &out, const QString &name, const Tally &t)
{
    out << QStringLiteral("%1 %2 %3 %4 %5 %6\n")
               .arg(name, -18)
               .arg(t.count, 9)
               .arg(t.exactShare(), 7, 'f', 3)
               .arg(t.distance / std::max(1, t.count), 10, 'f', 2)
               .arg(percentile(t.times, 0.5), 8, 'f', 1)
               .arg(percentile(t.times, 0.95), 8, 'f', 1);
}

// Any number other than 2 and 3 gets the title of part 1.
const char *partTitle(int part)
{
    switch (part) {
    case 2:
        return "part 2, matrices, cases, aligned lines, delimiters, words and the wider symbol set";
    case 3:
        return "part 3, Chinese exam notation";
    default:
        return "part 1, long random formulas";
    }
}

// What the bars are measured on.
struct PartFigures
{
    QMap<int, Tally> overall;     // per part
    QMap<int, Tally> unseenStyle; // per part: the face the training never used
    std::vector<double> allTimes; // one core, every part
    double pictureMiB = 0;        // the PNG files held in memory while the benchmark runs
};

// One part's tables: per style, then per structure. Part 1 prints the rows it always printed, so
// that its figures compare with earlier runs; later parts add the rows of their own groups.
void reportPart(QTextStream &out, int part, const std::vector<Sample> &samples,
                const std::vector<Outcome> &outcomes, const QString &model, PartFigures &figures)
{
    // QMap keeps its keys sorted, so the rows print in the same order on each run.
    QMap<QString, Tally> byStyle, byStructure, byGroup;
    // The reference creates the entry for this part in figures, so what the loop adds is still
    // there when reportBars asks for it.
    Tally &overall = figures.overall[part];
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].part != part)
            continue;
        // samples and outcomes run in parallel: outcomes[i] is the reading of samples[i].
        byStyle[samples[i].style].add(outcomes[i]);
        overall.add(outcomes[i]);
        for (const QString &tag : structuresOf(samples[i].expected))
            byStructure[tag].add(outcomes[i]);
        // Parts 2 and 3 have group rows of their own; for part 1 the list is empty and the group
        // table is not printed.
        const QStringList groups = part == 2   ? structureRowsOf(samples[i].expected)
                                   : part == 3 ? examRowsOf(samples[i].expected)
                                               : QStringList();
        for (const QString &group : groups)
            byGroup[group].add(outcomes[i]);
    }
    // value() gives an empty tally if the part has no pictures of this style; its share is then 0.
    figures.unseenStyle[part] = byStyle.value(QStringLiteral("latex-palatino"));
    if (part != 1)
        out << "\n" << partTitle(part) << "\n";
    out << QStringLiteral("held-out pictures: %1, model: %2\n").arg(overall.count).arg(model);
    printHeading(out);
    for (auto it = byStyle.cbegin(); it != byStyle.cend(); ++it)
        printRow(out, it.key(), it.value());
    printRow(out, QStringLiteral("all"), overall);
    out << "\nexact match per structure (a formula counts under each structure it has):\n";
    for (auto it = byStructure.cbegin(); it != byStructure.cend(); ++it)
        printRow(out, it.key(), it.value());
    if (!byGroup.isEmpty())
        out << "\nexact match per group of this part:\n";
    for (auto it = byGroup.cbegin(); it != byGroup.cend(); ++it)
        printRow(out, it.key(), it.value());
}

PartFigures reportParts(QTextStream &out, const std::vector<Sample> &samples,
                        const std::vector<Outcome> &outcomes, const QString &model)
{
    // allTimes and pictureMiB cover all samples whatever their part, while the tallies are filled
    // part by part below.
    PartFigures figures;
    for (const Outcome &outcome : outcomes)
        figures.allTimes.push_back(outcome.milliseconds);
    for (const Sample &sample : samples)
        figures.pictureMiB += double(sample.png.size()) / (1024.0 * 1024.0);
    for (int part = 1; part <= 3; ++part) {
        // A part without pictures prints one line and gets no entry in figures, which reportBars
        // later shows as "no pictures" instead of a missed bar.
        const bool present = std::any_of(samples.begin(), samples.end(),
                                         [part](const Sample &sample) { return sample.part == part; });
        if (present)
            reportPart(out, part, samples, outcomes, model, figures);
        else
            out << "\n" << partTitle(part) << ": no pictures in the set\n";
    }
    return figures;
}

// Sums the files of the folder and its subfolders in decimal megabytes, where 5,000,000 bytes are
// 5.0, unlike the memory figures, which are in MiB.
double modelMegabytes(const QString &folder)
{
    qint64 bytes = 0;
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        bytes += files.fileInfo().size();
    }
    return double(bytes) / 1e6;
}

// The bars a shipped model meets: exact match per part (and on the unseen face for part 1), latency
// per formula on one core, peak memory with the model loaded, the model's files on disk.
void reportBars(QTextStream &out, const PartFigures &figures, double peakMiB, const QString &modelFolder)
{
    const auto verdict = [](bool met) { return met ? QStringLiteral("met") : QStringLiteral("NOT met"); };
    const auto exactBar = [&](int part, double bar) {
        // value() copies the tally, or gives an empty one for a part that was never reported,
        // without adding an entry to the const map.
        const Tally t = figures.overall.value(part);
        if (t.count == 0)
            return QStringLiteral("part %1 no pictures").arg(part);
        return QStringLiteral("part %1 exact %2 (>= %3 %4)")
            .arg(part)
            .arg(t.exactShare(), 0, 'f', 3)
            .arg(bar, 0, 'f', 2)
            .arg(verdict(t.exactShare() >= bar));
    };
    const Tally unseen = figures.unseenStyle.value(1);
    const double p50 = percentile(figures.allTimes, 0.5), p95 = percentile(figures.allTimes, 0.95);
    const double megabytes = modelMegabytes(modelFolder);
    out << "\nbars:\n";
    // The shares are compared unrounded, so 0.7996 prints as 0.800 and still does not meet 0.80.
    out << "  " << exactBar(1, 0.80)
        << QStringLiteral(", unseen style %1 (>= 0.75 %2)\n")
               .arg(unseen.exactShare(), 0, 'f', 3)
               .arg(verdict(unseen.count > 0 && unseen.exactShare() >= 0.75));
    out << "  " << exactBar(2, 0.75) << "\n";
    out << "  " << exactBar(3, 0.90) << "\n";
    // These are the latencies of the pinned one-core pass; the times of the parallel pass are not
    // held against a bar.
    out << QStringLiteral("  latency one core, every part: p50 %1 ms (<= 50 %2), p95 %3 ms (<= 300 %4)\n")
               .arg(p50, 0, 'f', 1)
               .arg(verdict(p50 <= 50))
               .arg(p95, 0, 'f', 1)
               .arg(verdict(p95 <= 300));
    out << QStringLiteral("  memory with the model loaded, peak %1 MiB (<= 300 %2; the benchmark's own "
                          "pictures hold %3 MiB of it)\n")
               .arg(peakMiB, 0, 'f', 1)
               .arg(verdict(peakMiB <= 300))
               .arg(figures.pictureMiB, 0, 'f', 1);
    out << QStringLiteral("  model files %1 MB (<= 40 %2)\n")
               .arg(megabytes, 0, 'f', 1)
               .arg(verdict(megabytes <= 40));
}

void confidenceFigures(QTextStream &out, const QCommandLineParser &parser, const FormulaEngine &engine,
                       const std::vector<Sample> &samples, const std::vector<Outcome> &outcomes)
{
    // The three lists are filled in one loop so that the same index means the same picture in
    // each; the ConfidenceSplit calls get them side by side.
    std::vector<ConfidenceSplit::Reading> readings;
    std::vector<QByteArray> pngs;
    std::vector<QString> names;
    for (size_t i = 0; i < samples.size(); ++i) {
        readings.push_back(outcomes[i].reading);
        pngs.push_back(samples[i].png);
        names.push_back(samples[i].file);
    }
    // The split at the threshold is printed on each run, while the other outputs here need their
    // option.
    ConfidenceSplit::print(out, readings, parser.value(QStringLiteral("threshold")).toDouble());
    if (parser.isSet(QStringLiteral("kinds")))
        ConfidenceSplit::writePictureKinds(names, readings, parser.value(QStringLiteral("kinds")));
    if (parser.isSet(QStringLiteral("not-formulas")))
        ConfidenceSplit::printNotAFormula(out, engine, parser.value(QStringLiteral("not-formulas")),
                                          readings);
    // writeFeatures runs only when the option is set, because the && stops before it otherwise. A
    // failed write prints a line and the run goes on.
    if (parser.isSet(QStringLiteral("features")) &&
        !ConfidenceSplit::writeFeatures(engine, pngs, names, readings,
                                        parser.value(QStringLiteral("features"))))
        out << "cannot write " << parser.value(QStringLiteral("features")) << '\n';
}

} // namespace

// The order of the steps matters: pictures first, then the model between two memory readings, the
// pinned pass, the parallel pass, the tables and bars, and last the optional outputs.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Benchmarks the built-in formula recognizer."));
    parser.addHelpOption();
    // A folder on the command line wins over the environment variable, which wins over the
    // built-in path.
    parser.addOption(
        {QStringLiteral("data"), QStringLiteral("Held-out set folder (index.tsv)."), QStringLiteral("dir"),
         qEnvironmentVariable("LUMO_RECOGNITION_BENCH", QStringLiteral("/work/cache/recognizer/bench"))});
    parser.addOption({QStringLiteral("model"), QStringLiteral("Model folder."), QStringLiteral("dir"),
                      QStringLiteral(LUMO_MODEL_DIR)});
    parser.addOption({QStringLiteral("limit"), QStringLiteral("Use only the first n pictures."),
                      QStringLiteral("n"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("worst"), QStringLiteral("Show the n worst cases."), QStringLiteral("n"),
                      QStringLiteral("12")});
    parser.addOption(
        {QStringLiteral("dump"),
         QStringLiteral("Write every case (style, file, distance, expected, got) to this TSV file."),
         QStringLiteral("file")});
    parser.addOption({QStringLiteral("picture"),
                      QStringLiteral("Only print what the engine reads in this PNG."),
                      QStringLiteral("file")});
    // The default is the limit the recognition code itself declares, so the figures follow it when
    // it changes.
    parser.addOption({QStringLiteral("threshold"),
                      QStringLiteral("Flag readings whose confidence is below this."), QStringLiteral("t"),
                      QString::number(Recognition::doubtfulBelow)});
    parser.addOption({QStringLiteral("features"),
                      QStringLiteral("Write each reading's confidence features to this TSV file (for "
                                     "fit_confidence.py)."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("kinds"),
                      QStringLiteral("Write what each picture looked like to this TSV file."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("not-formulas"),
                      QStringLiteral("A folder of pictures that hold no formula (prose, photos)."),
                      QStringLiteral("dir")});
    parser.process(app);
    QTextStream out(stdout);

    // Reads one picture and stops here, so this mode needs no index.tsv. The expected LaTeX is
    // empty, so of the outcome only got has a meaning.
    if (parser.isSet(QStringLiteral("picture"))) {
        QString error;
        const auto engine = FormulaEngine::load(parser.value(QStringLiteral("model")), &error);
        QFile file(parser.value(QStringLiteral("picture")));
        if (!engine || !file.open(QIODevice::ReadOnly)) {
            out << "cannot read the model or the picture " << error << "\n";
            return 1;
        }
        const Outcome outcome = run(*engine, {QString(), QString(), QString(), file.readAll()});
        out << outcome.got << "\n";
        return 0;
    }

    QFile index(parser.value(QStringLiteral("data")) + QStringLiteral("/index.tsv"));
    if (!index.open(QIODevice::ReadOnly)) {
        out << "cannot read " << index.fileName() << " (make it with bench/recognition/render_heldout.py)\n";
        return 1;
    }
    std::vector<Sample> samples;
    // 0 means no limit. Pictures count once they are loaded, so skipped lines do not use up the
    // limit.
    const int limit = parser.value(QStringLiteral("limit")).toInt();
    for (const QByteArray &line : index.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // The part column is optional. Empty lines split into one field and are dropped here, like
        // lines with any other number of fields.
        if (fields.size() != 3 && fields.size() != 4)
            continue;
        QFile picture(parser.value(QStringLiteral("data")) + QLatin1Char('/') + QString::fromUtf8(fields[1]));
        if (!picture.open(QIODevice::ReadOnly))
            continue;
        // A line without the fourth field belongs to part 1. Text there that is not a number
        // becomes 0, which no part table takes in, though its latency still counts in the overall
        // figures.
        samples.push_back({QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]),
                           QString::fromUtf8(fields[2]), picture.readAll(),
                           fields.size() == 4 ? fields[3].toInt() : 1});
        if (limit > 0 && int(samples.size()) >= limit)
            break;
    }

    // Taken after the pictures are in memory, so they are in both readings and the difference to
    // rssLoaded comes from loading the model.
    const long rssBefore = residentKiB("VmRSS:");
    QString error;
    const std::unique_ptr<FormulaEngine> engine =
        FormulaEngine::load(parser.value(QStringLiteral("model")), &error);
    if (!engine) {
        out << "cannot load the model: " << error << "\n";
        return 1;
    }
    const long rssLoaded = residentKiB("VmRSS:");

    // One core: the process pinned to one CPU, one call at a time, inference on one thread.
    cpu_set_t allCpus, oneCpu;
    // Keeps the CPUs the process may use, both to choose one of them and to restore the set
    // afterwards.
    sched_getaffinity(0, sizeof(allCpus), &allCpus);
    CPU_ZERO(&oneCpu);
    // Takes the first allowed CPU instead of CPU 0, which the process may be barred from, for
    // instance by a container's CPU set.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allCpus)) {
            CPU_SET(cpu, &oneCpu);
            break;
        }
    }
    sched_setaffinity(0, sizeof(oneCpu), &oneCpu);
    cv::setNumThreads(1);
    std::vector<Outcome> outcomes;
    // The outcomes are appended in the order of samples; the tables, the dump and the worst cases
    // rely on equal indexes.
    for (const Sample &sample : samples)
        outcomes.push_back(run(*engine, sample));
    // Measured while still pinned, so that the ratio to the one-core p50 compares times taken
    // under the same conditions.
    const double floor = decodeMilliseconds(samples);
    // Must come before the workers start: a new thread inherits the CPU set of the thread that
    // makes it, and all callers would otherwise share one CPU.
    sched_setaffinity(0, sizeof(allCpus), &allCpus);

    // All cores: one caller per core, as the service's pool would.
    const int workers = std::max(1, QThread::idealThreadCount());
    // Sized in advance, so that each worker writes to its own slots and the vector never moves
    // while threads hold on to it.
    std::vector<double> parallelTimes(samples.size());
    // Hands each index to one worker. A worker that gets a slow picture simply takes fewer of
    // them, so the load evens out without a fixed split.
    std::atomic<size_t> next{0};
    QElapsedTimer wall;
    wall.start();
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            // next++ returns the old value, so no two workers read the same picture, and a worker
            // leaves the loop at its first index past the end. Only the time is kept; the accuracy
            // comes from the pinned pass.
            for (size_t i = next++; i < samples.size(); i = next++)
                parallelTimes[i] = run(*engine, samples[i]).milliseconds;
        });
    }
    // All workers must be done before the times are read and the wall clock is stopped.
    for (std::thread &t : threads)
        t.join();
    const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;

    const PartFigures figures = reportParts(out, samples, outcomes, parser.value(QStringLiteral("model")));
    const double p50 = percentile(figures.allTimes, 0.5);
    // The ratio shows how far the engine is from the floor: 40 ms against 2 ms of decoding prints
    // 20.0. A floor near zero is raised to 0.001 ms for the division.
    out << QStringLiteral(
               "\nlatency, one core:  p50 %1 ms, p95 %2 ms (PNG decoding alone: %3 ms, ratio %4)\n")
               .arg(p50, 0, 'f', 1)
               .arg(percentile(figures.allTimes, 0.95), 0, 'f', 1)
               .arg(floor, 0, 'f', 2)
               .arg(p50 / std::max(0.001, floor), 0, 'f', 1);
    // The last figure divides the measured rate by the rate of one core, 1000 / p50. With a p50 of
    // 40 ms one core does 25 pictures a second, so 100 a second from all callers prints 4.0x.
    out << QStringLiteral("latency, %1 callers: p50 %2 ms, p95 %3 ms, %4 pictures/s (%5x one core)\n")
               .arg(workers)
               .arg(percentile(parallelTimes, 0.5), 0, 'f', 1)
               .arg(percentile(parallelTimes, 0.95), 0, 'f', 1)
               .arg(double(samples.size()) / wallSeconds, 0, 'f', 1)
               .arg((double(samples.size()) / wallSeconds) / (1000.0 / std::max(0.001, p50)), 0, 'f', 1);
    out << QStringLiteral(
               "resident memory: %1 MiB before loading, %2 MiB with the model loaded, peak %3 MiB\n")
               .arg(rssBefore / 1024.0, 0, 'f', 1)
               .arg(rssLoaded / 1024.0, 0, 'f', 1)
               .arg(residentKiB("VmHWM:") / 1024.0, 0, 'f', 1);
    // The peak is read before the confidence figures, the dump and the worst cases, so memory they
    // need is not held against the bar.
    reportBars(out, figures, residentKiB("VmHWM:") / 1024.0, parser.value(QStringLiteral("model")));

    confidenceFigures(out, parser, *engine, samples, outcomes);

    if (parser.isSet(QStringLiteral("dump"))) {
        QFile dump(parser.value(QStringLiteral("dump")));
        if (dump.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            QTextStream tsv(&dump);
            for (size_t i = 0; i < samples.size(); ++i)
                tsv << samples[i].style << '\t' << samples[i].file << '\t' << outcomes[i].distance << '\t'
                    << samples[i].expected << '\t' << outcomes[i].got << '\n';
        }
    }

    const int worst = parser.value(QStringLiteral("worst")).toInt();
    if (worst > 0) {
        // Sorts indexes instead of the samples, so that samples and outcomes still match by
        // position. Cases of equal distance may come in any order.
        std::vector<size_t> order(samples.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return outcomes[a].distance > outcomes[b].distance; });
        out << "\nworst cases:\n";
        // Stops at the end of the set when it holds fewer than the wanted number of cases.
        for (int k = 0; k < worst && k < int(order.size()); ++k) {
            const size_t i = order[size_t(k)];
            // Both LaTeX strings go in through one arg call, which replaces them in a single pass.
            // With two calls, a "%4" inside the expected formula would be taken for the place of
            // the second.
            out << QStringLiteral("  %1 (distance %2)\n    expected: %3\n    got:      %4\n")
                       .arg(samples[i].file)
                       .arg(outcomes[i].distance)
                       .arg(samples[i].expected, outcomes[i].got);
        }
    }
    // A missed bar is only printed and does not change the exit code; 1 is returned when the
    // model, the index or the single picture cannot be read.
    return 0;
}
