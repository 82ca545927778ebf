#include "wordreader.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Words that formulas set as text, in lower case; a capital first letter matches too. Function
// names (\sin, \max, \lim...) are left to the function names' reader. Two-letter words other than
// "if" and "or" are left out: formulas hold products that spell them (as, at, is, to...).
const QSet<QString> &wordList()
{
    static const QSet<QString> words = [] {
        const QString list = QStringLiteral(
            "if iff or and for all not then else when where with otherwise such that some any each every "
            "let odd even true false elsewhere only exists holds undefined constant const integer "
            "integers real rational positive negative but also thus hence therefore because since "
            "unless until over per times speed distance time mass force area volume velocity "
            "acceleration energy work power density pressure length width height weight rate cost "
            "price profit revenue total average mean number amount value change temperature charge "
            "current voltage resistance frequency period momentum displacement perimeter radius "
            "diameter circumference surface base side angle degree degrees probability count size "
            "score step error loss gain input output new old final initial start end result answer "
            "yes");
        const QStringList split = list.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        return QSet<QString>(split.begin(), split.end());
    }();
    return words;
}

// The beginnings of the listed words.
const QSet<QString> &prefixes()
{
    static const QSet<QString> set = [] {
        QSet<QString> beginnings;
        for (const QString &w : wordList()) {
            for (int n = 1; n <= w.size(); ++n)
                beginnings.insert(w.left(n));
        }
        return beginnings;
    }();
    return set;
}

// Text letters are set close: the ink of neighbours in a word lies at most about a tenth of an
// em apart (a quarter of the x-height), a word space a third of an em (0.75 of the x-height).
constexpr double letterGap = 0.45;    // in x-heights: wider is a space
constexpr double wordSpace = 1.6;     // in x-heights: wider is no space between words of one text
constexpr double xHeightShare = 0.65; // x-height over the height of an ascending letter
// A comma hangs from the baseline, its upper third beside the word's letters.
constexpr double neighbourOverlap = 0.2;
// A capital is about 1.5 x-heights tall; a small letter of its shape one.
constexpr double capitalOverXHeight = 1.25;

// The letter a glyph may stand for in a word: its own reading, or a look-alike's.
QString lettersOf(const Glyph &g)
{
    static const QHash<QString, QString> lookalikes = {
        {QStringLiteral("1"), QStringLiteral("l")},     {QStringLiteral("I"), QStringLiteral("lI")},
        {QStringLiteral("|"), QStringLiteral("l")},     {QStringLiteral("0"), QStringLiteral("o")},
        {QStringLiteral("times"), QStringLiteral("x")}, {QStringLiteral("dotless_i"), QStringLiteral("i")}};
    if (!g.is(SymbolKind::Ordinary) && !g.is(SymbolKind::Operator) && !g.is(SymbolKind::Fence))
        return {};
    QString letters;
    // Accented letters are no letters of a word; upright letters the classifier took for another
    // symbol (v for \nabla) have the letter among its other guesses.
    auto isLetter = [](const QString &s) {
        return s.size() == 1 && s.at(0).isLetter() && s.at(0).unicode() < 128;
    };
    // The classes of upright and bold letters (rmd for \mathrm{d}, bfR) differ from a word's
    // upright letters by weight alone: in a word they are their letter.
    const QString &name = g.className;
    if (name.size() == 3 && (name.startsWith(QLatin1String("rm")) || name.startsWith(QLatin1String("bf"))))
        letters += name.right(1);
    else if (g.info.latex.startsWith(QLatin1Char('\\')) && g.info.latex != QLatin1Char('\\') + g.className)
        return {};
    if (isLetter(g.info.latex))
        letters += g.info.latex;
    letters += lookalikes.value(g.className);
    // c o s u v w x z differ from their capitals in size alone: the word's casing decides.
    if (letters.size() == 1 && QStringLiteral("cosuvwxz").contains(letters.at(0).toLower()))
        letters += letters.at(0).isUpper() ? letters.toLower() : letters.toUpper();
    for (const QString &other : g.alternatives) {
        if (isLetter(other) && !letters.contains(other))
            letters += other;
    }
    return letters;
}

bool ascends(QChar c)
{
    return c.isUpper() || QStringLiteral("bdfhijklt").contains(c);
}

bool descends(QChar c)
{
    return QStringLiteral("gjpqy").contains(c);
}

class Reader
{
public:
    explicit Reader(std::vector<Glyph> &glyphs) : m_glyphs(glyphs), m_used(glyphs.size(), false) {}
    void run();

private:
    struct Chunk
    {
        std::vector<size_t> parts;
        QString word;
    };
    std::vector<size_t> lineFrom(size_t start) const;
    double xHeightOf(const std::vector<size_t> &run) const;
    QString spell(const std::vector<size_t> &parts, double xHeight) const;
    const Glyph *neighbour(const Box &box, bool left) const;
    void replace(const std::vector<Chunk> &words, double xHeight);
    void readModulo();

    std::vector<Glyph> &m_glyphs;
    std::vector<bool> m_used;
    std::vector<Glyph> m_added;
};

// The letters after start on its line, each within a word space of the one before.
std::vector<size_t> Reader::lineFrom(size_t start) const
{
    std::vector<size_t> run{start};
    Box band = m_glyphs[start].box;
    for (bool grew = true; grew;) {
        grew = false;
        const Box &last = m_glyphs[run.back()].box;
        int next = -1;
        for (size_t i = 0; i < m_glyphs.size(); ++i) {
            const Box &b = m_glyphs[i].box;
            if (m_used[i] || b.x0 <= last.x0 + 0.3 * last.width() || b.verticalOverlap(band) < 0.5 ||
                (next >= 0 && b.x0 >= m_glyphs[size_t(next)].box.x0))
                continue;
            next = int(i);
        }
        if (next < 0 || lettersOf(m_glyphs[size_t(next)]).isEmpty())
            break;
        const double height = std::max(last.height(), m_glyphs[size_t(next)].box.height());
        if (m_glyphs[size_t(next)].box.x0 - last.x1 > wordSpace * xHeightShare * height)
            break;
        run.push_back(size_t(next));
        band = band.united(m_glyphs[size_t(next)].box);
        grew = true;
    }
    return run;
}

// The x-height of a run of letters, from its small letters or else its tall ones.
double Reader::xHeightOf(const std::vector<size_t> &run) const
{
    std::vector<double> small, tall;
    for (size_t i : run) {
        const QString letters = lettersOf(m_glyphs[i]);
        const QChar c = letters.isEmpty() ? QChar() : letters.at(0);
        if (!ascends(c) && !descends(c))
            small.push_back(m_glyphs[i].box.height());
        else if (!descends(c))
            tall.push_back(xHeightShare * m_glyphs[i].box.height());
    }
    std::vector<double> &use = small.empty() ? tall : small;
    if (use.empty())
        return m_glyphs[run.front()].box.height();
    std::sort(use.begin(), use.end());
    return use[use.size() / 2];
}

// The word of the list the glyphs spell, trying each glyph's other readings, or empty. A capital
// starts a word of three letters or more (two letters with a capital are a product: As, Ax); a
// letter whose capital has its shape is a capital when it is taller than the word's small letters.
QString Reader::spell(const std::vector<size_t> &parts, double xHeight) const
{
    std::vector<QString> options;
    for (size_t k = 0; k < parts.size(); ++k) {
        QString letters;
        for (QChar c : lettersOf(m_glyphs[parts[k]])) {
            const bool sameShape = QStringLiteral("cosuvwxz").contains(c.toLower());
            const bool tall = m_glyphs[parts[k]].box.height() > capitalOverXHeight * xHeight;
            const QChar chosen = k > 0 || parts.size() < 3 ? c.toLower()
                                 : sameShape               ? (tall ? c.toUpper() : c.toLower())
                                                           : c;
            if (c == chosen && !letters.contains(chosen))
                letters += chosen;
        }
        options.push_back(letters);
    }
    // Depth first through the readings, pruned by the words' beginnings.
    QString word;
    std::function<bool(size_t)> walk = [&](size_t k) {
        if (k == parts.size())
            return wordList().contains(word.toLower());
        for (QChar c : options[k]) {
            word += c;
            if (prefixes().contains(word.toLower()) && walk(k + 1))
                return true;
            word.chop(1);
        }
        return false;
    };
    return walk(0) ? word : QString();
}

// The nearest glyph beside the box on one side; punctuation hanging below the word counts (a comma
// before a word brings its own space).
const Glyph *Reader::neighbour(const Box &box, bool left) const
{
    const Glyph *best = nullptr;
    for (size_t i = 0; i < m_glyphs.size(); ++i) {
        const Box &b = m_glyphs[i].box;
        if (m_used[i] || b.verticalOverlap(box) < neighbourOverlap ||
            (left ? b.x1 > box.x0 + 1 : b.x0 < box.x1 - 1))
            continue;
        if (!best || (left ? b.x1 > best->box.x1 : b.x0 < best->box.x0))
            best = &m_glyphs[i];
    }
    return best;
}

void Reader::replace(const std::vector<Chunk> &words, double xHeight)
{
    Box box = m_glyphs[words.front().parts.front()].box;
    QStringList text;
    bool tall = false, low = false;
    double baseline = 0;
    for (const Chunk &c : words) {
        for (size_t k = 0; k < c.parts.size(); ++k) {
            const Box &letter = m_glyphs[c.parts[k]].box;
            box = box.united(letter);
            if (!descends(c.word.at(int(k))))
                baseline = std::max(baseline, letter.y1);
        }
        text.append(c.word);
        tall = tall || std::any_of(c.word.begin(), c.word.end(), ascends);
        low = low || std::any_of(c.word.begin(), c.word.end(), descends);
    }
    // A space typed between a word and a letter or number beside it shows as a gap wider than the
    // letters of a word keep; relations and operators bring their own space.
    // Only a neighbour on the word's line counts: one reaching into the band of its small letters.
    const Box band{box.x0, baseline - xHeight, box.x1, baseline};
    auto spaced = [&](bool left) {
        const Glyph *n = neighbour(box, left);
        const double gap = n ? (left ? box.x0 - n->box.x1 : n->box.x0 - box.x1) : 0;
        return n && n->is(SymbolKind::Ordinary) && n->box.verticalOverlap(band) > 0.5 &&
               gap > letterGap * xHeight;
    };
    const QString inner = (spaced(true) ? QStringLiteral(" ") : QString()) + text.join(QLatin1Char(' ')) +
                          (spaced(false) ? QStringLiteral(" ") : QString());
    Glyph glyph;
    glyph.box = box;
    glyph.className = QStringLiteral("text");
    glyph.alternatives = QStringList{glyph.className};
    glyph.info = {SymbolKind::Ordinary,
                  low ? (tall ? VerticalShape::Both : VerticalShape::Descending)
                      : (tall ? VerticalShape::Tall : VerticalShape::Small),
                  QStringLiteral("\\text{%1}").arg(inner)};
    for (const Chunk &c : words) {
        for (size_t i : c.parts)
            m_used[i] = true;
    }
    m_added.push_back(glyph);
}

void Reader::run()
{
    std::vector<size_t> order(m_glyphs.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return m_glyphs[a].box.x0 < m_glyphs[b].box.x0; });
    for (size_t start : order) {
        if (m_used[start] || lettersOf(m_glyphs[start]).isEmpty())
            continue;
        const std::vector<size_t> line = lineFrom(start);
        const double xHeight = xHeightOf(line);
        // Cut the line into words at the spaces, then keep the longest stretch of listed words
        // from its start.
        std::vector<Chunk> chunks(1);
        for (size_t k = 0; k < line.size(); ++k) {
            if (k > 0 && m_glyphs[line[k]].box.x0 - m_glyphs[line[k - 1]].box.x1 > letterGap * xHeight)
                chunks.emplace_back();
            chunks.back().parts.push_back(line[k]);
        }
        std::vector<Chunk> words;
        for (Chunk &c : chunks) {
            c.word = c.parts.size() >= 2 ? spell(c.parts, xHeight) : QString();
            if (c.word.isEmpty())
                break;
            words.push_back(c);
        }
        if (!words.empty())
            replace(words, xHeight);
    }
    readModulo();
    std::vector<Glyph> kept;
    for (size_t i = 0; i < m_glyphs.size(); ++i) {
        if (!m_used[i])
            kept.push_back(std::move(m_glyphs[i]));
    }
    kept.insert(kept.end(), m_added.begin(), m_added.end());
    m_glyphs = std::move(kept);
}

// "mod" is read like a word; it is the operator \bmod, or with a parenthesis right before it and
// its closing one after its argument, \pmod{...}.
void Reader::readModulo()
{
    for (size_t start = 0; start < m_glyphs.size(); ++start) {
        if (m_used[start] || lettersOf(m_glyphs[start]) != QLatin1String("m"))
            continue;
        const std::vector<size_t> line = lineFrom(start);
        if (line.size() < 3)
            continue;
        const double xHeight = xHeightOf(line);
        std::vector<size_t> parts(line.begin(), line.begin() + 3);
        bool tight = true;
        for (size_t k = 1; k < 3; ++k)
            tight = tight && m_glyphs[parts[k]].box.x0 - m_glyphs[parts[k - 1]].box.x1 <= letterGap * xHeight;
        QString word;
        for (size_t i : parts)
            word += lettersOf(m_glyphs[i]).left(1);
        if (!tight || word != QLatin1String("mod"))
            continue;
        Box box = m_glyphs[parts[0]].box.united(m_glyphs[parts[2]].box);
        for (size_t i : parts)
            m_used[i] = true;
        Glyph glyph;
        glyph.box = box;
        glyph.className = QStringLiteral("bmod");
        glyph.alternatives = QStringList{glyph.className};
        glyph.info = SymbolTable::info(glyph.className);
        // \pmod: ( mod argument ), the argument simple symbols on the line.
        const Glyph *open = neighbour(box, true);
        if (open && open->className == QLatin1String("(")) {
            std::vector<size_t> argument;
            int close = -1;
            for (size_t i = 0; i < m_glyphs.size(); ++i) {
                const Box &b = m_glyphs[i].box;
                if (!m_used[i] && b.x0 > box.x1 && b.verticalOverlap(box) > 0.3 &&
                    m_glyphs[i].className == QLatin1String(")") &&
                    (close < 0 || b.x0 < m_glyphs[size_t(close)].box.x0))
                    close = int(i);
            }
            for (size_t i = 0; close >= 0 && i < m_glyphs.size(); ++i) {
                const Box &b = m_glyphs[i].box;
                if (!m_used[i] && b.centerX() > box.x1 && b.x1 <= m_glyphs[size_t(close)].box.x0 + 1)
                    argument.push_back(i);
            }
            const bool simple =
                !argument.empty() && std::all_of(argument.begin(), argument.end(), [&](size_t i) {
                    return m_glyphs[i].is(SymbolKind::Ordinary) || m_glyphs[i].is(SymbolKind::Operator);
                });
            if (simple) {
                std::sort(argument.begin(), argument.end(),
                          [&](size_t a, size_t b) { return m_glyphs[a].box.x0 < m_glyphs[b].box.x0; });
                QStringList latex;
                glyph.box = open->box.united(m_glyphs[size_t(close)].box);
                for (size_t i : argument) {
                    latex.append(m_glyphs[i].info.latex);
                    m_used[i] = true;
                }
                m_used[size_t(open - m_glyphs.data())] = m_used[size_t(close)] = true;
                glyph.className = QStringLiteral("pmod");
                // Its parentheses reach from above the capitals to below the baseline.
                glyph.info = {SymbolKind::Ordinary, VerticalShape::Both,
                              QStringLiteral("\\pmod{%1}").arg(latex.join(QLatin1Char(' ')))};
            }
        }
        m_added.push_back(glyph);
    }
}

} // namespace

void WordReader::join(std::vector<Glyph> &glyphs)
{
    Reader(glyphs).run();
}
