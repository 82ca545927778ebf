/*
 * Drives a real MainWindow against a scripted TestPeer and checks the request that leaves and the
 * state the widgets end in. A test usually scripts the peer's reply, opens a signed-in window,
 * presses aiBtn and lets the event loop run until the button is enabled again, which marks the end
 * of the call. It then reads the result box, the editor page through pageState, and the requests
 * the peer has recorded. The peer and the application folder are shared by all the tests, so
 * requests are cleared before each run, and tests that alter deployment.ini write the peer's
 * address back once their window is open.
 */
#include "client/appdirectory.h"
#include "client/loginconfig.h"
#include "mainwindow/busyindicator.h"
#include "mainwindow/mainwindow.h"
#include "tests/peer/testdeployment.h"
#include "tests/peer/testpeer.h"
#include "tests/support/pagetestsupport.h"
#include "tests/support/windowtest.h"

#include <QBuffer>
#include <QFrame>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QWebEngineView>
#include <QtTest>

#include <memory>

namespace {

// What the editor page was last asked to render, and how often it was asked.
QPair<QString, int> pageState(const MainWindow &w)
{
    // The script yields a two-element array. If the result is not a list, value() falls back to an
    // empty string and 0, which reads like a page that was not asked to render; a test expecting 0
    // calls therefore has to wait for the page to load first.
    const QVariantList state = evaluate(recognitionPanelOf(w).editorView()->page(),
                                        QStringLiteral("[editorState.source, editorState.calls]"))
                                   .toList();
    return {state.value(0).toString(), state.value(1).toInt()};
}

} // namespace

// The recognise button: what it sends, how the answer is shown and rendered, and the signed-out case.
class TestRecognition : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this once before the tests, and init before each test and each data row. A slot
    // ending in _data fills the table for the test of the same name.
    void initTestCase();
    void init();

    void sendCarriesTheLabelAsDrawn();
    void answersAreShown_data();
    void answersAreShown();
    void failedCallsAreShown_data();
    void failedCallsAreShown();
    void eachCallEndsAtItsOwnTimeOut_data();
    void eachCallEndsAtItsOwnTimeOut();
    void largePictureIsSentScaledDown_data();
    void largePictureIsSentScaledDown();
    void answerWithoutTextKeepsRendering();
    void longAnswerShowsItsFirstLine();
    void signedOutPressAsksToSignIn();

private:
    std::unique_ptr<MainWindow> openSignedIn();
    void recognise(MainWindow &w);

    // Shared by every test and row in the program, so whatever one test leaves in the folder or in
    // the peer is what the next one starts with.
    QTemporaryDir appDir;
    TestPeer peer;
};

void TestRecognition::initTestCase()
{
    QVERIFY(appDir.isValid());
    QVERIFY(TestDeployment::servePeerTo(appDir.path(), peer));
    AppDirectory::setPathForTests(appDir.path());
    QFile::remove(LoginConfig::filePath()); // no automatic sign-in
}

void TestRecognition::init()
{
    // Lets a test take requests().first() and waitForRequests(1) as its own traffic, not that of
    // an earlier row.
    peer.clearRequests();
}

std::unique_ptr<MainWindow> TestRecognition::openSignedIn()
{
    auto w = std::make_unique<MainWindow>();
    signInWithoutService(serviceClientOf(*w));
    return w;
}

// Presses aiBtn and waits until the answer has been handled.
void TestRecognition::recognise(MainWindow &w)
{
    // click() runs the button's slots before it returns, while the reply needs the event loop. The
    // disabled state can therefore be checked without racing the answer, and QTRY_VERIFY then runs
    // the loop. A failing check here leaves this helper but not the calling test.
    QPushButton *aiBtn = widget<QPushButton>(w, "aiBtn");
    aiBtn->click();
    QVERIFY(!aiBtn->isEnabled());
    QTRY_VERIFY(aiBtn->isEnabled());
}

void TestRecognition::sendCarriesTheLabelAsDrawn()
{
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200, R"({"action":6,"success":true,"text":"$x$"})"));
    auto w = openSignedIn();
    // The label gets its final size from the layout, so the window has to be on screen before the
    // size is checked and the label grabbed.
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QLabel *picture = widget<QLabel>(*w, "label_pic");
    QPushButton *aiBtn = widget<QPushButton>(*w, "aiBtn");
    QVERIFY(picture->size() != QSize(249, 78)); // the layout has stretched the label past the demo picture
    // Grabbed before the press, as the reference that the sent picture is compared with.
    const QImage drawn = picture->grab(picture->rect()).toImage();

    aiBtn->click();
    // While the call is open: the button is off, the box says so, the indicator runs beside the button.
    QVERIFY(!aiBtn->isEnabled());
    QCOMPARE(widget<QPlainTextEdit>(*w, "editMarkdown")->toPlainText(), QStringLiteral("Loading..."));
    BusyIndicator *busy = recognitionPanelOf(*w).findChild<BusyIndicator *>();
    QVERIFY(busy && busy->isVisible() && busy->isRunning());
    // geometry() is relative to the parent widget, so this comparison is meaningful while both
    // widgets have the same parent.
    QVERIFY(!busy->geometry().intersects(aiBtn->geometry()));

    QVERIFY(peer.waitForRequests(1));
    const TestPeer::Request request = peer.requests().first();
    QCOMPARE(request.header("action"), QByteArray("6"));
    QCOMPARE(request.header("token"), QByteArray("tk-9"));
    const QJsonObject body = request.json();
    // keys() returns the names sorted, whatever their order on the wire. The two checks on the raw
    // bytes below pin the order and the compact form: email first, then img, and user_id last.
    QCOMPARE(body.keys(), (QStringList{"email", "img", "user_id"}));
    QVERIFY(request.body.startsWith(R"({"email":"nine@example.test","img":")"));
    QVERIFY(request.body.endsWith(R"(","user_id":"u-9"})"));

    const QByteArray img = body.value(QLatin1String("img")).toString().toLatin1();
    // Some encoders break Base64 into lines; the value has to be one unbroken string.
    QVERIFY(!img.contains('\n'));
    // With this option a character outside the Base64 alphabet makes the result false; the default
    // mode would skip it silently.
    const auto decoded = QByteArray::fromBase64Encoding(img, QByteArray::AbortOnBase64DecodingErrors);
    QVERIFY(decoded);
    // The eight-byte signature that starts every PNG file.
    QVERIFY(decoded.decoded.startsWith("\x89PNG\r\n\x1a\n"));
    const QImage sent = QImage::fromData(decoded.decoded, "PNG");
    QCOMPARE(sent.size(), drawn.size());
    // QImage treats pictures of different pixel formats as unequal, and the PNG may decode to
    // another format than the grab has. Converting both to RGB32 leaves just the colours to
    // compare.
    QCOMPARE(sent.convertToFormat(QImage::Format_RGB32), drawn.convertToFormat(QImage::Format_RGB32));

    QTRY_VERIFY(aiBtn->isEnabled());
    QVERIFY(!busy->isVisible() && !busy->isRunning());
}

void TestRecognition::answersAreShown_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("rendered"); // null: the page is not asked to render

    const QString formula = QStringLiteral("x=\\frac{-b \\pm \\sqrt{b^{2}-4 a c}}{2 a}");
    QJsonObject full{
        {QStringLiteral("action"), 6},
        {QStringLiteral("success"), true},
        {QStringLiteral("text"), QLatin1Char('$') + formula + QLatin1Char('$')},
        {QStringLiteral("latex_styled"), formula},
        {QStringLiteral("data"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("asciimath")},
                                                        {QStringLiteral("value"), QStringLiteral("x")}}}}};
    // Fixes the order of the sections: text, then latex_styled, then the elements of data under
    // their own type. The page gets the text alone, with its dollar signs.
    QTest::newRow("full answer") << json(full)
                                 << "[Markdown]\n$" + formula + "$\n[Latex]\n" + formula + "\n[asciimath]\nx"
                                 << QLatin1Char('$') + formula + QLatin1Char('$');
    QTest::newRow("error heading, still rendered")
        << QByteArray(R"({"action":6,"success":true,"text":"t","error":"low confidence"})")
        << QStringLiteral("[识别结果]\nt") << QStringLiteral("t");
    QTest::newRow("service names are text, not markup")
        << QByteArray(R"({"action":6,"success":true,"data":[{"type":"<b>x</b> & y","value":"<i>v</i>"}]})")
        << QStringLiteral("[<b>x</b> & y]\n<i>v</i>") << QString();
    // The reply carries text as well, to show that a refusal puts msg in the box and neither shows
    // nor renders the content.
    QTest::newRow("refused with msg")
        << QByteArray(R"({"action":6,"success":false,"msg":"余额不足","text":"$x$"})")
        << QStringLiteral("余额不足") << QString();
    QTest::newRow("refused without msg")
        << QByteArray(R"({"action":6,"success":false})") << QStringLiteral("未识别出内容") << QString();
    // The expected text is empty, so "Loading..." must be cleared even when the answer has nothing
    // to show.
    QTest::newRow("success with nothing")
        << QByteArray(R"({"action":6,"success":true})") << QString() << QString();
}

void TestRecognition::answersAreShown()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);
    QFETCH(QString, rendered);

    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200, reply));
    auto w = openSignedIn();
    // Without this wait, a count of 0 could mean that the page was not ready instead of that it
    // was not asked.
    QTRY_VERIFY(recognitionPanelOf(*w).isEditorPageLoaded());
    recognise(*w);
    QCOMPARE(widget<QPlainTextEdit>(*w, "editMarkdown")->toPlainText(), shown);
    if (rendered.isNull()) {
        // That something does not happen can only be checked after giving it time: a render
        // request reaches the page asynchronously and could arrive after the box is filled.
        QTest::qWait(200);
        QCOMPARE(pageState(*w).second, 0);
    } else {
        // Polled because the page renders after the button is back. The 1 also rules out rendering
        // the same answer twice.
        QTRY_COMPARE(pageState(*w), qMakePair(rendered, 1));
    }
    QVERIFY(!recognitionPanelOf(*w).findChild<BusyIndicator *>()->isVisible());
}

void TestRecognition::failedCallsAreShown_data()
{
    QTest::addColumn<int>("status"); // -1: nothing listens; 0: the peer never answers
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("shown"); // in the result box and in the recharge panel

    const QByteArray answer = R"({"action":6,"success":true,"text":"t"})";
    QTest::newRow("connection refused") << -1 << QByteArray() << QStringLiteral("网络错误");
    // The body is a valid answer, so this row shows that the status decides and the body is not
    // used.
    QTest::newRow("HTTP 500") << 500 << answer << QStringLiteral("网络错误");
    QTest::newRow("HTTP 204") << 204 << QByteArray() << QStringLiteral("请求失败");
    QTest::newRow("not JSON") << 200 << QByteArray("<html>busy</html>") << QStringLiteral("请求失败");
    // Well-formed JSON with success true, refused because its action is 3 while the recognition
    // request carries 6.
    QTest::newRow("answer to no known call")
        << 200 << QByteArray(R"({"action":3,"success":true,"text":"t"})") << QStringLiteral("请求失败");
    QTest::newRow("stalled past the time-out") << 0 << QByteArray() << QStringLiteral("网络错误");
    // The text alone is 8 × 1024 × 1024 = 8388608 bytes; the JSON around it adds 37, which takes
    // the body just past the bound.
    QTest::newRow("body over 8 MiB") << 200
                                     << QByteArray(R"({"action":6,"success":true,"text":")") +
                                            QByteArray(8 * 1024 * 1024, 'x') + "\"}"
                                     << QStringLiteral("网络错误");
}

// A failed call is told in the result box and in the recharge panel, where the user looks, within
// its time-out; aiBtn comes back and works.
void TestRecognition::failedCallsAreShown()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, shown);

    QString baseUrl = peer.baseUrl();
    if (status < 0) {
        // The system picks a free port; its number is read while the server still listens, and the
        // port is released when the server goes out of scope at the end of this block.
        QTcpServer closed; // a port that was free a moment ago refuses the connection
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        baseUrl = QStringLiteral("https://127.0.0.1:%1/").arg(closed.serverPort());
    } else {
        QVERIFY(peer.script(QStringLiteral("/mathocr/api"), status, body));
    }
    // One second for every call, so that a stalled one ends soon.
    QVERIFY(TestDeployment::write(appDir.path(), baseUrl, QStringLiteral("certs/ca.pem")));
    // The time-outs are added after write() has set the address, and before the window is opened
    // so that it starts with them.
    QFile ini(appDir.filePath(QStringLiteral("deployment.ini")));
    QVERIFY(ini.open(QIODevice::Append));
    ini.write("recognitionTimeoutSeconds=1\nrequestTimeoutSeconds=1\n");
    ini.close();
    auto w = openSignedIn();
    // Puts the peer's address back for later tests. The open window must have taken its settings
    // by now: in the refused row its last press is still expected to fail.
    QVERIFY(TestDeployment::write(appDir.path(), peer.baseUrl(), QStringLiteral("certs/ca.pem")));

    QPushButton *aiBtn = widget<QPushButton>(*w, "aiBtn");
    QPlainTextEdit *result = widget<QPlainTextEdit>(*w, "editMarkdown");
    aiBtn->click();
    QCOMPARE(result->toPlainText(), QStringLiteral("Loading..."));
    // The call should end after one second; the rest of the eight is slack for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(aiBtn->isEnabled(), 8000);
    QCOMPARE(result->toPlainText(), shown);
    BusyIndicator *busy = recognitionPanelOf(*w).findChild<BusyIndicator *>();
    QVERIFY(!busy->isVisible() && !busy->isRunning());
    // The sign-in panel keeps its own messages: those of a failed transfer or HTTP status only.
    const bool transferOrHttp = status != 200 || body.size() > 8 * 1024 * 1024;
    QCOMPARE(widget<QLabel>(*w, "labelLoginMessage")->text(), transferOrHttp ? shown : QString());

    // The recharge panel makes a call of its own, which meets the same failure and must show the
    // same text in payTip.
    widget<QPushButton>(*w, "btnPay")->click();
    QLabel *tip = widget<QLabel>(*w, "payTip");
    QTRY_COMPARE_WITH_TIMEOUT(tip->text(), shown, 8000);
    QVERIFY(tip->isVisible());

    // The button works again: with the service answering, the next press shows the answer.
    widget<QPushButton>(*w, "btnMathGet")->click();
    // With status -1 the window still points at the closed port, so there is nothing to script:
    // the second press fails again, and "Loading..." followed by the same message shows that the
    // button works.
    if (status >= 0)
        QVERIFY(
            peer.script(QStringLiteral("/mathocr/api"), 200, R"({"action":6,"success":true,"text":"ok"})"));
    aiBtn->click();
    QCOMPARE(result->toPlainText(), QStringLiteral("Loading..."));
    QTRY_VERIFY_WITH_TIMEOUT(aiBtn->isEnabled(), 8000);
    QCOMPARE(result->toPlainText(), status < 0 ? shown : QStringLiteral("[Markdown]\nok"));
}

void TestRecognition::eachCallEndsAtItsOwnTimeOut_data()
{
    // One time-out is 1 second and the other 60, and the test waits up to 8. A call that used the
    // wrong one would still be open when the wait runs out.
    QTest::addColumn<QByteArray>("timeOuts");
    QTest::addColumn<bool>("recognition"); // the call that ends soon: a recognition, or the price list
    QTest::newRow("recognition") << QByteArray("recognitionTimeoutSeconds=1\nrequestTimeoutSeconds=60\n")
                                 << true;
    QTest::newRow("price list") << QByteArray("recognitionTimeoutSeconds=60\nrequestTimeoutSeconds=1\n")
                                << false;
}

// A recognition ends at its own time-out and every other call at the request time-out.
void TestRecognition::eachCallEndsAtItsOwnTimeOut()
{
    QFETCH(QByteArray, timeOuts);
    QFETCH(bool, recognition);
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 0, QByteArray())); // never answers
    QVERIFY(TestDeployment::write(appDir.path(), peer.baseUrl(), QStringLiteral("certs/ca.pem")));
    QFile ini(appDir.filePath(QStringLiteral("deployment.ini")));
    QVERIFY(ini.open(QIODevice::Append));
    ini.write(timeOuts);
    ini.close();
    auto w = openSignedIn();
    QVERIFY(TestDeployment::write(appDir.path(), peer.baseUrl(), QStringLiteral("certs/ca.pem")));

    if (recognition) {
        QPushButton *aiBtn = widget<QPushButton>(*w, "aiBtn");
        aiBtn->click();
        QVERIFY(!aiBtn->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(aiBtn->isEnabled(), 8000);
        QCOMPARE(widget<QPlainTextEdit>(*w, "editMarkdown")->toPlainText(), QStringLiteral("网络错误"));
    } else {
        widget<QPushButton>(*w, "btnPay")->click();
        // Checked straight after the click: the price list must have opened exactly one call, so
        // the message awaited below is the end of that call.
        QCOMPARE(serviceClientOf(*w).openCalls(ServiceClient::Channel::Api), 1);
        QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>(*w, "payTip")->text(), QStringLiteral("网络错误"), 8000);
    }
    // The time-out must also close the call in the client, not just change the text on screen.
    QTRY_COMPARE(serviceClientOf(*w).openCalls(ServiceClient::Channel::Api), 0);
}

void TestRecognition::largePictureIsSentScaledDown_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("sent");
    // The bound counts pixels, as the notice says (16 million). 4000 × 4000 = 16,000,000 is still
    // sent as it is; 4001 × 4000 = 16,004,000 is over, and 4000 × 3999 = 15,996,000 fits.
    QTest::newRow("at the bound") << QSize(4000, 4000) << QSize(4000, 4000);
    QTest::newRow("one column past it") << QSize(4001, 4000) << QSize(4000, 3999);
}

// A picture (a capture of several screens, say) larger than the service takes is sent scaled down
// to fit, with a notice, rather than refused by the service.
void TestRecognition::largePictureIsSentScaledDown()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, sent);
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200, R"({"action":6,"success":true,"text":"x"})"));
    auto w = openSignedIn();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QPixmap captured(picture);
    // A new QPixmap has undefined content, so it is filled before use.
    captured.fill(Qt::white);
    // Called by name through the meta-object, so the name and the argument type must match the
    // declaration in MainWindow; a mismatch makes invokeMethod return false.
    QVERIFY(QMetaObject::invokeMethod(w.get(), "receiveData", Q_ARG(QPixmap, captured)));
    QLabel *label = widget<QLabel>(*w, "label_pic");
    QTest::qWait(50); // the layout places the label again
    // The label itself is what gets sent, so it has to take the full size of the picture before
    // the button is pressed.
    QCOMPARE(label->size(), picture);

    recognise(*w);
    QVERIFY(peer.waitForRequests(1));
    const QByteArray png = QByteArray::fromBase64(
        peer.requests().first().json().value(QLatin1String("img")).toString().toLatin1());
    QBuffer buffer;
    buffer.setData(png);
    // Reads the size from the PNG header, without decoding some 16 million pixels.
    QImageReader reader(&buffer, "png");
    QCOMPARE(reader.size(), sent);
    auto *notice = w->findChild<QMessageBox *>(QStringLiteral("noticeBox"));
    // The notice must exist exactly when the size was changed: absent at the bound, present one
    // column past it.
    QCOMPARE(notice != nullptr, sent != picture);
    if (notice)
        QVERIFY2(notice->text().contains(QStringLiteral("1600 万像素")), qPrintable(notice->text()));
}

void TestRecognition::answerWithoutTextKeepsRendering()
{
    auto w = openSignedIn();
    QVERIFY(
        peer.script(QStringLiteral("/mathocr/api"), 200, R"({"action":6,"success":true,"text":"first"})"));
    recognise(*w);
    QTRY_COMPARE(pageState(*w), qMakePair(QStringLiteral("first"), 1));

    // This answer has latex_styled but no text, so the box changes while the page must keep
    // "first".
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200,
                        R"({"action":6,"success":true,"latex_styled":"y"})"));
    recognise(*w);
    QCOMPARE(widget<QPlainTextEdit>(*w, "editMarkdown")->toPlainText(), QStringLiteral("[Latex]\ny"));
    QTest::qWait(200);
    // The count is still 1, so the page was not asked again, not even with the same text.
    QCOMPARE(pageState(*w), qMakePair(QStringLiteral("first"), 1));
}

void TestRecognition::longAnswerShowsItsFirstLine()
{
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines << QStringLiteral("line %1").arg(i);
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200,
                        json({{QStringLiteral("action"), 6},
                              {QStringLiteral("success"), true},
                              {QStringLiteral("latex_styled"), lines.join(QLatin1Char('\n'))}})));
    auto w = openSignedIn();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QPlainTextEdit *box = widget<QPlainTextEdit>(*w, "editMarkdown");
    // The box is filled and scrolled to its end beforehand; otherwise a scroll value of 0 could
    // simply be the starting position.
    box->setPlainText(lines.join(QLatin1Char('\n')));
    box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum()); // as if read to the end before
    recognise(*w);
    // With no scroll range the value would be 0 whatever the code does.
    QVERIFY(box->verticalScrollBar()->maximum() > 0);
    QTest::qWait(50);
    QCOMPARE(box->verticalScrollBar()->value(), 0);
    // Looks up the line drawn near the top left corner, which confirms that the heading is what
    // the user sees.
    QCOMPARE(box->cursorForPosition(QPoint(5, 5)).block().text(), QStringLiteral("[Latex]"));
}

void TestRecognition::signedOutPressAsksToSignIn()
{
    MainWindow w;
    QPushButton *aiBtn = widget<QPushButton>(w, "aiBtn");
    QString title;
    QString text;
    // Starts as true so that the check below fails if the handler never runs.
    bool loginShownWhileOpen = true;
    // Set up before the click, because click() does not return while the notice is open. The
    // handler writes to locals by reference, which are still alive then.
    onNextMessageBox(&w, [&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        loginShownWhileOpen = widget<QFrame>(w, "loginPanel")->isVisible();
        box->accept();
    });
    aiBtn->click(); // returns once the notice is closed

    QCOMPARE(title, QStringLiteral("温馨提示"));
    QCOMPARE(text, QStringLiteral("<p style='color:#000000;font-size:14px;padding:20px 0 5px 5px'>"
                                  "您还未登录，请先登录系统 </p>"));
    QVERIFY(!loginShownWhileOpen); // the sign-in panel comes after the notice
    QVERIFY(widget<QFrame>(w, "loginPanel")->isVisible());
    QVERIFY(!widget<QFrame>(w, "mathPanel")->isVisible());
    QVERIFY(aiBtn->isEnabled());
    // "[Markdown]" is ten characters long; finding it shows that the box was not switched to
    // "Loading...".
    QCOMPARE(widget<QPlainTextEdit>(w, "editMarkdown")->toPlainText().left(10), QStringLiteral("[Markdown]"));
    // Gives a stray request time to arrive before its absence is checked.
    QTest::qWait(300);
    QVERIFY(peer.requests().isEmpty());
}

// QTEST_MAIN creates the application object that widgets need. The .moc include below is required
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestRecognition)
#include "tst_recognition.moc"
