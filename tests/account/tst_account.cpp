/*
 * Drives MainWindow through its own widgets against a local TestPeer that plays the service. The
 * checks look at three sides: the requests the peer received, the state of the window with its
 * service client, and the bytes of the settings file. The tests share one application folder, so
 * init() removes the settings file before each of them. Where a stored sign-in is in play, the
 * answer is scripted before the window is built, because the window sends that sign-in on its own.
 * Tokens that must not stay readable in the file contain tok-SECRET, which cleanup() looks for.
 */
#include "client/appdirectory.h"
#include "client/keychaintokensealer.h"
#include "client/loginconfig.h"
#include "client/protectedtoken.h"
#include "mainwindow/mainwindow.h"
#include "tests/peer/testdeployment.h"
#include "tests/peer/testpeer.h"
#include "tests/peer/testpictures.h"
#include "tests/support/windowtest.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFile>
#include <QFrame>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Builds a successful reply; in these tests action 1 is the sign-in from the form and 5 the
// automatic one. An undefined keep or a null avatar leaves its key out altogether, which differs
// from a key with an empty or wrongly typed value. The name holds markup, so a label that rendered
// it would be noticed.
QByteArray signInReply(int action, const QString &token, const QJsonValue &keep, const QString &avatar)
{
    QJsonObject reply{{QStringLiteral("action"), action},
                      {QStringLiteral("success"), true},
                      {QStringLiteral("user_name"), QStringLiteral("Alice <b>Zhang</b>")},
                      {QStringLiteral("user_id"), QStringLiteral("u-17")},
                      {QStringLiteral("token"), token},
                      {QStringLiteral("user_email"), QStringLiteral("alice@example.test")}};
    if (!keep.isUndefined())
        reply.insert(QStringLiteral("auto"), keep);
    if (!avatar.isNull())
        reply.insert(QStringLiteral("img_path"), avatar);
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

} // namespace

// The account through the window: form checks, the signed sign-in, the stored and sealed sign-in,
// the automatic sign-in at the next start, sign-out, the avatar and the registration page.
class TestAccount : public QObject
{
    Q_OBJECT

public slots:
    // QDesktopServices calls this by its name, so it must stay a slot that takes one QUrl. As a
    // public slot it is also not run as a test, which QtTest does with the private ones.
    void openUrl(const QUrl &url) { openedUrls.append(url); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formChecks_data();
    void formChecks();
    void signInStaysSignedInAcrossRestartUntilSignOut();
    void signOutWithoutTheServiceSignsOutHere_data();
    void signOutWithoutTheServiceSignsOutHere();
    void lateSignOutAnswerLeavesANewSignInAlone();
    void refusedSignInChangesNothing();
    void signInWithoutAutoClearsTheStoredSignIn_data();
    void signInWithoutAutoClearsTheStoredSignIn();
    void automaticSignInFromTheSettingsFile_data();
    void automaticSignInFromTheSettingsFile();
    void plainStoredTokenIsRewrittenSealed();
    void avatar_data();
    void avatar();
    void registrationPageGoesToTheOpener_data();
    void registrationPageGoesToTheOpener();

private:
    QByteArray configText() const;
    void writeConfig(const QByteArray &text);
    void signInThroughTheForm(MainWindow &w, bool keepSignedIn);
    void expectSent(MainWindow &w, const QByteArray &action);

    QTemporaryDir appDir;
    TestPeer peer;
    QList<QUrl> openedUrls;
};

// The folder is redirected before any window or LoginConfig exists, because deployment.ini and
// config.ini are looked up there.
void TestAccount::initTestCase()
{
    QVERIFY(appDir.isValid());
    QVERIFY(TestDeployment::servePeerTo(appDir.path(), peer));
    AppDirectory::setPathForTests(appDir.path());
    QVERIFY(peer.script(QStringLiteral("/avatar.png"), 200, pngOf(40, 40, Qt::red)));
    // Keeps https pages from opening in a real browser while the tests run. The registration test
    // takes this handler off and puts it back at its end.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
}

// Without a settings file a window starts signed out, and with an empty list first() and size()
// speak of the current test's requests. Clearing the requests leaves the scripted answers in
// place, so the avatar set up in initTestCase() is still served.
void TestAccount::init()
{
    QFile::remove(LoginConfig::filePath());
    peer.clearRequests();
}

// QtTest calls this after each data row as well. Two tests write a plain tok-SECRET token into the
// file themselves, so they pass here only once the window has sealed or cleared it.
void TestAccount::cleanup()
{
    QVERIFY(!configText().contains("tok-SECRET")); // never in the clear, whatever happened
}

// A missing or unreadable file gives an empty array, so a caller cannot tell it from an empty
// file.
QByteArray TestAccount::configText() const
{
    QFile file(LoginConfig::filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole file; the text is on disk when the function returns, because the QFile closes
// at its end. A failed QVERIFY here leaves only this helper, so the calling test is marked as
// failed but runs on.
void TestAccount::writeConfig(const QByteArray &text)
{
    QFile file(LoginConfig::filePath());
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
}

// Only starts the sign-in: the answer arrives through the event loop, so callers wait with a QTRY
// macro before they look at the result. The password has seven characters and so passes the form's
// check for at least six.
void TestAccount::signInThroughTheForm(MainWindow &w, bool keepSignedIn)
{
    widget<QPushButton>(w, "btnLogin")->click();
    widget<QLineEdit>(w, "userId")->setText(QStringLiteral("alice"));
    widget<QLineEdit>(w, "userPwd")->setText(QStringLiteral("secret1"));
    widget<QCheckBox>(w, "checkBoxAtuoLogin")->setChecked(keepSignedIn);
    widget<QPushButton>(w, "pushButton_Login")->click();
}

// Checks that exactly one service call is open and that it reaches the peer with the action;
// with an empty action, that none was sent.
void TestAccount::expectSent(MainWindow &w, const QByteArray &action)
{
    // Call this before anything runs the event loop after the click or the window's construction.
    // A call that was sent cannot have finished by then and is still counted as open.
    QCOMPARE(serviceClientOf(w).openCalls(ServiceClient::Channel::Api), action.isEmpty() ? 0 : 1);
    if (action.isEmpty())
        return;
    QVERIFY(peer.waitForRequests(1));
    QCOMPARE(peer.requests().first().header("action"), action);
}

void TestAccount::formChecks_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message"); // empty: the request goes out

    QTest::newRow("account of spaces") << "   "
                                       << "secret1" << QStringLiteral("账号不能为空");
    QTest::newRow("no password") << "alice"
                                 << "" << QStringLiteral("密码不能为空");
    // Four spaces must give the message for an empty password, not the one for a short password.
    QTest::newRow("password of spaces") << "alice"
                                        << "    " << QStringLiteral("密码不能为空");
    // Nine characters as typed but five without the outer spaces, so the row passes only if the
    // password is trimmed before it is measured.
    QTest::newRow("five characters between spaces")
        << "alice"
        << "  abcde  " << QStringLiteral("至少需要六位以上的密码 ");
    QTest::newRow("exactly six") << "alice"
                                 << "abcdef" << QString();
}

void TestAccount::formChecks()
{
    QFETCH(QString, userId);
    QFETCH(QString, password);
    QFETCH(QString, message);

    // Only the last row sends a request; this gives it an answer that carries neither a success
    // nor an account.
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200, R"({"action":0})"));
    MainWindow w;
    QLabel *label = widget<QLabel>(w, "labelLoginMessage");
    // With some text in the label beforehand, the row that expects no message shows that the click
    // clears the old one.
    label->setText(QStringLiteral("old"));
    widget<QLineEdit>(w, "userId")->setText(userId);
    widget<QLineEdit>(w, "userPwd")->setText(password);
    widget<QPushButton>(w, "pushButton_Login")->click();
    QCOMPARE(label->text(), message);
    expectSent(w, message.isEmpty() ? QByteArray("1") : QByteArray());
}

// Follows one stored sign-in through its life: signed in from the form with the box ticked, picked
// up by a second window, then signed out. The first window has a block of its own, so it is
// destroyed before the file is examined and the second one starts.
void TestAccount::signInStaysSignedInAcrossRestartUntilSignOut()
{
    const QString avatarUrl = peer.baseUrl() + QStringLiteral("avatar.png");
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200,
                        signInReply(1, QStringLiteral("tok-SECRET-1"), true, avatarUrl)));
    {
        MainWindow w;
        QVERIFY(!widget<QCheckBox>(w, "checkBoxAtuoLogin")->isChecked());
        signInThroughTheForm(w, true);
        QTRY_VERIFY(serviceClientOf(w).isSignedIn());
        // The form sends auto as the text "1", while the automatic sign-in further down sends the
        // number 1. For a number toString() would return an empty string and the comparison would
        // fail.
        QCOMPARE(peer.requests().first().json().value(QLatin1String("auto")).toString(), QStringLiteral("1"));
        // The list holds the user name, user id, token and e-mail, in this order.
        QCOMPARE(accountOf(serviceClientOf(w)),
                 (QStringList{"Alice <b>Zhang</b>", "u-17", "tok-SECRET-1", "alice@example.test"}));
        QLabel *name = widget<QLabel>(w, "labelUserName");
        QCOMPARE(name->text(), QStringLiteral("Alice <b>Zhang</b>"));
        QCOMPARE(name->textFormat(), Qt::PlainText); // a name is shown as typed, never as markup
        QVERIFY(widget<QLineEdit>(w, "userId")->text().isEmpty());
        QVERIFY(widget<QLineEdit>(w, "userPwd")->text().isEmpty());
        QVERIFY(!widget<QPushButton>(w, "btnLogin")->isVisible());
        QVERIFY(widget<QPushButton>(w, "btnExit")->isVisible());
        QVERIFY(widget<QFrame>(w, "mathPanel")->isVisible());
        QVERIFY(!widget<QFrame>(w, "loginPanel")->isVisible());

        QLabel *avatar = widget<QLabel>(w, "labelHeadeImg");
        // The picture comes with a call of its own that starts after the sign-in, so it needs a
        // separate wait.
        QTRY_VERIFY(!avatar->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(avatar->pixmap(Qt::ReturnByValue).toImage().pixelColor(5, 5), QColor(Qt::red));
        // The radius of 34 is half the side of 68, which rounds the label to a circle. The picture
        // grows around a fixed centre: 36 + 34 = 70 and 56 + 34 = 90, the same point as 45 + 25
        // and 65 + 25 for the signed-out size checked below.
        QCOMPARE(avatar->geometry(), QRect(36, 56, 68, 68));
        QCOMPARE(avatar->styleSheet(), QStringLiteral("background-color:#131313;border-radius: 34px;"));
        QVERIFY(avatar->hasScaledContents());
        QCOMPARE(peer.requests().last().path, QStringLiteral("/avatar.png"));
        QVERIFY(!peer.requests().last().hasHeader("token")); // the avatar carries no account headers
    }

    // Stored sealed, with the keys in their order.
    const QList<QByteArray> lines = configText().split('\n');
    QCOMPARE(lines.value(1), QByteArray("u=u-17"));
    QVERIFY(lines.value(2).startsWith("t=" + QByteArray(ProtectedToken::marker.data())));
    QCOMPARE(lines.value(3), QByteArray("e=alice@example.test"));
    QCOMPARE(lines.value(4), QByteArray("a=yes"));
    KeychainTokenSealer fresh; // fetches the key from the secret store again
    QCOMPARE(LoginConfig(SigningSettings(), fresh).readAutoLogin().value(QLatin1String("token")).toString(),
             QStringLiteral("tok-SECRET-1"));

    // The next start signs in by itself with the stored account.
    peer.clearRequests();
    // This reply brings a different token from the stored one, so the header of the later sign-out
    // shows which of the two the session uses.
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200,
                        signInReply(5, QStringLiteral("tok-SECRET-2"), true, QString())));
    MainWindow w;
    QVERIFY(peer.waitForRequests(1));
    const TestPeer::Request autoSignIn = peer.requests().first();
    QCOMPARE(autoSignIn.header("action"), QByteArray("5"));
    // Comparing the whole object also catches a key that should not be sent.
    QCOMPARE(autoSignIn.json(),
             (QJsonObject{{QStringLiteral("user_id"), QStringLiteral("u-17")},
                          {QStringLiteral("token"), QStringLiteral("tok-SECRET-1")},
                          {QStringLiteral("auto"), 1},
                          {QStringLiteral("email"), QStringLiteral("alice@example.test")}}));
    QTRY_VERIFY(serviceClientOf(w).isSignedIn());
    QCOMPARE(widget<QLabel>(w, "labelUserName")->text(), QStringLiteral("Alice <b>Zhang</b>"));
    QVERIFY(!widget<QCheckBox>(w, "checkBoxAtuoLogin")->isChecked());

    // A refused sign-out still signs the window out and forgets the stored sign-in.
    peer.clearRequests();
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200, R"({"action":4,"success":false,"msg":"no"})"));
    widget<QPushButton>(w, "btnExit")->click();
    QTRY_VERIFY(!serviceClientOf(w).isSignedIn());
    QVERIFY(peer.waitForRequests(1));
    const TestPeer::Request signOut = peer.requests().first();
    QCOMPARE(signOut.header("action"), QByteArray("4"));
    // The session is emptied at the click, yet the request still names the account, so the headers
    // have to be filled in before the account is dropped.
    QCOMPARE(signOut.header("token"), QByteArray("tok-SECRET-2"));
    QCOMPARE(signOut.header("userid"), QByteArray("u-17"));
    QCOMPARE(signOut.json(), (QJsonObject{{QStringLiteral("user_id"), QStringLiteral("u-17")}}));
    QCOMPARE(accountOf(serviceClientOf(w)), (QStringList{"", "", "", ""}));
    QCOMPARE(widget<QLabel>(w, "labelUserName")->text(), QString());
    QVERIFY(widget<QPushButton>(w, "btnLogin")->isVisible());
    QVERIFY(!widget<QPushButton>(w, "btnExit")->isVisible());
    QVERIFY(widget<QFrame>(w, "loginPanel")->isVisible());
    QLabel *avatar = widget<QLabel>(w, "labelHeadeImg");
    QCOMPARE(avatar->geometry(), QRect(45, 65, 50, 50));
    QVERIFY(!avatar->pixmap(Qt::ReturnByValue).isNull());
    // Signing out empties the values but keeps the file and its four keys.
    QCOMPARE(configText(), QByteArray("[General]\nu=\nt=\ne=\na=no\n"));
}

void TestAccount::signOutWithoutTheServiceSignsOutHere_data()
{
    QTest::addColumn<int>("status"); // -1: the service is gone; 0: it never answers
    QTest::newRow("service gone") << -1;
    QTest::newRow("service stalls past the time-out") << 0;
    QTest::newRow("HTTP 500") << 500;
    // Each row that answers sends the same HTML page; with status 200 the transfer succeeds and
    // the failure has to come from reading the body.
    QTest::newRow("not JSON") << 200;
}

// Signed in and kept signed in, then the service fails: signing out still signs out on this computer
// at once and forgets the stored sign-in; the service is asked once, and the panel says it was not told.
void TestAccount::signOutWithoutTheServiceSignsOutHere()
{
    QFETCH(int, status);
    const QString certDir = appDir.filePath(QStringLiteral("certs"));
    // A separate peer, since one row destroys it while the shared one has to live on for the other
    // tests.
    auto service = std::make_unique<TestPeer>();
    QVERIFY(service->start(certDir + QStringLiteral("/server.pem"), certDir + QStringLiteral("/server.key")));
    QVERIFY(TestDeployment::write(appDir.path(), service->baseUrl(), QStringLiteral("certs/ca.pem")));
    QFile ini(appDir.filePath(QStringLiteral("deployment.ini")));
    QVERIFY(ini.open(QIODevice::Append));
    // One second lets the stalled call end well within the 8000 ms allowed below. The line is
    // added once write() has made the file and before the window is built.
    ini.write("requestTimeoutSeconds=1\n");
    ini.close();
    writeConfig("[General]\nu=u-17\nt=tok-SECRET-old\ne=alice@example.test\na=yes\n");
    QVERIFY(service->script(QStringLiteral("/mathocr/api"), 200,
                            signInReply(5, QStringLiteral("tok-SECRET-4"), true, QString())));
    auto w = std::make_unique<MainWindow>();
    // The window already has its service, so the file can point back to the shared peer. Doing it
    // before the checks means that a failure among them does not leave later tests with a service
    // that is gone.
    QVERIFY(TestDeployment::write(appDir.path(), peer.baseUrl(), QStringLiteral("certs/ca.pem")));
    QTRY_VERIFY(serviceClientOf(*w).isSignedIn());
    QVERIFY(configText().contains("a=yes"));

    service->clearRequests();
    if (status < 0)
        service.reset();
    else
        QVERIFY(service->script(QStringLiteral("/mathocr/api"), status, "<html>down</html>"));
    widget<QPushButton>(*w, "btnExit")->click();
    // At once, without waiting for the service.
    QVERIFY(!serviceClientOf(*w).isSignedIn());
    QCOMPARE(accountOf(serviceClientOf(*w)), (QStringList{"", "", "", ""}));
    QCOMPARE(configText(), QByteArray("[General]\nu=\nt=\ne=\na=no\n"));
    QVERIFY(widget<QPushButton>(*w, "btnLogin")->isVisible());
    QVERIFY(!widget<QPushButton>(*w, "btnExit")->isVisible());
    QVERIFY(widget<QFrame>(*w, "loginPanel")->isVisible());

    QLabel *label = widget<QLabel>(*w, "labelLoginMessage");
    // The message appears only when the call has failed, which takes the whole time-out if the
    // service stalls; hence a longer limit than the macro's usual five seconds.
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("已在本机退出，未能通知服务"), 8000);
    // Null in the row where the service is gone, as its list of requests went with it.
    if (service) {
        QCOMPARE(service->requests().size(), 1); // asked once, not again
        QCOMPARE(service->requests().first().header("action"), QByteArray("4"));
        QCOMPARE(service->requests().first().header("token"), QByteArray("tok-SECRET-4"));
    }
    // Checked again because the failed call has now been handled, and that must not bring the
    // account back.
    QVERIFY(!serviceClientOf(*w).isSignedIn());
    w.reset();

    // The next start stays signed out.
    MainWindow next;
    // An automatic sign-in would be sent while the window is built and would already count as open
    // here.
    QCOMPARE(serviceClientOf(next).openCalls(ServiceClient::Channel::Api), 0);
    QVERIFY(!serviceClientOf(next).isSignedIn());
}

// The sign-out is done at the click; its answer, arriving after the user has signed in again, must
// not sign the new sign-in out.
void TestAccount::lateSignOutAnswerLeavesANewSignInAlone()
{
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200,
                        signInReply(1, QStringLiteral("tok-SECRET-5"), true, QString())));
    MainWindow w;
    signInThroughTheForm(w, true);
    QTRY_VERIFY(serviceClientOf(w).isSignedIn());

    // The 2000 delays this answer so that the second sign-in can finish first; a much shorter
    // delay would let the sign-out close before the check for one open call.
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200, R"({"action":4,"success":true})", {}, 2000));
    peer.clearRequests();
    widget<QPushButton>(w, "btnExit")->click();
    QVERIFY(!serviceClientOf(w).isSignedIn());
    // The sign-out must have reached the peer before the next script() call, because both answers
    // belong to the same path and it would otherwise receive the sign-in reply.
    QVERIFY(peer.waitForRequests(1)); // its answer is now held back

    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200,
                        signInReply(1, QStringLiteral("tok-SECRET-6"), true, QString())));
    signInThroughTheForm(w, true);
    QTRY_VERIFY(serviceClientOf(w).isSignedIn());
    QCOMPARE(serviceClientOf(w).openCalls(ServiceClient::Channel::Api), 1); // the sign-out, still unanswered
    QTRY_COMPARE_WITH_TIMEOUT(serviceClientOf(w).openCalls(ServiceClient::Channel::Api), 0, 8000);
    // Lets work that was queued when the last call closed run before the session is examined.
    QTest::qWait(50);
    QVERIFY(serviceClientOf(w).isSignedIn());
    QCOMPARE(serviceClientOf(w).session().token, QStringLiteral("tok-SECRET-6"));
    QVERIFY(configText().contains("a=yes"));
    QVERIFY(widget<QPushButton>(w, "btnExit")->isVisible());
}

// The refusal carries a token as well, which must end up neither in the session nor in the file.
// The stored a=no keeps the window from signing in by itself, so the form's request is the only
// one.
void TestAccount::refusedSignInChangesNothing()
{
    const QByteArray stored = "[General]\nu=someone\nt=\ne=\na=no\n";
    writeConfig(stored);
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200,
                        R"({"action":1,"success":false,"msg":"<i>密码错误</i>","token":"tok-SECRET-x"})"));
    MainWindow w;
    signInThroughTheForm(w, true);
    QLabel *label = widget<QLabel>(w, "labelLoginMessage");
    // The message contains markup and must be shown character by character, like the user name.
    QTRY_COMPARE(label->text(), QStringLiteral("<i>密码错误</i>"));
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY(!serviceClientOf(w).isSignedIn());
    QCOMPARE(accountOf(serviceClientOf(w)), (QStringList{"", "", "", ""}));
    // Unlike a successful sign-in, which empties both fields, a refused one leaves them filled.
    QCOMPARE(widget<QLineEdit>(w, "userId")->text(), QStringLiteral("alice"));
    QCOMPARE(widget<QLineEdit>(w, "userPwd")->text(), QStringLiteral("secret1"));
    QVERIFY(widget<QFrame>(w, "loginPanel")->isVisible());
    QCOMPARE(configText(), stored);
}

void TestAccount::signInWithoutAutoClearsTheStoredSignIn_data()
{
    QTest::addColumn<QJsonValue>("keep");
    QTest::newRow("auto false") << QJsonValue(false);
    // The undefined value makes signInReply() leave the key out.
    QTest::newRow("auto missing") << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("auto as text") << QJsonValue(QStringLiteral("true"));
}

// Has two stages in one window: the stored account is tried and refused, then the form signs in
// with a reply that does not ask to be kept. Only the second stage may touch the file.
void TestAccount::signInWithoutAutoClearsTheStoredSignIn()
{
    QFETCH(QJsonValue, keep);
    writeConfig("[General]\nu=old\nt=plain-old\ne=old@example.test\na=yes\n");
    QVERIFY(
        peer.script(QStringLiteral("/mathocr/api"), 200, R"({"action":5,"success":false,"msg":"expired"})"));
    MainWindow w;
    // Waiting for the message also makes sure that the automatic sign-in is over before the next
    // script() call replaces the answer for its path.
    QTRY_COMPARE(widget<QLabel>(w, "labelLoginMessage")->text(), QStringLiteral("expired"));
    QVERIFY(configText().contains("plain-old")); // a refused automatic sign-in leaves the file alone

    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200,
                        signInReply(1, QStringLiteral("tok-SECRET-3"), keep, QString())));
    signInThroughTheForm(w, false);
    QTRY_VERIFY(serviceClientOf(w).isSignedIn());
    // The old account is cleared too, although it belonged to an earlier sign-in with a=yes.
    QCOMPARE(configText(), QByteArray("[General]\nu=\nt=\ne=\na=no\n"));
    // No "img_path": the avatar stays as it was, and the recognition panel still comes up.
    QCOMPARE(serviceClientOf(w).openCalls(ServiceClient::Channel::Avatar), 0);
    QCOMPARE(widget<QLabel>(w, "labelHeadeImg")->geometry(), QRect(45, 65, 50, 50));
    QVERIFY(widget<QFrame>(w, "mathPanel")->isVisible());
}

void TestAccount::automaticSignInFromTheSettingsFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("signsIn");

    // The complete case, from which the following rows depart in one value each.
    QTest::newRow("yes") << QByteArray("[General]\nu=u-1\nt=plain\ne=e@x.test\na=yes\n") << true;
    // Spaces around the word are ignored but its case is not, as the next row shows.
    QTest::newRow("yes between spaces")
        << QByteArray("[General]\nu=u-1\nt=plain\ne=e@x.test\na=\"  yes \"\n") << true;
    QTest::newRow("Yes") << QByteArray("[General]\nu=u-1\nt=plain\ne=e@x.test\na=Yes\n") << false;
    QTest::newRow("1") << QByteArray("[General]\nu=u-1\nt=plain\ne=e@x.test\na=1\n") << false;
    QTest::newRow("empty e-mail") << QByteArray("[General]\nu=u-1\nt=plain\ne=\na=yes\n") << false;
    QTest::newRow("empty token") << QByteArray("[General]\nu=u-1\nt=\ne=e@x.test\na=yes\n") << false;
    // Carries the marker of a sealed token but cannot be opened here. It has to count as no token,
    // and must not be sent to the service as it stands.
    QTest::newRow("sealed elsewhere")
        << QByteArray("[General]\nu=u-1\nt=sealed1:" + QByteArray(60, 'A') + "\ne=e@x.test\na=yes\n")
        << false;
    // A null array makes the test skip writeConfig(), so the file removed by init() stays missing.
    QTest::newRow("no file") << QByteArray() << false;
    // The length is given because the data starts with zero bytes, where a plain string
    // constructor would stop and leave the file empty.
    QTest::newRow("broken file") << QByteArray("\0\0\xff\xfe[[[=\n", 10) << false;
}

void TestAccount::automaticSignInFromTheSettingsFile()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, signsIn);
    if (!file.isNull())
        writeConfig(file);
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200, R"({"action":0})"));
    MainWindow w;
    // The window sends the automatic sign-in during its construction, so the open call can be
    // counted straight away.
    expectSent(w, signsIn ? QByteArray("5") : QByteArray());
    QVERIFY(!widget<QCheckBox>(w, "checkBoxAtuoLogin")->isChecked());
}

// A token stored in plain text is still accepted and sent unchanged. The successful reply then
// causes the file to be written again, this time sealed; the reply repeats the token, so reading
// it back must give the same text.
void TestAccount::plainStoredTokenIsRewrittenSealed()
{
    writeConfig("[General]\nu=u-17\nt=tok-SECRET-plain\ne=alice@example.test\na=yes\n");
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200,
                        signInReply(5, QStringLiteral("tok-SECRET-plain"), true, QString())));
    MainWindow w;
    QVERIFY(peer.waitForRequests(1));
    QCOMPARE(peer.requests().first().json().value(QLatin1String("token")).toString(),
             QStringLiteral("tok-SECRET-plain"));
    QTRY_VERIFY(serviceClientOf(w).isSignedIn());
    QVERIFY(configText().contains("t=" + QByteArray(ProtectedToken::marker.data())));
    QCOMPARE(LoginConfig().readAutoLogin().value(QLatin1String("token")).toString(),
             QStringLiteral("tok-SECRET-plain"));
}

void TestAccount::avatar_data()
{
    QTest::addColumn<QString>("path");    // on the peer, or a whole URL
    QTest::addColumn<QByteArray>("body"); // served at the path
    QTest::addColumn<bool>("fetched");
    QTest::addColumn<bool>("shown");

    const QByteArray png = pngOf(30, 30, Qt::blue);
    QTest::newRow("https picture") << "pic.png" << png << true << true;
    QTest::newRow("not a picture") << "pic.png" << QByteArray("<html>") << true << false;
    // The 600000 pixels take 2400000 bytes even at four bytes each, less than the 5 MiB used two
    // rows down, so the size of the body is not what refuses this picture.
    QTest::newRow("too many pixels") << "pic.png" << pngOf(6000, 100, Qt::blue) << true << false;
    // An empty body means nothing is scripted for this path, so the peer has no picture to give.
    QTest::newRow("http error") << "missing.png" << QByteArray() << true << false;
    // A valid picture followed by 5242880 zero bytes: a decoder could still show the picture, so
    // only the length of the body can refuse it.
    QTest::newRow("body over the limit")
        << "big.png" << png + QByteArray(5 * 1024 * 1024, '\0') << true << false;
    QTest::newRow("file url") << "file:///etc/hostname" << QByteArray() << false << false;
    QTest::newRow("qrc url") << "qrc:/LumoMathQss/res/image/logo.ico" << QByteArray() << false << false;
    // The address itself contains a valid picture, so it is the scheme that must be refused.
    QTest::newRow("data url") << QString::fromLatin1("data:image/png;base64," + png.toBase64())
                              << QByteArray() << false << false;
    // An empty string is not a null one, so the reply does contain img_path, with empty text.
    QTest::newRow("empty") << "" << QByteArray() << false << false;
}

void TestAccount::avatar()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(bool, fetched);
    QFETCH(bool, shown);

    // A colon marks a whole URL, which is passed on as it is. A name such as pic.png is served by
    // the peer and gets its base URL in front.
    const bool onPeer = !path.contains(QLatin1Char(':')) && !path.isEmpty();
    if (onPeer && !body.isEmpty())
        QVERIFY(peer.script(QLatin1Char('/') + path, 200, body));
    const QString url = onPeer ? peer.baseUrl() + path : path;
    QVERIFY(
        peer.script(QStringLiteral("/mathocr/api"), 200, signInReply(1, QStringLiteral("tk"), false, url)));
    MainWindow w;
    signInThroughTheForm(w, false);
    QTRY_VERIFY(serviceClientOf(w).isSignedIn());
    // Relies on the picture being requested together with the sign-in and still being on its way
    // when the wait above ends.
    QCOMPARE(serviceClientOf(w).openCalls(ServiceClient::Channel::Avatar), fetched ? 1 : 0);
    QTRY_COMPARE(serviceClientOf(w).openCalls(ServiceClient::Channel::Avatar), 0);

    QLabel *avatar = widget<QLabel>(w, "labelHeadeImg");
    // The label of a new window has no pixmap, so null here means that no picture was put in.
    QCOMPARE(!avatar->pixmap(Qt::ReturnByValue).isNull(), shown);
    if (shown)
        QCOMPARE(avatar->pixmap(Qt::ReturnByValue).toImage().pixelColor(5, 5), QColor(Qt::blue));
}

void TestAccount::registrationPageGoesToTheOpener_data()
{
    QTest::addColumn<QString>("opener"); // the xdg-open on the PATH; empty for none
    QTest::addColumn<bool>("addressShown");

    // Inside the script $0 is its own path, so the address it is given lands in a file beside it
    // with .url added. The rows differ in the exit code, which tells the caller whether the page
    // was taken.
    QTest::newRow("a browser takes the page") << "echo \"$1\" >\"$0.url\"; exit 0" << false;
    QTest::newRow("the opener fails, as it does for root") << "echo \"$1\" >\"$0.url\"; exit 3" << true;
    QTest::newRow("no opener at all") << QString() << true;
}

// The page goes to the desktop's opener; when it cannot take it, the address is shown to copy.
void TestAccount::registrationPageGoesToTheOpener()
{
    QFETCH(QString, opener);
    QFETCH(bool, addressShown);

    QTemporaryDir bin;
    const QString script = bin.filePath(QStringLiteral("xdg-open"));
    if (!opener.isEmpty()) {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + opener.toUtf8() + "\n");
        file.close();
        QVERIFY(
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    // The temporary folder becomes the whole PATH, so no opener installed on the computer can be
    // found. The script still runs, because it names /bin/sh in full and uses only echo and exit,
    // which the shell has built in.
    qputenv("PATH", QFile::encodeName(bin.path()));
    // Qt can also take a browser from these variables, which would give the row without an opener
    // a way to open the page.
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
    // While the handler is set, https addresses go to openUrl() and never reach the desktop's
    // opener.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    MainWindow w;
    widget<QPushButton>(w, "pushButton_Register")->click();
    const QString page = QStringLiteral("https://www.example.test/register.html");
    if (!opener.isEmpty()) {
        QTRY_VERIFY(QFile::exists(script + QStringLiteral(".url")));
        QFile url(script + QStringLiteral(".url"));
        QVERIFY(url.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(url.readAll().trimmed()), page);
    }
    if (addressShown) {
        QMessageBox *box = nullptr;
        // The box appears only after the opener has failed, so it is looked up again on each try.
        QTRY_VERIFY((box = w.findChild<QMessageBox *>(QStringLiteral("registerAddressBox"))) != nullptr);
        QTRY_VERIFY(box->isVisible());
        QVERIFY(box->text().contains(page));
        QVERIFY(box->textInteractionFlags() & Qt::TextSelectableByMouse);
        box->close();
    } else {
        QTest::qWait(500); // the opener's exit has come and gone
        QCOMPARE(w.findChild<QMessageBox *>(QStringLiteral("registerAddressBox")), nullptr);
    }
    // The environment and the handler belong to the whole process, so both are put back for the
    // next row.
    qputenv("PATH", path);
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
}

QTEST_MAIN(TestAccount)
#include "tst_account.moc"
