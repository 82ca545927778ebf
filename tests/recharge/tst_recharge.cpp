/*
 * Drives the main window's recharge panel by clicks while a scripted HTTPS peer plays the service,
 * then checks both what the window shows and what the peer received. The peer and the application
 * folder are set up once for all tests; login data and recorded requests are cleared before each
 * run. Apart from the signed-out case, a test signs in first, then scripts an answer, opens the
 * panel and waits for the reply before it reads the filled panel. Data rows supply the answers,
 * from well-formed price lists to broken ones, and the expected result.
 */
#include "client/appdirectory.h"
#include "client/loginconfig.h"
#include "mainwindow/mainwindow.h"
#include "tests/peer/testdeployment.h"
#include "tests/peer/testpeer.h"
#include "tests/peer/testpictures.h"
#include "tests/support/windowtest.h"

#include <QBuffer>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Compared as a whole string with a button's style sheet, so it must match the window's own text
// character for character.
const char *const kHighlightStyle = "border:0;background-color:#232323;color:#c1c7d9;font-size:14px "
                                    "!important;border-left:4px solid #337ab7;padding-right:4px;";

// A price list of count options: "N次" for fee N*10.
QByteArray priceList(int count, const QString &msg, const QString &fee)
{
    // For count 3 the entries are 1次, 2次 and 3次 with fees 10, 20 and 30, so text and fee both tell
    // which row an entry came from.
    QJsonArray data;
    for (int i = 1; i <= count; ++i)
        data.append(QJsonObject{{QStringLiteral("text"), QStringLiteral("%1次").arg(i)},
                                {QStringLiteral("fee"), i * 10}});
    return json({{QStringLiteral("action"), 2},
                 {QStringLiteral("success"), true},
                 {QStringLiteral("method"), QStringLiteral("get")},
                 {QStringLiteral("data"), data},
                 {QStringLiteral("msg"), msg},
                 {QStringLiteral("fee"), fee}});
}

// What the panel shows: entry texts, tip, fee, and the list and tip geometry.
struct PanelState
{
    QStringList texts;
    QString tip;
    QString fee;
    QRect box;
    QRect tipGeometry;

    // Reads the widgets as they are, without waiting, so it belongs after the answer has been
    // handled.
    static PanelState of(MainWindow &w)
    {
        PanelState state;
        auto *box = widget<QListWidget>(w, "payBox");
        for (int i = 0; i < box->count(); ++i) {
            state.texts.append(box->item(i)->text());
        }
        state.tip = widget<QLabel>(w, "payTip")->text();
        state.fee = widget<QLabel>(w, "payFee")->text();
        state.box = box->geometry();
        state.tipGeometry = widget<QLabel>(w, "payTip")->geometry();
        return state;
    }
};

// What a modal message box showed before it was answered with OK.
struct SeenNotice
{
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool onWindow = false;
    QString payButtonStyle; // btnPay's style while the box is up
};

} // namespace

// The recharge panel through the window against an HTTPS peer: opening it signed out and signed in,
// filling it from the price list, refused and malformed answers, and the payment code overlay.
class TestRecharge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void signedOutPressShowsNoticeThenSignInPanel();
    void priceListFillsThePanel_data();
    void priceListFillsThePanel();
    void answersToThePriceList_data();
    void answersToThePriceList();
    void optionClickShowsThePayCode_data();
    void optionClickShowsThePayCode();
    void payCodeAnswers_data();
    void payCodeAnswers();

private:
    void signIn(MainWindow &w);
    void openPanelWith(MainWindow &w, const QByteArray &answer, int status = 200);
    void answerNextMessageBox(MainWindow &w, SeenNotice *seen);
    void clickEntry(MainWindow &w, int row);

    QTemporaryDir appDir;
    TestPeer peer;
};

// Points the application at a folder prepared for the peer. This has to come before the first
// window is built, so that the client in it works against the peer.
void TestRecharge::initTestCase()
{
    QVERIFY(appDir.isValid());
    QVERIFY(TestDeployment::servePeerTo(appDir.path(), peer));
    AppDirectory::setPathForTests(appDir.path());
}

// Qt Test calls this before each test function and each data row, so no row sees login data or
// requests left by the one before.
void TestRecharge::init()
{
    QFile::remove(LoginConfig::filePath());
    peer.clearRequests();
}

// Signs in with a scripted answer whose id u-7, token tk-7 and mail address come back later as
// request headers to be checked.
void TestRecharge::signIn(MainWindow &w)
{
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200,
                        R"({"action":1,"success":true,"user_name":"Alice","user_id":"u-7","token":"tk-7",)"
                        R"("user_email":"a@example.test","auto":false})"));
    widget<QLineEdit>(w, "userId")->setText(QStringLiteral("alice"));
    widget<QLineEdit>(w, "userPwd")->setText(QStringLiteral("secret1"));
    widget<QPushButton>(w, "pushButton_Login")->click();
    QTRY_VERIFY(serviceClientOf(w).isSignedIn());
    // Waits for calls still open after the sign-in, then empties the record, so that a test's own
    // first request is number 1.
    QTRY_COMPARE(serviceClientOf(w).openCalls(ServiceClient::Channel::Api), 0);
    peer.clearRequests();
}

// Presses btnPay with the answer scripted and waits until the answer has been handled.
void TestRecharge::openPanelWith(MainWindow &w, const QByteArray &answer, int status)
{
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), status, answer));
    // Counts from what is already recorded, so a second press after one request waits for the
    // second.
    const int before = peer.requests().size();
    widget<QPushButton>(w, "btnPay")->click();
    QVERIFY(peer.waitForRequests(before + 1));
    // The request's arrival at the peer does not mean that the reply was read; no open call left
    // does.
    QTRY_COMPARE(serviceClientOf(w).openCalls(ServiceClient::Channel::Api), 0);
}

// Arms a handler for the next message box and must be called before the click that raises it,
// since a modal box keeps that click from returning. The handler notes everything while the box is
// still up, then presses OK, which lets the click return. Both w and seen are used from inside it
// and must outlive the box.
void TestRecharge::answerNextMessageBox(MainWindow &w, SeenNotice *seen)
{
    onNextMessageBox(this, [seen, &w](QMessageBox *box) {
        seen->shown = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->buttons = box->standardButtons();
        seen->icon = box->icon();
        seen->onWindow = box->parentWidget() == &w;
        seen->payButtonStyle = widget<QPushButton>(w, "btnPay")->styleSheet();
        box->button(QMessageBox::Ok)->click();
    });
}

// The list is scrolled first because a click goes to a point of the viewport, and an entry out of
// view has its centre outside it. A row beyond the list gives a null item and stops here.
void TestRecharge::clickEntry(MainWindow &w, int row)
{
    auto *box = widget<QListWidget>(w, "payBox");
    QListWidgetItem *item = box->item(row);
    QVERIFY(item);
    box->scrollToItem(item);
    QTest::mouseClick(box->viewport(), Qt::LeftButton, Qt::NoModifier, box->visualItemRect(item).center());
}

void TestRecharge::signedOutPressShowsNoticeThenSignInPanel()
{
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200, priceList(3, "m", "f")));
    MainWindow w;
    SeenNotice seen;
    answerNextMessageBox(w, &seen);
    widget<QPushButton>(w, "btnPay")->click();

    QVERIFY(seen.shown);
    QCOMPARE(seen.title, QStringLiteral("温馨提示"));
    QCOMPARE(seen.text, QStringLiteral("<p style='color:#000000;font-size:14px;padding:20px 0 5px "
                                       "5px'>您还未登录，请先登录系统 </p>"));
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(seen.icon, QMessageBox::Information);
    QVERIFY(seen.onWindow);
    QCOMPARE(seen.payButtonStyle, QLatin1String(kHighlightStyle)); // highlighted before the notice

    // Once the box is closed: the sign-in panel, highlighted, and no request at all.
    QVERIFY(widget<QFrame>(w, "loginPanel")->isVisible());
    QVERIFY(!widget<QFrame>(w, "payPanel")->isVisible());
    QVERIFY(!widget<QFrame>(w, "mathPanel")->isVisible());
    QCOMPARE(widget<QPushButton>(w, "btnLogin")->styleSheet(), QLatin1String(kHighlightStyle));
    QVERIFY(widget<QPushButton>(w, "btnPay")->styleSheet() != QLatin1String(kHighlightStyle));
    QCOMPARE(serviceClientOf(w).openCalls(ServiceClient::Channel::Api), 0);
    // Gives a late request time to reach the record before it is found empty.
    QTest::qWait(200);
    QVERIFY(peer.requests().isEmpty());
}

void TestRecharge::priceListFillsThePanel_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("boxHeight");
    QTest::addColumn<int>("tipY");

    // The step lies between four and five entries: the list grows from 130 to 230 pixels and the
    // tip moves down from 150 to 260.
    QTest::newRow("4 options: one row") << 4 << 130 << 150;
    QTest::newRow("5 options: tall list") << 5 << 230 << 260;
}

void TestRecharge::priceListFillsThePanel()
{
    QFETCH(int, count);
    QFETCH(int, boxHeight);
    QFETCH(int, tipY);

    MainWindow w;
    signIn(w);
    const QString tip = QStringLiteral("<b>扫码</b> & <a href='x'>pay</a>");
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200,
                        priceList(count, tip, QStringLiteral("<i>余额</i>"))));
    auto *box = widget<QListWidget>(w, "payBox");
    // The test runs no event loop between this click and the geometry checks, so the reply cannot
    // have filled the panel yet.
    widget<QPushButton>(w, "btnPay")->click();

    // At once: the panel, its opening geometry and the highlight; the request is under way.
    QVERIFY(widget<QFrame>(w, "payPanel")->isVisible());
    QVERIFY(!widget<QFrame>(w, "loginPanel")->isVisible());
    QVERIFY(!widget<QFrame>(w, "mathPanel")->isVisible());
    QCOMPARE(widget<QFrame>(w, "payPanel")->geometry(), QRect(150, 90, 600, 600));
    QCOMPARE(box->geometry(), QRect(5, 40, 610, 110));
    QCOMPARE(widget<QLabel>(w, "payTip")->geometry(), QRect(5, 110, 600, 100));
    QCOMPARE(widget<QPushButton>(w, "btnPay")->styleSheet(), QLatin1String(kHighlightStyle));

    QVERIFY(peer.waitForRequests(1));
    const TestPeer::Request request = peer.requests().first();
    QCOMPARE(request.path, QStringLiteral("/mathocr/api"));
    QCOMPARE(request.header("action"), QByteArray("2"));
    QCOMPARE(request.header("token"), QByteArray("tk-7"));
    QCOMPARE(request.header("userid"), QByteArray("u-7"));
    QCOMPARE(request.header("email"), QByteArray("a@example.test"));
    const QJsonObject body = request.json();
    // keys() is sorted, so this equality also rules out a further key.
    QCOMPARE(body.keys(), (QStringList{"method", "time"}));
    QCOMPARE(body.value(QLatin1String("method")).toString(), QStringLiteral("get"));
    QVERIFY(body.value(QLatin1String("time")).isDouble());
    // The time is sent in seconds since the epoch; a minute of leeway covers a slow run.
    QVERIFY(qAbs(body.value(QLatin1String("time")).toDouble() - double(QDateTime::currentSecsSinceEpoch())) <
            60);

    QTRY_COMPARE(box->count(), count);
    // Icons have no equality of their own, so both are drawn at 30 by 30 and compared as images.
    const QImage icon = QIcon(QStringLiteral(":/LumoMathQss/res/image/ex_pay.png")).pixmap(30, 30).toImage();
    for (int i = 0; i < count; ++i) {
        const QListWidgetItem *item = box->item(i);
        QCOMPARE(item->text(), QStringLiteral("%1次").arg(i + 1));
        // Role 256 is Qt::UserRole; it holds the fee as text, so entry 3 carries "30".
        QCOMPARE(item->data(256), QVariant(QString::number((i + 1) * 10)));
        QCOMPARE(item->sizeHint(), QSize(120, 80));
        QCOMPARE(item->foreground().color(), QColor(QStringLiteral("#f5a623")));
        QCOMPARE(item->icon().pixmap(30, 30).toImage(), icon);
    }
    QCOMPARE(box->viewMode(), QListView::IconMode);
    QCOMPARE(box->iconSize(), QSize(30, 30));
    QCOMPARE(box->spacing(), 22);
    QCOMPARE(box->resizeMode(), QListView::Adjust);
    QCOMPARE(box->movement(), QListView::Static);
    QCOMPARE(box->geometry(), QRect(5, 40, 610, boxHeight));

    // The service's texts stand as they are, never as markup.
    QLabel *tipLabel = widget<QLabel>(w, "payTip");
    QLabel *feeLabel = widget<QLabel>(w, "payFee");
    QCOMPARE(tipLabel->text(), tip);
    QCOMPARE(tipLabel->textFormat(), Qt::PlainText);
    QCOMPARE(tipLabel->geometry(), QRect(30, tipY, 600, 100));
    QCOMPARE(feeLabel->text(), QStringLiteral("<i>余额</i>"));
    QCOMPARE(feeLabel->textFormat(), Qt::PlainText);
    QCOMPARE(feeLabel->geometry(), QRect(30, 10, 600, 40));
}

// Each row is the second answer to a panel that already shows five entries, tip T0 and credit F0.
// The expected values therefore tell what the answer replaced: five texts with T0 and F0 mean that
// it was ignored.
void TestRecharge::answersToThePriceList_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("texts"); // entry texts after the answer
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QString>("fee");
    QTest::addColumn<bool>("refilled"); // the geometry of a filled panel, else that of the press

    const QStringList kept{"1次", "2次", "3次", "4次", "5次"}; // the five shown before
    // The return type is written out because a deduced one would drop the reference and try to
    // copy the row.
    const auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
    row("refused") << 200 << QByteArray(R"({"action":2,"success":false,"method":"get","msg":"no","data":[]})")
                   << kept << "T0"
                   << "F0" << false;
    // The text "true" does not count as success; it has to be the JSON value.
    row("success as text") << 200
                           << QByteArray(
                                  R"({"action":2,"success":"true","method":"get","msg":"m","data":[]})")
                           << kept << "T0"
                           << "F0" << false;
    row("method post") << 200
                       << QByteArray(R"({"action":2,"success":true,"method":"post","msg":"m","data":[]})")
                       << kept << "T0"
                       << "F0" << false;
    // A missing, null or numeric method is treated like a wrong one: the answer is no price list.
    row("method missing") << 200 << QByteArray(R"({"action":2,"success":true,"msg":"m","data":[]})") << kept
                          << "T0"
                          << "F0" << false;
    row("method null") << 200 << QByteArray(R"({"action":2,"success":true,"method":null,"data":[]})") << kept
                       << "T0"
                       << "F0" << false;
    row("method as number") << 200 << QByteArray(R"({"action":2,"success":true,"method":1,"data":[]})")
                            << kept << "T0"
                            << "F0" << false;
    // A failed call keeps the list and says so where the tip stands.
    row("not json") << 200 << QByteArray("<html>busy</html>") << kept << QStringLiteral("请求失败") << "F0"
                    << false;
    // The body is a valid list of one entry, so the status alone makes this a failure.
    row("http 500") << 500 << priceList(1, "m", "f") << kept << QStringLiteral("网络错误") << "F0" << false;

    // A price list without "data" only empties the list.
    row("data missing") << 200
                        << QByteArray(R"({"action":2,"success":true,"method":"get","msg":"m","fee":"f"})")
                        << QStringList() << "T0"
                        << "F0" << false;
    // Null counts as no data at all: the entries go, but tip, credit and geometry stay as the
    // press left them. An empty array and the text "x" below also give no entries, yet they fill
    // in the tip and credit.
    row("data null") << 200
                     << QByteArray(
                            R"({"action":2,"success":true,"method":"get","data":null,"msg":"m","fee":"f"})")
                     << QStringList() << "T0"
                     << "F0" << false;

    row("data empty") << 200
                      << QByteArray(
                             R"({"action":2,"success":true,"method":"get","data":[],"msg":"m","fee":"f"})")
                      << QStringList() << "m"
                      << "f" << true;
    row("data no array")
        << 200 << QByteArray(R"({"action":2,"success":true,"method":"get","data":"x","msg":"m","fee":"f"})")
        << QStringList() << "m"
        << "f" << true;
    // A tip that is null and a credit that is a number both read as empty text, and replace T0 and
    // F0.
    row("tip and fee of other types")
        << 200 << QByteArray(R"({"action":2,"success":true,"method":"get","data":[],"msg":null,"fee":12})")
        << QStringList() << ""
        << "" << true;
    // All four elements make an entry: the number 7 and the object without text give empty ones,
    // and the markup stays literal.
    row("odd entries") << 200
                       << QByteArray(R"({"action":2,"success":true,"method":"get","msg":"m","fee":"f",)"
                                     R"("data":[{"text":"a","fee":"30"},7,{"fee":1.5},{"text":"<b>b</b>"}]})")
                       << QStringList{"a", "", "", "<b>b</b>"} << "m"
                       << "f" << true;
}

void TestRecharge::answersToThePriceList()
{
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, texts);
    QFETCH(QString, tip);
    QFETCH(QString, fee);
    QFETCH(bool, refilled);

    MainWindow w;
    signIn(w);
    // The first list makes the panel tall, with the list at 230 and the tip at 260; the second
    // press sets both back to 110 before its answer is handled. So a height of 110 means that the
    // answer filled nothing.
    openPanelWith(w, priceList(5, QStringLiteral("T0"), QStringLiteral("F0")));
    QCOMPARE(PanelState::of(w).texts, (QStringList{"1次", "2次", "3次", "4次", "5次"}));

    openPanelWith(w, answer, status);
    const PanelState panel = PanelState::of(w);
    QCOMPARE(panel.texts, texts);
    QCOMPARE(panel.tip, tip);
    QCOMPARE(panel.fee, fee);
    // One height is enough for the filled case, as no refilled row has more than four entries.
    QCOMPARE(panel.box, refilled ? QRect(5, 40, 610, 130) : QRect(5, 40, 610, 110));
    QCOMPARE(panel.tipGeometry, refilled ? QRect(30, 150, 600, 100) : QRect(5, 110, 600, 100));
    QVERIFY(widget<QFrame>(w, "payPanel")->isVisible());
    QVERIFY(!widget<QFrame>(w, "payCodeImageFrame")->isVisible());
}

void TestRecharge::optionClickShowsThePayCode_data()
{
    QTest::addColumn<QJsonValue>("optionFee");
    QTest::addColumn<int>("sentFee");

    QTest::newRow("fee as number") << QJsonValue(50) << 50;
    // The fee goes out as a number; one given as text is read as 0, and the order is still sent.
    QTest::newRow("fee as text asks for 0") << QJsonValue(QStringLiteral("50")) << 0;
}

void TestRecharge::optionClickShowsThePayCode()
{
    QFETCH(QJsonValue, optionFee);
    QFETCH(int, sentFee);

    MainWindow w;
    signIn(w);
    // The first option's fee of 10 differs from both expected values, so sending the fee of the
    // wrong option would show.
    const QJsonArray data{
        QJsonObject{{QStringLiteral("text"), QStringLiteral("100次")}, {QStringLiteral("fee"), 10}},
        QJsonObject{{QStringLiteral("text"), QStringLiteral("700次")}, {QStringLiteral("fee"), optionFee}}};
    openPanelWith(w, json({{QStringLiteral("action"), 2},
                           {QStringLiteral("success"), true},
                           {QStringLiteral("method"), QStringLiteral("get")},
                           {QStringLiteral("data"), data}}));
    QVERIFY(peer.script(QStringLiteral("/mathocr/pay"), 200, pngOf(200, 200, Qt::darkGreen),
                        {{QStringLiteral("Content-Type"), QStringLiteral("image/png")}}));
    peer.clearRequests();
    clickEntry(w, 1);

    QVERIFY(peer.waitForRequests(1));
    const TestPeer::Request request = peer.requests().first();
    QCOMPARE(request.method, QStringLiteral("POST"));
    QCOMPARE(request.path, QStringLiteral("/mathocr/pay"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json;charset=UTF-8"));
    QCOMPARE(request.header("action"), QByteArray("2"));
    QCOMPARE(request.header("token"), QByteArray("tk-7"));
    QCOMPARE(request.header("userid"), QByteArray("u-7"));
    QCOMPARE(request.header("email"), QByteArray("a@example.test"));
    QVERIFY(!request.body.contains(' ') && !request.body.contains('\n'));
    const QJsonObject body = request.json();
    QCOMPARE(body.keys(), (QStringList{"fee", "method", "time"}));
    QCOMPARE(body.value(QLatin1String("fee")), QJsonValue(sentFee));
    QCOMPARE(body.value(QLatin1String("method")).toString(), QStringLiteral("post"));
    QVERIFY(qAbs(body.value(QLatin1String("time")).toDouble() - double(QDateTime::currentSecsSinceEpoch())) <
            60);

    // The overlay covers the window, the card and the code centred on it.
    auto *overlay = widget<QFrame>(w, "payCodeImageFrame");
    QTRY_VERIFY(overlay->isVisible());
    QLabel *code = widget<QLabel>(w, "payCodeLabel");
    QCOMPARE(overlay->geometry(), QRect(0, 0, 760, 470));
    // The numbers bear out the centring: the code begins 30 pixels right of the card's edge at 275
    // and ends at 465, 30 short of the card's end at 495.
    QCOMPARE(code->geometry(), QRect(305, 155, 160, 160));
    QCOMPARE(widget<QLabel>(w, "payCodeWin")->geometry(), QRect(275, 115, 220, 250));
    QCOMPARE(widget<QPushButton>(w, "payOkBtn")->geometry(), QRect(300, 320, 111, 30));
    QCOMPARE(widget<QPushButton>(w, "payCloseBtn")->geometry(), QRect(421, 320, 51, 30));
    QVERIFY(code->hasScaledContents());
    QCOMPARE(code->pixmap(Qt::ReturnByValue).toImage().pixelColor(100, 100), QColor(Qt::darkGreen));
    // childAt() names the topmost visible child at a point: one inside the code, one outside the
    // card, and one on the window menu button, which lies above the overlay.
    QCOMPARE(w.childAt(320, 200), code); // nothing under the overlay can be reached
    QCOMPARE(w.childAt(200, 200), overlay);
    QCOMPARE(w.childAt(680, 15), widget<QPushButton>(w, "winMenuBtn")); // except the window menu

    // Closing leaves the panel as it is and sends nothing.
    QTest::mouseClick(widget<QPushButton>(w, "payCloseBtn"), Qt::LeftButton);
    QVERIFY(!overlay->isVisible());
    QVERIFY(widget<QFrame>(w, "payPanel")->isVisible());
    QCOMPARE(serviceClientOf(w).openCalls(ServiceClient::Channel::Api), 0);

    // "Payment done" asks for a new price list; one whose credit moved closes it and fills the panel.
    clickEntry(w, 0);
    QTRY_VERIFY(overlay->isVisible());
    // The first list carried no credit; the text "paid" here is the change that lets the overlay
    // close. It is scripted before the press, so the new question already gets it.
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200, priceList(2, "after", "paid")));
    peer.clearRequests();
    QTest::mouseClick(widget<QPushButton>(w, "payOkBtn"), Qt::LeftButton);
    QTRY_VERIFY(!overlay->isVisible());
    QVERIFY(peer.waitForRequests(1));
    QCOMPARE(peer.requests().first().path, QStringLiteral("/mathocr/api"));
    QCOMPARE(peer.requests().first().json().value(QLatin1String("method")).toString(), QStringLiteral("get"));
    QTRY_COMPARE(widget<QLabel>(w, "payFee")->text(), QStringLiteral("paid"));
    QCOMPARE(PanelState::of(w).texts, (QStringList{"1次", "2次"}));
}

// Status and size decide whether the overlay opens; whether the body is a readable picture decides
// only what it shows.
void TestRecharge::payCodeAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("overlay"); // the overlay opens
    QTest::addColumn<bool>("picture"); // with a picture in the code area

    const QByteArray png = pngOf(160, 160, Qt::darkGreen);
    QTest::newRow("refused with 400")
        << 400 << QByteArray(R"({"action":2,"success":false,"msg":"no"})") << false << false;
    // A good picture under status 500 is not shown, so the status is what counts.
    QTest::newRow("server error") << 500 << png << false << false;
    QTest::newRow("no picture") << 200 << QByteArray(R"({"action":2,"success":true})") << true << false;
    QTest::newRow("empty body") << 200 << QByteArray() << true << false;
    // A well-formed PNG of just 160000 pixels; with 20000 to a side it still counts as no picture.
    QTest::newRow("absurd dimensions") << 200 << pngOf(20000, 8, Qt::darkGreen) << true << false;
    // The picture stands intact before 5 MiB of zeros, so the length alone keeps the overlay shut.
    QTest::newRow("body over the limit") << 200 << png + QByteArray(5 * 1024 * 1024, '\0') << false << false;
    QTest::newRow("small picture") << 200 << png << true << true;
}

void TestRecharge::payCodeAnswers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, overlay);
    QFETCH(bool, picture);

    MainWindow w;
    signIn(w);
    openPanelWith(w, priceList(2, "m", "f"));
    QLabel *code = widget<QLabel>(w, "payCodeLabel");
    // An overlay opened without a picture has to drop this one, else the user would see a code
    // from another order.
    code->setPixmap(QPixmap(8, 8)); // left over from an earlier code
    QVERIFY(peer.script(QStringLiteral("/mathocr/pay"), status, body));
    clickEntry(w, 0);
    // The panel's price list was request 1, the click sends request 2.
    QTRY_COMPARE(peer.requests().size(), 2);
    QTRY_COMPARE(serviceClientOf(w).openCalls(ServiceClient::Channel::PayCode), 0);

    QCOMPARE(widget<QFrame>(w, "payCodeImageFrame")->isVisible(), overlay);
    if (overlay)
        QCOMPARE(!code->pixmap(Qt::ReturnByValue).isNull(), picture);
    QVERIFY(widget<QFrame>(w, "payPanel")->isVisible());
    QCOMPARE(PanelState::of(w).texts, (QStringList{"1次", "2次"}));
}

QTEST_MAIN(TestRecharge)
#include "tst_recharge.moc"
