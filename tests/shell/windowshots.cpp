// Walks the main window through every panel state against an HTTPS peer, driving it only as a user
// does (clicks and typing on widgets found by object name), and saves each state as OUT/NN-name.png.
// Two runs are compared picture by picture to show that a change left the window as it was.
// Usage: lumo_window_shots OUT   (under an X server; see tools/with-xvfb)
#include "client/appdirectory.h"
#include "mainwindow/mainwindow.h"
#include "tests/peer/testdeployment.h"
#include "tests/peer/testpeer.h"
#include "tests/peer/testpictures.h"
#include "tests/support/windowtest.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

namespace {

// Time for a page, a picture or a style change to settle before a state is taken.
constexpr int kSettleMs = 1500;
// Upper limit of waitFor(); a condition that turns true earlier ends the wait at once.
constexpr int kAnswerTimeoutMs = 15000;

// Bundles the window, the peer and the numbering of the pictures for walk(). The window and the
// peer are held by reference and must outlive this object; the output path is a copy.
class Walk
{
public:
    Walk(MainWindow &window, TestPeer &peer, const QString &out) : w(window), peer(peer), out(out) {}

    // The counter goes up before the name is built, so the first picture is
    // 01-recognition-start.png. It also goes up when saving fails, which keeps the numbers of
    // later pictures the same in every run.
    bool shoot(const QString &name)
    {
        QTest::qWait(kSettleMs);
        const QString file =
            QDir(out).filePath(QStringLiteral("%1-%2.png").arg(++count, 2, 10, QLatin1Char('0')).arg(name));
        const bool saved = w.grab().save(file);
        QTextStream(stdout) << (saved ? "saved " : "FAILED ") << file << '\n';
        return saved;
    }

    // name must belong to a QPushButton inside the window, since the result of the lookup is used
    // as it is.
    void click(const char *name) { QTest::mouseClick(widget<QPushButton>(w, name), Qt::LeftButton); }

    bool waitFor(const std::function<bool()> &condition)
    {
        return QTest::qWaitFor(condition, kAnswerTimeoutMs);
    }

    // Has to be called before the click that sends the request, or the request could reach the
    // peer ahead of its answer.
    bool scriptApi(const QByteArray &body) { return peer.script(QStringLiteral("/mathocr/api"), 200, body); }

    // setText() replaces what an earlier attempt left in the fields, so this can be repeated
    // without clearing them.
    void signInWith(const QString &user, const QString &password)
    {
        widget<QLineEdit>(w, "userId")->setText(user);
        widget<QLineEdit>(w, "userPwd")->setText(password);
        click("pushButton_Login");
    }

    MainWindow &w;
    TestPeer &peer;
    QString out;
    int count = 0;
};

// Each step starts from the state the previous one left, so the order matters: the account is
// signed in before the recognition and recharge steps and signed out at the end. Results are
// gathered with &=, which always evaluates its right side; a failed step therefore neither stops
// the walk nor skips a picture, and only turns the exit code from 0 to 1.
int walk(Walk &s)
{
    QLabel *message = widget<QLabel>(s.w, "labelLoginMessage");
    bool ok = s.shoot(QStringLiteral("recognition-start"));

    s.click("btnLogin");
    ok &= s.shoot(QStringLiteral("signin-empty"));
    // No answer is scripted for this click, as the walk has not typed anything into the two fields
    // yet.
    s.click("pushButton_Login");
    ok &= s.shoot(QStringLiteral("signin-form-check"));

    ok &= s.scriptApi(json({{QStringLiteral("action"), 1},
                            {QStringLiteral("success"), false},
                            {QStringLiteral("msg"), QStringLiteral("密码错误")}}));
    s.signInWith(QStringLiteral("alice"), QStringLiteral("secret-1"));
    ok &= s.waitFor([message] { return !message->text().isEmpty(); });
    ok &= s.shoot(QStringLiteral("signin-refused"));

    ok &= s.peer.script(QStringLiteral("/mathocr/api"), 500, "oops");
    s.signInWith(QStringLiteral("alice"), QStringLiteral("secret-1"));
    // Waits for this exact text, because a label that is merely not empty could still show the
    // earlier refusal.
    ok &= s.waitFor([message] { return message->text() == QStringLiteral("请求失败"); });
    ok &= s.shoot(QStringLiteral("signin-http-failure"));

    const QString avatar = s.peer.baseUrl() + QStringLiteral("avatar.png");
    // Scripted ahead of the sign-in answer that carries its URL, so the picture is available as
    // soon as the window asks for it. Nothing waits for it explicitly; the settling time in
    // shoot() covers the download.
    ok &= s.peer.script(QStringLiteral("/avatar.png"), 200, pngOf(40, 40, Qt::red));
    ok &= s.scriptApi(json({{QStringLiteral("action"), 1},
                            {QStringLiteral("success"), true},
                            {QStringLiteral("user_name"), QStringLiteral("Alice Zhang")},
                            {QStringLiteral("user_id"), QStringLiteral("u-17")},
                            {QStringLiteral("token"), QStringLiteral("tk-17")},
                            {QStringLiteral("user_email"), QStringLiteral("alice@example.test")},
                            {QStringLiteral("img_path"), avatar}}));
    s.signInWith(QStringLiteral("alice"), QStringLiteral("secret-1"));
    ok &= s.waitFor([&s] { return widget<QPushButton>(s.w, "btnExit")->isVisible(); });
    ok &= s.shoot(QStringLiteral("signed-in-recognition"));

    ok &= s.scriptApi(json({{QStringLiteral("action"), 6},
                            {QStringLiteral("success"), true},
                            {QStringLiteral("text"), QStringLiteral("$a^2+b^2=c^2$")},
                            {QStringLiteral("latex"), QStringLiteral("a^2+b^2=c^2")}}));
    s.click("aiBtn");
    // The enabled button marks the end of the recognition. This relies on the click having
    // disabled it already, since qWaitFor() tests the condition before it waits.
    ok &= s.waitFor([&s] { return widget<QPushButton>(s.w, "aiBtn")->isEnabled(); });
    ok &= s.shoot(QStringLiteral("recognition-result"));

    // Differs from the previous answer in two ways: the formula comes as latex_styled instead of
    // latex, and a confidence of 0.31 is added.
    ok &= s.scriptApi(json({{QStringLiteral("action"), 6},
                            {QStringLiteral("success"), true},
                            {QStringLiteral("text"), QStringLiteral("$\\frac{x_{1}}{2}+y^{3}$")},
                            {QStringLiteral("latex_styled"), QStringLiteral("\\frac{x_{1}}{2}+y^{3}")},
                            {QStringLiteral("confidence"), 0.31}}));
    s.click("aiBtn");
    ok &= s.waitFor([&s] { return widget<QPushButton>(s.w, "aiBtn")->isEnabled(); });
    ok &= s.shoot(QStringLiteral("recognition-doubtful"));

    ok &= s.scriptApi(json({{QStringLiteral("action"), 6},
                            {QStringLiteral("success"), false},
                            {QStringLiteral("msg"), QStringLiteral("余额不足")}}));
    s.click("aiBtn");
    // A refusal must enable the button again too, or this wait runs into its timeout.
    ok &= s.waitFor([&s] { return widget<QPushButton>(s.w, "aiBtn")->isEnabled(); });
    ok &= s.shoot(QStringLiteral("recognition-refused"));

    QJsonArray options;
    // Builds six options with fees 10, 20 and so on up to 60; i = 2 gives the text "20次" and the
    // fee 20.
    for (int i = 1; i <= 6; ++i)
        options.append(QJsonObject{{QStringLiteral("text"), QStringLiteral("%1次").arg(i * 10)},
                                   {QStringLiteral("fee"), i * 10}});
    ok &= s.scriptApi(json({{QStringLiteral("action"), 2},
                            {QStringLiteral("success"), true},
                            {QStringLiteral("method"), QStringLiteral("get")},
                            {QStringLiteral("data"), options},
                            {QStringLiteral("msg"), QStringLiteral("点击价格生成付款码")},
                            {QStringLiteral("fee"), QStringLiteral("余额：20 次")}}));
    s.click("btnPay");
    auto *box = widget<QListWidget>(s.w, "payBox");
    // Six is the number of options sent. The rows must exist before one of them can be clicked
    // below.
    ok &= s.waitFor([box] { return box->count() == 6; });
    ok &= s.shoot(QStringLiteral("recharge-price-list"));

    ok &= s.peer.script(QStringLiteral("/mathocr/pay"), 200, pngOf(100, 100, Qt::darkGreen));
    // visualItemRect() is in viewport coordinates, so the click goes to the viewport and not to
    // the list itself. item(1) is the second row, the one with fee 20 if the list keeps the order
    // sent.
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, box->visualItemRect(box->item(1)).center());
    auto *card = widget<QFrame>(s.w, "payCodeImageFrame");
    ok &= s.waitFor([card] { return card->isVisible(); });
    ok &= s.shoot(QStringLiteral("recharge-pay-code"));
    s.click("payCloseBtn");
    ok &= s.shoot(QStringLiteral("recharge-pay-code-closed"));

    ok &= s.scriptApi(json({{QStringLiteral("action"), 4}, {QStringLiteral("success"), true}}));
    s.click("btnExit");
    ok &= s.waitFor([&s] { return widget<QPushButton>(s.w, "btnLogin")->isVisible(); });
    ok &= s.shoot(QStringLiteral("signed-out"));
    return ok ? 0 : 1;
}

} // namespace

// Exit codes: 2 for a wrong number of arguments, 1 when the preparation or any step of the walk
// failed, 0 when every picture was taken.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: lumo_window_shots OUT\n";
        return 2;
    }
    // Set before the window is built, so that paths it takes from QStandardPaths are test
    // locations and not the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir appDir;
    TestPeer peer;
    // Evaluated left to right: the peer is deployed only once the output directory exists and the
    // temporary one is valid.
    if (!QDir().mkpath(QString::fromLocal8Bit(argv[1])) || !appDir.isValid() ||
        !TestDeployment::servePeerTo(appDir.path(), peer)) {
        QTextStream(stderr) << "lumo_window_shots: could not prepare the peer\n";
        return 1;
    }
    // Must precede the construction of the window, which would otherwise start with another
    // application directory. The window is declared after appDir and peer, so it is destroyed
    // before them.
    AppDirectory::setPathForTests(appDir.path());
    MainWindow w;
    w.move(0, 0);
    Walk shots(w, peer, QString::fromLocal8Bit(argv[1]));
    return walk(shots);
}
