/*
 * These tests drive the built-in editor page in the web engine, either alone in a logging page or
 * through the recognition panel of a real MainWindow. Rows from the data slots become script calls
 * or panel renders, and the outcome is read back by evaluating small scripts in the page, by
 * grabbing the view's pixels, or by sending mouse and drag events. The engine works
 * asynchronously, so checks on loading, fonts and painting poll rather than look once.
 * initTestCase has to come first, because it registers the page's resources and writes the
 * settings directory in which the windows are built.
 */
#include "client/appdirectory.h"
#include "mainwindow/mainwindow.h"
#include "tests/peer/testdeployment.h"
#include "tests/support/pagetestsupport.h"
#include "tests/support/windowtest.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QMimeData>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <QtTest>

#include <memory>

namespace {

// A page that keeps what the engine logs: a refused load under the page's policy shows up here.
class LoggingPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;
    // Messages of any level in order of arrival. Tests that expect an empty list therefore fail on
    // a plain console.log as well as on an error.
    QStringList messages;

protected:
    // Level, line number and source are ignored, and the base class is not called, so the message
    // ends up only in the list.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int,
                                  const QString &) override
    {
        messages.append(message);
    }
};

// Serves both as the address to load for the page on its own and as the address the window's view
// is expected to show.
const char *const kShippedPage = "qrc:/LumoMathWeb/editor.html";
// Zoom for the ink comparison. The minimum of added ink in constructsShowAllTheirInk was chosen
// for this magnification, so the two have to change together.
const double kInkZoom = 1.5;

// Builds the script call that hands markdown to the page. The text travels as a JSON string, which
// is also a valid script literal, so quotes, backslashes and line breaks in it cannot end the
// literal early.
QString renderCall(const QString &markdown)
{
    // A JSON document holds an array or object at its top level, so the text is wrapped in an
    // array and the brackets are cut off again: a"b becomes ["a\"b"], then mid(1) and chopped(1)
    // leave "a\"b". Since arg() runs once, a %1 inside the markdown is not replaced.
    return QStringLiteral("MD_renderer({md: %1});")
        .arg(QString::fromUtf8(
            QJsonDocument(QJsonArray{markdown}).toJson(QJsonDocument::Compact).mid(1).chopped(1)));
}

} // namespace

// The built-in editor page, on its own and in the window's web view.
// The window's own web view once its page has loaded, or (window false) a bare view showing url, as
// a control that shows what the window's view must prevent.
void openView(bool window, const QUrl &url, std::unique_ptr<MainWindow> &w,
              std::unique_ptr<QWebEngineView> &bare, QWebEngineView *&view)
{
    if (window) {
        w = std::make_unique<MainWindow>();
        // A failed check in a helper returns from the helper alone, not from the calling test. The
        // view pointer then stays null, which is why callers verify it before going on.
        QTRY_VERIFY(recognitionPanelOf(*w).isEditorPageLoaded());
        view = recognitionPanelOf(*w).editorView();
        return;
    }
    bare = std::make_unique<QWebEngineView>();
    // The same size that viewFillsItsHost expects of the window's view, so one click or drop
    // position lies inside both kinds of view.
    bare->resize(610, 125);
    bare->show();
    // The spy is connected before load() starts, so the signal cannot be missed.
    QSignalSpy loaded(bare.get(), &QWebEngineView::loadFinished);
    bare->load(url);
    QVERIFY(loaded.wait(20000));
    view = bare.get();
}

// Qt Test runs the private slots in the order of declaration and calls a test once per row of the
// slot with the same name plus _data. Tests get a page or window of their own, except the ink
// test, whose rows share inkWindow.
class TestEditorPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Members are destroyed in reverse order, so without this reset appDir, declared last, would
    // delete its directory while the shared window still existed.
    void cleanupTestCase() { inkWindow.reset(); }

    // the page
    void formulasAreTypeset_data();
    void formulasAreTypeset();
    void untrustedContentStaysData_data();
    void untrustedContentStaysData();
    void fontsLoadUnderThePolicy();
    void hostileTextStaysBounded_data();
    void hostileTextStaysBounded();
    void loneFormulaIsCentred();
    void constructsShowAllTheirInk_data();
    void constructsShowAllTheirInk();

    // the window's web view
    void viewFillsItsHost();
    void textArrivesUnchanged_data();
    void textArrivesUnchanged();
    void callsBeforeTheLoadAreKept();
    void rightClickOpensNoMenu_data();
    void rightClickOpensNoMenu();
    void droppedFileIsNotOpened_data();
    void droppedFileIsNotOpened();
    void brokenSettingsStillShowThePage();

private:
    std::unique_ptr<LoggingPage> loadPage();
    int inkOf(MainWindow &w, const QString &formula);

    // Created by the first row of constructsShowAllTheirInk and kept for its later rows; null
    // until then.
    std::unique_ptr<MainWindow> inkWindow;

    // Holds the settings for the whole run and is deleted from disk together with the test object.
    QTemporaryDir appDir;
};

void TestEditorPage::initTestCase()
{
    // Registers the page's resources explicitly, because the linker may leave out a resource
    // collection that sits in a static library. It has to happen before a qrc: address is loaded.
    Q_INIT_RESOURCE(editorpage);
    QVERIFY(appDir.isValid());
    // The path is set before any window is built, and the settings are then written to that same
    // directory with a loopback address.
    AppDirectory::setPathForTests(appDir.path());
    QVERIFY(TestDeployment::write(appDir.path(), QStringLiteral("https://127.0.0.1:9/"), QString()));
}

// Returns a freshly loaded page, so a row starts with no messages and no earlier content. The
// result is null when loading fails or takes more than 20 seconds, and callers have to check for
// that.
std::unique_ptr<LoggingPage> TestEditorPage::loadPage()
{
    auto page = std::make_unique<LoggingPage>();
    QSignalSpy loaded(page.get(), &QWebEnginePage::loadFinished);
    page->load(QUrl(QLatin1String(kShippedPage)));
    // The order matters: first() may be read only once wait() has seen a signal. Its first
    // argument tells whether the load succeeded.
    if (!loaded.wait(20000) || !loaded.first().first().toBool())
        return nullptr;
    return page;
}

// An unreadable formula counts twice in these rows: once as inline or display, since it still gets
// its formula element, and once as unreadable.
void TestEditorPage::formulasAreTypeset_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<int>("inlineFormulas");
    QTest::addColumn<int>("displayFormulas");
    QTest::addColumn<int>("unreadable"); // formulas shown as their source in red
    QTest::addColumn<QString>("code");   // text of the code elements, joined by "|"

    QTest::newRow("inline") << "so $x=\\frac{-b \\pm \\sqrt{b^{2}-4 a c}}{2 a}$ holds" << 1 << 0 << 0 << "";
    QTest::newRow("one formula alone: display")
        << "$x=\\frac{-b \\pm \\sqrt{b^{2}-4 a c}}{2 a}$" << 0 << 1 << 0 << "";
    QTest::newRow("one formula alone with spaces around: display") << "  \\(a^2\\) \n" << 0 << 1 << 0 << "";
    QTest::newRow("two formulas alone stay inline") << "$a$ $b$" << 2 << 0 << 0 << "";
    QTest::newRow("one formula in a list item stays inline") << "- $a$" << 1 << 0 << 0 << "";
    QTest::newRow("Markdown does not eat underscores and stars")
        << "*see* $a_1 * b_2 * c_3$ and $x_i$" << 2 << 0 << 0 << "";
    QTest::newRow("display") << "text\n\n$$\n\\sum_{i=1}^n i\n$$\n\nmore" << 0 << 1 << 0 << "";
    QTest::newRow("bracket delimiters") << "\\(a\\) and \\[b\\]" << 1 << 1 << 0 << "";
    QTest::newRow("prices stay text") << "from $5 to $6" << 0 << 0 << 0 << "";
    // Covers a code span and a fenced block, whose texts are joined by "|". The text of the fenced
    // block keeps its final line break, hence the \n at the end of the expected value.
    QTest::newRow("code keeps its dollars") << "`$x$` and\n\n```\n$$y$$\n```\n"
                                            << 0 << 0 << 0 << "$x$|$$y$$\n";
    QTest::newRow("escaped dollar") << "\\$x$ costs" << 0 << 0 << 0 << "";
    QTest::newRow("unreadable formula") << "$\\frac{1}{$ after" << 1 << 0 << 1 << "";
    QTest::newRow("formula in a table") << "|a|b|\n|:-:|--|\n|$x^2$|2|" << 1 << 0 << 0 << "";
}

void TestEditorPage::formulasAreTypeset()
{
    QFETCH(QString, markdown);
    QFETCH(int, inlineFormulas);
    QFETCH(int, displayFormulas);
    QFETCH(int, unreadable);
    QFETCH(QString, code);

    const auto page = loadPage();
    QVERIFY(page);
    // The returned value does not matter here, but evaluate waits for the script to finish, so the
    // queries below see the finished content.
    evaluate(page.get(), renderCall(markdown));
    // One script gathers the figures in an object, which arrives as a map, so they all describe
    // the same state of the page.
    const QVariantMap found =
        evaluate(
            page.get(),
            QStringLiteral("({"
                           "  inline: document.querySelectorAll('.formula:not(.display)').length,"
                           "  display: document.querySelectorAll('.formula.display').length,"
                           "  unreadable: document.querySelectorAll('.formula .katex-error').length,"
                           "  code: [...document.querySelectorAll('code')].map(e => e.textContent).join('|'),"
                           "  text: document.getElementById('content').textContent"
                           "})"))
            .toMap();
    QCOMPARE(found.value(QStringLiteral("inline")).toInt(), inlineFormulas);
    QCOMPARE(found.value(QStringLiteral("display")).toInt(), displayFormulas);
    QCOMPARE(found.value(QStringLiteral("unreadable")).toInt(), unreadable);
    // Formulas that were really typeset are the inline and display ones less the unreadable ones.
    // For the row "unreadable formula" that is 1 + 0 - 1 = 0.
    QCOMPARE(
        evaluate(page.get(), QStringLiteral("document.querySelectorAll('.formula .katex').length")).toInt(),
        inlineFormulas + displayFormulas - unreadable);
    QCOMPARE(found.value(QStringLiteral("code")).toString(), code);
    QVERIFY2(!found.value(QStringLiteral("text")).toString().contains(QChar(0xE000)),
             qPrintable(found.value(QStringLiteral("text")).toString())); // no placeholder left behind
    QVERIFY2(page->messages.isEmpty(), qPrintable(page->messages.join(QLatin1Char('\n'))));
}

void TestEditorPage::untrustedContentStaysData_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("refusal"); // a message the engine must log; empty for none

    // Rows that try to run script do so by setting window.pwned, which the test then looks for.
    QTest::newRow("raw HTML") << "<img src=x onerror=\"window.pwned=1\"><script>window.pwned=1</script>"
                              << QString();
    QTest::newRow("script link") << "[click](javascript:window.pwned=1)" << QString();
    QTest::newRow("KaTeX href without trust") << "$\\href{javascript:window.pwned=1}{x}$" << QString();
    QTest::newRow("KaTeX HTML attributes without trust")
        << "$\\htmlStyle{background:url(http://127.0.0.1:9/x)}{x}$" << QString();
    QTest::newRow("remote picture refused by the policy") << "![x](http://127.0.0.1:9/track.png)"
                                                          << "Content Security Policy";
    // The bytes are U+E000, the digit 0 and U+E001, which imitate a placeholder, followed by a
    // genuine formula. The literal is split because a hex escape takes in as many hex digits as
    // follow it, and would swallow the 0.
    QTest::newRow("placeholder characters in the text") << QString::fromUtf8("\xee\x80\x80"
                                                                             "0\xee\x80\x81 $y$")
                                                        << QString();
}

void TestEditorPage::untrustedContentStaysData()
{
    QFETCH(QString, markdown);
    QFETCH(QString, refusal);

    const auto page = loadPage();
    QVERIFY(page);
    evaluate(page.get(), renderCall(markdown));
    // typeof yields "undefined" for a property that was never set, without raising an error.
    QCOMPARE(evaluate(page.get(), QStringLiteral("typeof window.pwned")).toString(),
             QStringLiteral("undefined"));
    // Checks the elements as well as the flag: a script element inserted through innerHTML does
    // not run, and a link does nothing until it is clicked, so the flag alone would not reveal
    // them.
    QCOMPARE(
        evaluate(page.get(), QStringLiteral("document.querySelectorAll('#content script, #content [onerror],"
                                            " #content a[href]').length"))
            .toInt(),
        0);
    // Typeset formulas carry style attributes of their own, so styles as such are allowed, and
    // only those that could fetch or compute something count as a failure.
    QCOMPARE(
        evaluate(page.get(), QStringLiteral("[...document.querySelectorAll('#content [style]')]"
                                            ".some(e => /url|expression/i.test(e.getAttribute('style')))"))
            .toBool(),
        false);
    // A refused load is reported some time after the render call returns. Without the pause an
    // empty list would prove little.
    QTest::qWait(200);
    if (refusal.isEmpty())
        QVERIFY2(page->messages.isEmpty(), qPrintable(page->messages.join(QLatin1Char('\n'))));
    else
        QTRY_VERIFY(!page->messages.filter(refusal).isEmpty());
}

// The formula is chosen for its fonts: \mathbb{R} needs KaTeX_AMS, while the digits need
// KaTeX_Main. A browser fetches a declared font only when text in it is laid out.
void TestEditorPage::fontsLoadUnderThePolicy()
{
    const auto page = loadPage();
    QVERIFY(page);
    evaluate(page.get(), renderCall(QStringLiteral("$\\mathbb{R} \\int_0^1 x\\,dx$")));
    evaluate(page.get(),
             QStringLiteral("document.body.offsetHeight")); // lays the page out, which asks for the fonts
    // document.fonts is a set rather than an array, so it is spread before filtering. The result
    // is one comma-separated string of family names, searched below for a part of it.
    const QString loadedFonts = QStringLiteral(
        "[...document.fonts].filter(f => f.status === 'loaded').map(f => f.family).sort().join(',')");
    // Fonts arrive asynchronously, so the list is fetched anew until the name appears or the try
    // times out.
    QTRY_VERIFY(evaluate(page.get(), loadedFonts).toString().contains(QLatin1String("KaTeX_AMS")));
    QTRY_VERIFY(evaluate(page.get(), loadedFonts).toString().contains(QLatin1String("KaTeX_Main")));
    QVERIFY2(page->messages.isEmpty(), qPrintable(page->messages.join(QLatin1Char('\n'))));
}

void TestEditorPage::hostileTextStaysBounded_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<int>("maxHtml"); // characters of HTML the page may make of it

    // Each \edef doubles the text; the expansion limit must count what \edef expands.
    QString bomb = QStringLiteral("$\\def\\a{xx}");
    // Starting from the two characters of \a, \b holds 4, \c holds 8, and so on up to \p with
    // 65,536. The four uses of \p at the end would give 262,144 characters from a few hundred
    // characters of source.
    QString previous = QStringLiteral("a");
    for (const char *name : {"b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p"}) {
        // Both values go into a single arg() call, which fills the markers in one pass. The first
        // round gives \edef\b{\a\a}.
        bomb += QStringLiteral("\\edef\\%1{\\%2\\%2}").arg(QLatin1String(name), previous);
        previous = QLatin1String(name);
    }
    bomb += QStringLiteral("\\p\\p\\p\\p$");
    QTest::newRow("\\edef expansion bomb") << bomb << 20000;
    QTest::newRow("100,000 characters of unclosed \\(") << QStringLiteral("\\(").repeated(50000) << 400000;
    // 9,999 pairs make 19,998 characters, whereas the row above has 100,000.
    QTest::newRow("unclosed \\( just under the length bound")
        << QStringLiteral("\\(").repeated(9999) << 400000;
    QTest::newRow("unclosed \\[ on many lines") << QStringLiteral("\\[ a\n").repeated(3300) << 400000;
    QTest::newRow("long emphasis run") << QStringLiteral("*a").repeated(9999) << 400000;
    QTest::newRow("long strong emphasis run") << QStringLiteral("**a_").repeated(4999) << 400000;
    QTest::newRow("100,000 characters of emphasis") << QStringLiteral("*a").repeated(50000) << 400000;
    // Thousands of real formulas legitimately produce a lot of HTML, so the limit is far higher:
    // 20,000,000 over 4,999 formulas allows about 4,000 characters for each.
    QTest::newRow("thousands of formulas") << QStringLiteral("$x$ ").repeated(4999) << 20000000;
    QTest::newRow("huge sizes") << QStringLiteral("$\\rule{100000em}{100000em}\\kern{100000em}$") << 20000;
}

// Hostile text from the service costs each call a bounded amount of work, and the page still
// renders the next text. Generous limits: this catches runaway work, it does not time anything.
void TestEditorPage::hostileTextStaysBounded()
{
    QFETCH(QString, markdown);
    QFETCH(int, maxHtml);

    const auto page = loadPage();
    QVERIFY(page);
    QElapsedTimer clock;
    clock.start();
    // renderCall ends in a semicolon, so the length is the last expression of the combined script
    // and becomes its value. Rendering and measuring thus happen in one call.
    QVERIFY(evaluate(page.get(),
                     renderCall(markdown) + QStringLiteral("document.getElementById('content')"
                                                           ".innerHTML.length"),
                     30000)
                .toInt() <= maxHtml);
    // The time is only reported and is not compared with anything.
    qInfo("rendered %d characters in %lld ms", int(markdown.size()), clock.elapsed());

    // A count of exactly one shows both that the new formula was typeset and that nothing typeset
    // from the earlier text remains.
    evaluate(page.get(), renderCall(QStringLiteral("after: $x^2$")));
    QCOMPARE(
        evaluate(page.get(), QStringLiteral("document.querySelectorAll('#content .katex').length")).toInt(),
        1);
    // Only the first six characters are compared, because the text of the typeset formula follows
    // them.
    QCOMPARE(evaluate(page.get(), QStringLiteral("document.getElementById('content').textContent"))
                 .toString()
                 .left(6),
             QStringLiteral("after:"));
}

// In the window's view, as the user sees it: a result that is one formula sits in the middle.
void TestEditorPage::loneFormulaIsCentred()
{
    MainWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_VERIFY(recognitionPanelOf(w).isEditorPageLoaded());
    recognitionPanelOf(w).render(QStringLiteral("$x=\\frac{-b \\pm \\sqrt{b^{2}-4 a c}}{2 a}$"));
    // The display box spans the full width, so its own edges say nothing about centring. The
    // script takes the leftmost and rightmost edges of the formula's parts and returns their
    // distances from the box.
    const QVariantMap found =
        evaluate(recognitionPanelOf(w).editorView()->page(),
                 QStringLiteral("(() => {"
                                "  const box = document.querySelector('.katex-display');"
                                "  const ink = [...box.querySelectorAll('.katex-html > span')];"
                                "  const outer = box.getBoundingClientRect();"
                                "  const left = Math.min(...ink.map(e => e.getBoundingClientRect().left));"
                                "  const right = Math.max(...ink.map(e => e.getBoundingClientRect().right));"
                                "  return { gapLeft: left - outer.left, gapRight: outer.right - right,"
                                "           width: outer.width };"
                                "})()"))
            .toMap();
    const double gapLeft = found.value(QStringLiteral("gapLeft")).toDouble();
    const double gapRight = found.value(QStringLiteral("gapRight")).toDouble();
    // The box must be nearly as wide as the view. A script that fails leaves the map empty, which
    // reads as width 0 and fails here too.
    QVERIFY2(found.value(QStringLiteral("width")).toDouble() > 500, qPrintable(QString::number(gapLeft)));
    // In a box 600 wide, a centred formula of width 200 gives gaps of 200 and 200. Left-aligned it
    // gives 0 and 400, which fails on both conditions. The lower bound also rules out equal gaps
    // that come from parts stretched over the whole box.
    QVERIFY2(gapLeft > 100 && qAbs(gapLeft - gapRight) <= 2,
             qPrintable(QStringLiteral("%1 / %2").arg(gapLeft).arg(gapRight)));
}

// The ink of the window's view once it shows formula (display style, alone) with its fonts loaded:
// the darkness of every pixel summed, in whole black pixels, so that anti-aliased edges count too.
int TestEditorPage::inkOf(MainWindow &w, const QString &formula)
{
    QWebEnginePage *page = recognitionPanelOf(w).editorView()->page();
    // The window serves many calls, so the counter is read before rendering, and the wait below
    // looks for a rise instead of a fixed number.
    const int calls = evaluate(page, QStringLiteral("editorState.calls")).toInt();
    recognitionPanelOf(w).render(QStringLiteral("$%1$").arg(formula));
    // -1 stands for no measurement, here and below; a real amount of ink is zero or more.
    if (!QTest::qWaitFor([&] { return evaluate(page, QStringLiteral("editorState.calls")).toInt() > calls; }))
        return -1;
    // Reading offsetHeight forces a layout, which requests the fonts the new formula needs.
    // Without it the status could still be "loaded" from before, simply because nothing had been
    // requested yet.
    if (!QTest::qWaitFor([&] {
            return evaluate(page, QStringLiteral("document.body.offsetHeight, document.fonts.status"))
                       .toString() == QLatin1String("loaded");
        }))
        return -1;
    const auto ink = [&] {
        // The 32-bit format makes a scan line readable as an array of QRgb values.
        const QImage picture =
            recognitionPanelOf(w).editorView()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        qint64 darkness = 0;
        for (int y = 0; y < picture.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                darkness += 255 - qGray(line[x]);
        }
        // Ten pixels of grey value 153 add 10 * 102 = 1020, which counts as 4 black pixels.
        return int(darkness / 255);
    };
    // The view paints asynchronously: take the figure once it has held for several frames.
    const int kSteadyGrabs = 4;
    // No measurement can equal -2, so the first grab never counts as a repetition.
    int last = -2;
    int steady = 0;
    // At most 60 grabs, 50 ms apart, so an unsettled view is given up after three seconds or a
    // little more.
    for (int attempt = 0; attempt < 60 && steady < kSteadyGrabs; ++attempt) {
        QTest::qWait(50);
        const int now = ink();
        // Counts repeats in a row and starts over on a change: grabs of 90, 90, 95, 95, 95, 95, 95
        // give 0, 1, 0, 1, 2, 3, 4. Four repeats thus mean five equal pictures.
        steady = now == last ? steady + 1 : 0;
        last = now;
    }
    return steady == kSteadyGrabs ? last : -1;
}

// The second formula should differ from the first only in the ink of the construct, so that the
// difference measures the construct and not a changed layout.
void TestEditorPage::constructsShowAllTheirInk_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("without"); // the same formula without the construct

    QTest::newRow("\\vec") << "\\vec{v}"
                           << "v";
    QTest::newRow("\\vec in a sum") << "\\vec{v}=\\hat{x}+\\bar{y}"
                                    << "v=\\hat{x}+\\bar{y}";
    QTest::newRow("\\vec after \\nabla") << "\\nabla\\cdot\\vec{E}"
                                         << "\\nabla\\cdot E";
    QTest::newRow("\\hat") << "\\hat{x}"
                           << "x";
    QTest::newRow("\\bar") << "\\bar{y}"
                           << "y";
    // \genfrac with a line thickness of 0pt stacks the same two parts without drawing the bar.
    QTest::newRow("fraction bar") << "\\frac{a}{b}"
                                  << "\\genfrac{}{}{0pt}{}{a}{b}";
    QTest::newRow("nested fraction bars") << "\\frac{\\frac{a}{b}}{c}"
                                          << "\\genfrac{}{}{0pt}{}{\\frac{a}{b}}{c}";
    QTest::newRow("root") << "\\sqrt{x}"
                          << "x";
    QTest::newRow("root with an index") << "\\sqrt[3]{x}"
                                        << "\\sqrt{x}";
    QTest::newRow("tall root") << "\\sqrt{\\frac{\\frac{a}{b}}{\\frac{c}{d}}}"
                               << "\\frac{\\frac{a}{b}}{\\frac{c}{d}}";
    QTest::newRow("binomial") << "\\binom{n}{k}"
                              << "\\genfrac{}{}{0pt}{}{n}{k}";
    // The empty group keeps the limits as scripts of nothing, so their ink stays in the comparison
    // and only the sign is missing.
    QTest::newRow("\\sum with limits") << "\\sum_{i=1}^{n} i"
                                       << "{}_{i=1}^{n} i";
    QTest::newRow("\\prod with limits") << "\\prod_{i=1}^{n} i"
                                        << "{}_{i=1}^{n} i";
    QTest::newRow("\\int with limits") << "\\int_{0}^{1} x"
                                       << "{}_{0}^{1} x";
    QTest::newRow("\\oint") << "\\oint_{C} x"
                            << "{}_{C} x";
    QTest::newRow("\\lim") << "\\lim_{x \\to 0} x"
                           << "{}_{x \\to 0} x";
    QTest::newRow("arrow") << "x \\to y"
                           << "x y";
    QTest::newRow("prime") << "f'"
                           << "f";
    // \phantom takes up the space of its content but draws nothing, so here the whole letter is
    // the added ink.
    QTest::newRow("\\mathbb") << "\\mathbb{R}"
                              << "\\phantom{\\mathbb{R}}";
    QTest::newRow("scripts") << "x^{2}_{1}"
                             << "x";
    QTest::newRow("tall parentheses")
        << "\\left(\\frac{\\frac{\\frac{a}{b}}{c}}{\\frac{d}{\\frac{e}{f}}}\\right)"
        << "\\frac{\\frac{\\frac{a}{b}}{c}}{\\frac{d}{\\frac{e}{f}}}";
    QTest::newRow("tall braces")
        << "\\left\\{\\frac{\\frac{\\frac{a}{b}}{c}}{\\frac{d}{\\frac{e}{f}}}\\right\\}"
        << "\\frac{\\frac{\\frac{a}{b}}{c}}{\\frac{d}{\\frac{e}{f}}}";
    QTest::newRow("bars") << "|x|"
                          << "x";
    // The phantom keeps the second line in place, so a view that cuts off or drops that line shows
    // no added ink.
    QTest::newRow("two lines") << "\\begin{gathered}a\\\\b\\end{gathered}"
                               << "\\begin{gathered}a\\\\\\phantom{b}\\end{gathered}";
}

// In the window's view, as the user sees it: each construct the recogniser may write adds ink to the
// same formula without it. A part the page's policy or a missing font drops shows as no added ink.
void TestEditorPage::constructsShowAllTheirInk()
{
    QFETCH(QString, formula);
    QFETCH(QString, without);

    std::unique_ptr<MainWindow> &w = inkWindow; // one window for every row
    if (!w) {
        w = std::make_unique<MainWindow>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTRY_VERIFY(recognitionPanelOf(*w).isEditorPageLoaded());
        // Magnified, so that a small part such as an accent is many pixels of ink.
        recognitionPanelOf(*w).editorView()->setZoomFactor(kInkZoom);
    }
    // Both measurements use the same window and zoom, so background and size cancel out in the
    // difference.
    const int base = inkOf(*w, without);
    const int full = inkOf(*w, formula);
    // Failed measurements must be ruled out before subtracting: a base of -1 would otherwise pass
    // as one more pixel of added ink.
    QVERIFY(base >= 0 && full >= 0);
    // The smallest parts, a \hat or a \bar magnified so, add the ink of some 13 black pixels.
    const int minimumAddedInk = 8;
    // With 60 without an accent and 73 with it, the difference of 13 passes. If the accent is
    // dropped, the two figures are about equal and the check fails.
    QVERIFY2(full - base >= minimumAddedInk,
             qPrintable(QStringLiteral("ink %1 with, %2 without").arg(full).arg(base)));
}

void TestEditorPage::viewFillsItsHost()
{
    MainWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QWebEngineView *view = recognitionPanelOf(w).editorView();
    QWidget *host = w.findChild<QWidget *>(QStringLiteral("webWidget"));
    QCOMPARE(view->parentWidget(), host);
    QVERIFY(qobject_cast<QStackedLayout *>(host->layout()));
    QVERIFY(view->isVisible());
    // Geometry is relative to the parent, so this places the view in the host's top left corner.
    QCOMPARE(view->geometry(), QRect(0, 0, 610, 125));
    QTRY_VERIFY(recognitionPanelOf(w).isEditorPageLoaded());
    QCOMPARE(view->url(), QUrl(QLatin1String(kShippedPage)));
}

void TestEditorPage::textArrivesUnchanged_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("formula with backslashes") << "$x=\\frac{-b \\pm \\sqrt{b^{2}-4 a c}}{2 a}$";
    QTest::newRow("quotes") << "a \"double\" and 'single' \\\" quote";
    QTest::newRow("line breaks and tabs") << "one\ntwo\r\nthree\tfour\n";
    // Place markers of QString::arg: text passed through a second arg() call would come out
    // changed.
    QTest::newRow("%1 and friends") << "%1 %2 %L1 %% $%1$";
    // Would close a carelessly quoted string and object and run the assignment, which the last
    // check of the test looks for.
    QTest::newRow("script-like") << "\"}); window.pwned = 1; ({\"md\": \"</script>";
    // U+2028 and U+2029 count as line ends in script source, though JSON allows them unescaped.
    // The literal is split because b and c would be read as further hex digits.
    QTest::newRow("line separators") << QString::fromUtf8("a\xe2\x80\xa8"
                                                          "b\xe2\x80\xa9"
                                                          "c");
    QTest::newRow("Chinese and emoji") << QString::fromUtf8("求根公式 \xf0\x9f\x98\x80");
    QTest::newRow("empty") << "";
}

void TestEditorPage::textArrivesUnchanged()
{
    QFETCH(QString, text);

    MainWindow w;
    QTRY_VERIFY(recognitionPanelOf(w).isEditorPageLoaded());
    QWebEnginePage *page = recognitionPanelOf(w).editorView()->page();
    recognitionPanelOf(w).render(text);
    // A new window has rendered nothing yet, so exactly one call means the text was delivered
    // once, even when it is empty.
    QTRY_COMPARE(evaluate(page, QStringLiteral("editorState.calls")).toInt(), 1);
    QCOMPARE(evaluate(page, QStringLiteral("editorState.source")).toString(), text);
    // An undefined value would also convert to an empty QString, so for the row "empty" only the
    // type tells a delivered text from a missing one.
    QCOMPARE(evaluate(page, QStringLiteral("typeof editorState.source")).toString(),
             QStringLiteral("string"));
    QCOMPARE(evaluate(page, QStringLiteral("typeof window.pwned")).toString(), QStringLiteral("undefined"));
}

void TestEditorPage::callsBeforeTheLoadAreKept()
{
    MainWindow w;
    QVERIFY(
        !recognitionPanelOf(w).isEditorPageLoaded()); // a quick first answer comes while the page still loads
    recognitionPanelOf(w).render(QStringLiteral("first"));
    recognitionPanelOf(w).render(QStringLiteral("$second$"));
    QTRY_VERIFY(recognitionPanelOf(w).isEditorPageLoaded());
    QWebEnginePage *page = recognitionPanelOf(w).editorView()->page();
    // Two calls show that the earlier text was not dropped in favour of the later one, and the
    // source checked next shows that the later one came last.
    QTRY_COMPARE(evaluate(page, QStringLiteral("editorState.calls")).toInt(), 2);
    QCOMPARE(evaluate(page, QStringLiteral("editorState.source")).toString(), QStringLiteral("$second$"));
    QTRY_COMPARE(
        evaluate(page, QStringLiteral("document.querySelectorAll('#content .katex').length")).toInt(), 1);
}

void TestEditorPage::rightClickOpensNoMenu_data()
{
    QTest::addColumn<bool>("window");
    QTest::addColumn<bool>("menu");

    // The bare view shows that a right-click reaches the page and would open the engine's menu.
    QTest::newRow("view with the default policy") << false << true;
    QTest::newRow("the window's view") << true << false;
}

void TestEditorPage::rightClickOpensNoMenu()
{
    QFETCH(bool, window);
    QFETCH(bool, menu);

    std::unique_ptr<MainWindow> w;
    std::unique_ptr<QWebEngineView> bare;
    QWebEngineView *view = nullptr;
    openView(window, QUrl(QLatin1String(kShippedPage)), w, bare, view);
    QVERIFY(view);
    QVERIFY(QTest::qWaitForWindowExposed(view->window()));
    // The view passes its input on to an inner widget, its focus proxy, which may appear only
    // after a while. The clicks go there because that widget is what hands them to the page.
    QTRY_VERIFY(view->focusProxy() != nullptr);
    QWidget *target = view->focusProxy();
    const QPoint where(200, 40);
    QTest::mousePress(target, Qt::RightButton, Qt::NoModifier, where);
    QTest::mouseRelease(target, Qt::RightButton, Qt::NoModifier, where);
    if (menu) {
        QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
        // An open popup would remain the application's active one and disturb the row that expects
        // none.
        QApplication::activePopupWidget()->close();
    } else {
        // That nothing opens can only be shown by waiting. The second check also catches a menu
        // that was created as a child of the view but is not visible.
        QTest::qWait(1000);
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
        QVERIFY(view->findChildren<QMenu *>().isEmpty());
    }
}

void TestEditorPage::droppedFileIsNotOpened_data()
{
    QTest::addColumn<bool>("window");
    QTest::addColumn<bool>("opened");

    // A page that does not refuse drops shows that the drop below would replace it.
    QTest::newRow("plain page") << false << true;
    QTest::newRow("the window's view") << true << false;
}

void TestEditorPage::droppedFileIsNotOpened()
{
    QFETCH(bool, window);
    QFETCH(bool, opened);

    std::unique_ptr<MainWindow> w;
    std::unique_ptr<QWebEngineView> bare;
    QWebEngineView *view = nullptr;
    // The address applies to the bare view only; the window's view keeps the page it loaded
    // itself.
    openView(window, QUrl(QStringLiteral("data:text/html,<p>plain</p>")), w, bare, view);
    QVERIFY(view);
    const QUrl before = view->url();
    QTRY_VERIFY(view->focusProxy() != nullptr);
    // A real file that exists until the test returns, so the control row has something to open.
    QTemporaryFile file;
    QVERIFY(file.open());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file.fileName())});
    const QPoint where(100, 40);
    const Qt::DropActions actions = Qt::CopyAction | Qt::LinkAction;
    // A drop is accepted only as part of a drag, so enter, move and drop are sent in that order.
    // The events keep a pointer to data, which has to outlive them.
    QDragEnterEvent enter(where, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->focusProxy(), &enter);
    QDragMoveEvent move(where, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->focusProxy(), &move);
    QTest::qWait(300); // the page answers the drag asynchronously
    QDropEvent drop(where, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->focusProxy(), &drop);
    if (opened) {
        QTRY_COMPARE(view->url(), QUrl::fromLocalFile(file.fileName()));
    } else {
        // Gives a navigation time to begin, since an address compared straight after the drop
        // would be unchanged in any case.
        QTest::qWait(1500);
        QCOMPARE(view->url(), before);
    }
}

void TestEditorPage::brokenSettingsStillShowThePage()
{
    QTemporaryDir other;
    QVERIFY(other.isValid());
    AppDirectory::setPathForTests(other.path()); // no deployment.ini at all
    MainWindow w;
    // Restored right after construction and before the first check: a failing check returns at
    // once and would leave later windows with a directory that is deleted along with this test.
    AppDirectory::setPathForTests(appDir.path());
    QTRY_VERIFY(recognitionPanelOf(w).isEditorPageLoaded());
    QCOMPARE(recognitionPanelOf(w).editorView()->url(), QUrl(QLatin1String(kShippedPage)));
    // The right address alone would not prove a working page; a defined function shows that its
    // script has run.
    QTRY_COMPARE(
        evaluate(recognitionPanelOf(w).editorView()->page(), QStringLiteral("typeof MD_renderer")).toString(),
        QStringLiteral("function"));
}

// Supplies main() with a QApplication, which the widgets need. As the class with Q_OBJECT is
// declared in a source file, its moc output is included right after.
QTEST_MAIN(TestEditorPage)
#include "tst_editorpage.moc"
