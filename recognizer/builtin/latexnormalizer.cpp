/*
 * Reduces LaTeX to a canonical list of tokens and measures how far apart two formulas are in that
 * form. The text is cut into tokens, spacing and sizing tokens are dropped, synonyms are replaced,
 * and the rest is parsed into a tree of commands with their arguments. The tree is rewritten from
 * the innermost arguments outwards and then flattened to tokens again. Synonyms must be settled
 * before parsing, because a command's argument count is looked up under its canonical name.
 * Malformed input, such as a missing brace, gives a result rather than an error.
 */
#include "latexnormalizer.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {

// A command or symbol with its arguments (each a sequence of nodes).
struct Node
{
    // A command, a single character or a script sign. In x^{2} the nodes x and ^ are siblings, the
    // second holding the exponent as its argument, so a script's base is whatever precedes it in
    // the sequence.
    QString head;
    // Holds exactly as many entries as arity() gives for the head, so front() may be used
    // unchecked on a head of arity 1. An argument missing from the input is present as an empty
    // sequence.
    std::vector<std::vector<Node>> arguments;
    std::vector<Node> option; // \sqrt[option]
    // Set once an opening bracket follows \sqrt, even with nothing inside it. serialize() also
    // asks for a non-empty option, so \sqrt[]{x} and \sqrt{x} come out alike.
    bool hasOption = false;
};
using Sequence = std::vector<Node>;

// Tokens removed before parsing. Just the token goes and what follows it is kept, like the
// parenthesis after \big, so a command that takes an argument of its own does not belong here.
const QSet<QString> &dropped()
{
    static const QSet<QString> set = {QStringLiteral("\\left"),
                                      QStringLiteral("\\right"),
                                      QStringLiteral("\\big"),
                                      QStringLiteral("\\Big"),
                                      QStringLiteral("\\bigg"),
                                      QStringLiteral("\\Bigg"),
                                      QStringLiteral("\\bigl"),
                                      QStringLiteral("\\bigr"),
                                      QStringLiteral("\\Bigl"),
                                      QStringLiteral("\\Bigr"),
                                      QStringLiteral("\\displaystyle"),
                                      QStringLiteral("\\textstyle"),
                                      QStringLiteral("\\,"),
                                      QStringLiteral("\\;"),
                                      QStringLiteral("\\:"),
                                      QStringLiteral("\\!"),
                                      QStringLiteral("\\quad"),
                                      QStringLiteral("\\qquad"),
                                      QStringLiteral("\\ "),
                                      QStringLiteral("~"),
                                      QStringLiteral("\\limits"),
                                      QStringLiteral("\\nolimits")};
    return set;
}

// Looked up once per token and not followed further, so a value must not itself be a key. Keys
// have to be whole tokens as tokens() cuts them.
const QHash<QString, QString> &synonyms()
{
    static const QHash<QString, QString> map = {{QStringLiteral("\\le"), QStringLiteral("\\leq")},
                                                {QStringLiteral("\\ge"), QStringLiteral("\\geq")},
                                                {QStringLiteral("\\ne"), QStringLiteral("\\neq")},
                                                {QStringLiteral("\\rightarrow"), QStringLiteral("\\to")},
                                                {QStringLiteral("\\lbrace"), QStringLiteral("\\{")},
                                                {QStringLiteral("\\rbrace"), QStringLiteral("\\}")},
                                                {QStringLiteral("\\vert"), QStringLiteral("|")},
                                                {QStringLiteral("\\lvert"), QStringLiteral("|")},
                                                {QStringLiteral("\\rvert"), QStringLiteral("|")},
                                                {QStringLiteral("\\mid"), QStringLiteral("|")},
                                                {QStringLiteral("\\dfrac"), QStringLiteral("\\frac")},
                                                {QStringLiteral("\\tfrac"), QStringLiteral("\\frac")},
                                                {QStringLiteral("\\dots"), QStringLiteral("\\ldots")},
                                                {QStringLiteral("\\lt"), QStringLiteral("<")},
                                                {QStringLiteral("\\gt"), QStringLiteral(">")},
                                                {QStringLiteral("\\colon"), QStringLiteral(":")},
                                                {QStringLiteral("\\lbrack"), QStringLiteral("[")},
                                                {QStringLiteral("\\rbrack"), QStringLiteral("]")},
                                                {QStringLiteral("\\dbinom"), QStringLiteral("\\binom")},
                                                {QStringLiteral("\\tbinom"), QStringLiteral("\\binom")},
                                                {QStringLiteral("\\land"), QStringLiteral("\\wedge")},
                                                {QStringLiteral("\\lor"), QStringLiteral("\\vee")},
                                                {QStringLiteral("\\lnot"), QStringLiteral("\\neg")},
                                                {QStringLiteral("\\bot"), QStringLiteral("\\perp")},
                                                {QStringLiteral("\\gets"), QStringLiteral("\\leftarrow")},
                                                {QStringLiteral("\\Vert"), QStringLiteral("\\|")},
                                                {QStringLiteral("\\lVert"), QStringLiteral("\\|")},
                                                {QStringLiteral("\\rVert"), QStringLiteral("\\|")}};
    return map;
}

// How many arguments the parser reads after a head; an unlisted head takes none, and a group
// behind it dissolves into loose symbols: \foo{ab} becomes \foo a b. \dfrac or \tbinom need no
// entry, having been replaced by \frac and \binom before this is asked.
int arity(const QString &head)
{
    static const QHash<QString, int> table = {{QStringLiteral("\\frac"), 2},
                                              {QStringLiteral("\\binom"), 2},
                                              {QStringLiteral("\\sqrt"), 1},
                                              {QStringLiteral("\\vec"), 1},
                                              {QStringLiteral("\\bar"), 1},
                                              {QStringLiteral("\\hat"), 1},
                                              {QStringLiteral("\\mathbb"), 1},
                                              {QStringLiteral("\\overline"), 1},
                                              {QStringLiteral("\\tilde"), 1},
                                              {QStringLiteral("\\dot"), 1},
                                              {QStringLiteral("\\ddot"), 1},
                                              {QStringLiteral("\\mathrm"), 1},
                                              {QStringLiteral("\\operatorname"), 1},
                                              {QStringLiteral("\\mathit"), 1},
                                              {QStringLiteral("\\mathbf"), 1},
                                              {QStringLiteral("\\boldsymbol"), 1},
                                              {QStringLiteral("\\mathcal"), 1},
                                              {QStringLiteral("\\mathfrak"), 1},
                                              {QStringLiteral("\\text"), 1},
                                              {QStringLiteral("\\overrightarrow"), 1},
                                              {QStringLiteral("\\underline"), 1},
                                              {QStringLiteral("\\overbrace"), 1},
                                              {QStringLiteral("\\underbrace"), 1},
                                              {QStringLiteral("\\overparen"), 1},
                                              {QStringLiteral("\\widehat"), 1},
                                              {QStringLiteral("\\widetilde"), 1},
                                              {QStringLiteral("\\check"), 1},
                                              {QStringLiteral("\\breve"), 1},
                                              {QStringLiteral("\\acute"), 1},
                                              {QStringLiteral("\\grave"), 1},
                                              {QStringLiteral("\\pmod"), 1},
                                              {QStringLiteral("^"), 1},
                                              {QStringLiteral("_"), 1}};
    return table.value(head, 0);
}

// Recursive descent over the tokens with one shared position. After a group that is never closed
// the position may lie beyond the end of the list, so it is compared with the size before a token
// is read.
class Parser
{
public:
    explicit Parser(const QStringList &tokens) : m_tokens(tokens) {}

    // Reads up to the token end or the end of the input and leaves end itself unread; the caller
    // steps over it.
    Sequence sequence(const QString &end)
    {
        Sequence result;
        while (m_pos < m_tokens.size() && m_tokens[m_pos] != end) {
            if (m_tokens[m_pos] == QLatin1String("{")) {
                ++m_pos;
                // The nested call consumes inner groups whole, so it stops at the brace that
                // matches this one. Its nodes are spliced into the current list: {a{b}}c becomes
                // the flat list a, b, c.
                const Sequence group = sequence(QStringLiteral("}"));
                ++m_pos;
                result.insert(result.end(), group.begin(), group.end()); // braces that group nothing
            } else if (m_tokens[m_pos] == QLatin1String("}")) {
                // Reached at the outermost level or inside a \sqrt option; within a group this
                // brace is the end token and stops the loop instead.
                ++m_pos; // an unbalanced brace
            } else {
                result.push_back(node());
            }
        }
        return result;
    }

private:
    // The head is read without a bounds check, so m_pos must be inside the list; both callers test
    // that first.
    Node node()
    {
        Node n;
        n.head = m_tokens[m_pos++];
        if (n.head == QLatin1String("\\sqrt") && m_pos < m_tokens.size() &&
            m_tokens[m_pos] == QLatin1String("[")) {
            ++m_pos;
            // The first closing bracket at this level ends the option. One inside braces does not,
            // since the nested group reads it as an ordinary symbol.
            n.option = sequence(QStringLiteral("]"));
            n.hasOption = true;
            ++m_pos;
        }
        // Arguments need no braces: \frac12 takes 1 and then 2, the same tree as \frac{1}{2}.
        for (int i = 0; i < arity(n.head); ++i)
            n.arguments.push_back(argument());
        return n;
    }

    // Without braces an argument is one node together with that node's own arguments, so in
    // x^\frac12 the whole fraction is the exponent. At the end of the input it is empty.
    Sequence argument()
    {
        if (m_pos >= m_tokens.size())
            return {};
        if (m_tokens[m_pos] == QLatin1String("{")) {
            ++m_pos;
            Sequence group = sequence(QStringLiteral("}"));
            ++m_pos;
            return group;
        }
        // This brace closes a group around the command and is left for sequence() to find. In
        // {x^}y the exponent is empty; consuming the brace here would pull y into the group.
        if (m_tokens[m_pos] == QLatin1String("}"))
            return {};
        return {node()};
    }

    // Held by reference: the list must outlive the parser and stay unchanged while it reads.
    const QStringList &m_tokens;
    int m_pos = 0;
};

bool isPrimes(const Sequence &s)
{
    // all_of is true for an empty sequence, so without the first test an empty superscript would
    // count as zero primes and vanish.
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](const Node &n) { return n.head == QLatin1String("\\prime"); });
}

// \operatorname, \mathrm or \mathit around the letters of a function name is that function's
// command. Around anything else they stay: an upright or text-italic letter is another symbol.
bool spellsFunction(const Node &n, Node *function)
{
    QString text;
    // tokens() splits a word into letters, which are joined again here: s, i, n gives sin. A
    // longer head such as \alpha, or one with arguments, rules a function name out.
    for (const Node &inner : n.arguments.front()) {
        if (inner.head.size() != 1 || !inner.arguments.empty())
            return false;
        text += inner.head;
    }
    static const QSet<QString> functions = {
        QStringLiteral("sin"), QStringLiteral("cos"), QStringLiteral("tan"), QStringLiteral("log"),
        QStringLiteral("ln"),  QStringLiteral("exp"), QStringLiteral("lim"), QStringLiteral("max"),
        QStringLiteral("min"), QStringLiteral("det"), QStringLiteral("sec"), QStringLiteral("cot")};
    // The whole word has to match, so \mathrm{d} keeps its font. The output is written on success
    // alone.
    if (!functions.contains(text))
        return false;
    *function = Node{QLatin1Char('\\') + text, {}, {}, false};
    return true;
}

// Primes are superscripts, so primes after a subscript go before it: x_{1}' is x'_{1}.
void appendPrime(Sequence &out)
{
    // For x_{1}'' the first prime lands before the subscript, giving x ' _{1}. The subscript is
    // still last when the second arrives, so that one joins the run of primes ahead of it.
    auto at = out.end();
    if (!out.empty() && out.back().head == QLatin1String("_")) {
        at = out.end() - 1;
        while (at != out.begin() && (at - 1)->head == QLatin1String("'"))
            --at;
    }
    out.insert(at, Node{QStringLiteral("'"), {}, {}, false});
}

// Arguments are rewritten before the node that holds them, so the rules below see canonical parts:
// in \overline{\mathrm{sin}} the inside is already the single symbol \sin, and the rule becomes
// \bar. The script rules look back at the last node of out, which is why it is built left to
// right.
Sequence canonical(const Sequence &input)
{
    Sequence out;
    for (const Node &original : input) {
        Node n = original;
        for (Sequence &argument : n.arguments)
            argument = canonical(argument);
        n.option = canonical(n.option);
        const bool font = n.head == QLatin1String("\\mathrm") || n.head == QLatin1String("\\operatorname") ||
                          n.head == QLatin1String("\\mathit");
        Node function;
        if (font && spellsFunction(n, &function)) {
            out.push_back(function);
            continue;
        }
        if (n.head == QLatin1String("^") && isPrimes(n.arguments.front())) {
            // One prime is added for each \prime and the superscript node itself is dropped, so
            // x^{\prime\prime} ends as x''. A mixed superscript such as ^{\prime 2} fails
            // isPrimes() and stays a script.
            for (size_t i = 0; i < n.arguments.front().size(); ++i)
                appendPrime(out);
            continue;
        }
        if (n.head == QLatin1String("'")) {
            appendPrime(out);
            continue;
        }
        // A rule over one symbol is drawn as that symbol's bar accent: the two cannot be told apart.
        if (n.head == QLatin1String("\\overline") && n.arguments.front().size() == 1 &&
            n.arguments.front().front().arguments.empty())
            n.head = QStringLiteral("\\bar");
        // A superscript followed by a subscript: the subscript first.
        if (n.head == QLatin1String("_") && !out.empty() && out.back().head == QLatin1String("^")) {
            // For x^{2}_{1}, out ends with the superscript when the subscript arrives; inserting
            // before it gives x_{1}^{2}. Input already in that order is simply appended.
            out.insert(out.end() - 1, n);
            continue;
        }
        out.push_back(n);
    }
    return out;
}

// Arguments get braces even around one symbol, so both x^2 and x^{2} yield x ^ { 2 }.
void serialize(const Sequence &s, QStringList &tokens)
{
    for (const Node &n : s) {
        tokens.append(n.head);
        if (n.hasOption && !n.option.empty()) {
            tokens.append(QStringLiteral("["));
            serialize(n.option, tokens);
            tokens.append(QStringLiteral("]"));
        }
        for (const Sequence &argument : n.arguments) {
            tokens.append(QStringLiteral("{"));
            serialize(argument, tokens);
            tokens.append(QStringLiteral("}"));
        }
    }
}

} // namespace

QStringList LatexNormalizer::tokens(const QString &latex)
{
    QStringList result;
    for (int i = 0; i < latex.size();) {
        const QChar c = latex[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('\\') && i + 1 < latex.size() && latex[i + 1].isLetter()) {
            // Takes the longest run of letters, so \leq is not cut into \le and q.
            int end = i + 1;
            while (end < latex.size() && latex[end].isLetter())
                ++end;
            result.append(latex.mid(i, end - i));
            i = end;
        } else if (c == QLatin1Char('\\') && i + 1 < latex.size()) {
            // A backslash and a non-letter stay together, which keeps the printed brace \{ apart
            // from the grouping {. A backslash followed by a space also arrives here, because the
            // space test looks at the backslash first.
            result.append(latex.mid(i, 2));
            i += 2;
        } else {
            // Digits and letters become separate tokens, 12 giving 1 and 2. A lone backslash at
            // the very end of the text lands here too.
            result.append(QString(c));
            ++i;
        }
    }
    return result;
}

QStringList LatexNormalizer::normalizedTokens(const QString &latex)
{
    QStringList plain;
    const QStringList raw = tokens(latex);
    for (int i = 0; i < raw.size(); ++i) {
        const QString &token = raw[i];
        if (dropped().contains(token)) {
            const bool delimiterFollows =
                token == QLatin1String("\\left") || token == QLatin1String("\\right");
            // The full stop after \left or \right marks an invisible delimiter. It has to go with
            // the command, or it would remain as a printed full stop.
            if (delimiterFollows && i + 1 < raw.size() && raw[i + 1] == QLatin1String("."))
                ++i;
            continue;
        }
        plain.append(synonyms().value(token, token));
    }
    Parser parser(plain);
    const Sequence tree = canonical(parser.sequence(QString()));
    QStringList result;
    serialize(tree, result);
    return result;
}

// Braces and script signs count as tokens: x^2 against x_2 is 1, one substitution, while x against
// x^2 is 4, for the added ^ { 2 }.
int LatexNormalizer::tokenDistance(const QString &a, const QString &b)
{
    const QStringList x = normalizedTokens(a), y = normalizedTokens(b);
    // Two rows of the table are enough: previous[j] is the distance from the first i - 1 tokens of
    // x to the first j tokens of y, and current is the row for i tokens.
    std::vector<int> previous(y.size() + 1), current(y.size() + 1);
    for (int j = 0; j <= y.size(); ++j)
        previous[j] = j;
    for (int i = 1; i <= x.size(); ++i) {
        current[0] = i;
        for (int j = 1; j <= y.size(); ++j) {
            const int substitution = previous[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        // The swap leaves the newest row in previous, where the result is read. If x is empty the
        // loop never runs and the starting row gives the length of y.
        std::swap(previous, current);
    }
    return previous[y.size()];
}
