/*
 * Runs the client window against a real service process, from sign-in to the recognised formula in
 * the result box. The service is started first by a script, which is given two temporary folders:
 * one for the service's state, where the demo password is then read, and one that the client uses
 * as its application directory. Both tests sign in with that password and judge the outcome by
 * what the widgets show and what config.ini holds. Answers arrive asynchronously, so the steps
 * that depend on them poll with a time limit. The capture test also needs an X server and the
 * xdotool program.
 */
#include "client/appdirectory.h"
#include "mainwindow/mainwindow.h"
#include "screenshot/buttontool.h"
#include "screenshot/screenshot.h"
#include "tests/support/pagetestsupport.h"
#include "tests/support/windowtest.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// The printed formula shown on the screen (formula.png, made by LaTeX and dvipng).
const QString formulaLatex = QStringLiteral("a^{2}+b^{2}=c^{2}");

// Makes LaTeX comparable when an engine spaces it differently: "a^{2} + b^{2}" and "a^{2}+b^{2}"
// come out the same.
QString withoutSpaces(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("\\s+")));
}

// The content of a result-box section: the lines after "[name]" up to the next heading.
QString section(const QString &resultBox, const QString &name)
{
    // The line end belongs to the heading, so the content starts right after it and the name
    // followed by other words on its line does not match.
    const QString heading = QLatin1Char('[') + name + QStringLiteral("]\n");
    const int start = resultBox.indexOf(heading);
    if (start < 0)
        return QString();
    const int from = start + heading.size();
    // A heading has to fill a line by itself, so brackets inside a formula do not end the section.
    // With "[Latex]\nx\n[mathml]\n", from is 8 and next is 9, which leaves "x"; with no further
    // heading, -1 takes the rest of the text.
    const int next = resultBox.indexOf(QRegularExpression(QStringLiteral("\n\\[[^\\]\n]*\\]\n")), from);
    return resultBox.mid(from, next < 0 ? -1 : next - from).trimmed();
}

// Pointer input through the X server, as a user's: xdotool with its actions.
void pointer(const QStringList &actions)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), actions);
    // On failure QVERIFY records it and leaves this function, not the test that called it.
    QVERIFY(xdotool.waitForFinished(10000));
    QCOMPARE(xdotool.exitCode(), 0);
    QTest::qWait(100); // let the events arrive
}

// Gives null while no capture overlay is visible, so a caller can poll it until one appears.
ScreenShot *openOverlay()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *shot = qobject_cast<ScreenShot *>(w); shot && shot->isVisible())
            return shot;
    }
    return nullptr;
}

} // namespace

// Qt Test runs the slots in the order declared, with initTestCase before the tests and
// cleanupTestCase after them. Both tests share one service, one client folder and therefore one
// config.ini.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void signInRecogniseSignOut();
    void recogniseACapturedFormula();

private:
    bool runService(const QStringList &arguments);
    void signIn(MainWindow &w, bool keep);
    QSettings config() const { return QSettings(clientDir.filePath("config.ini"), QSettings::IniFormat); }

    // Deleted together with the test object, which is after cleanupTestCase has asked the service
    // to stop.
    QTemporaryDir stateDir;
    QTemporaryDir clientDir;
    QString demoPassword;
};

// Runs the service script to its end, for starting as well as stopping. The script must return
// while the service keeps running, since the call waits for it.
bool TestEndToEnd::runService(const QStringList &arguments)
{
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LUMO_BUILD_DIR"), QStringLiteral(LUMO_BUILD_DIR));
    env.insert(QStringLiteral("LUMO_SERVICE_PORT"), QStringLiteral("0")); // any free port
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.start(QStringLiteral(LUMO_RUN_SERVICE), arguments);
    // A script that hangs for 60 seconds, crashes or exits with another code than 0 counts as
    // failed.
    return script.waitForFinished(60000) && script.exitStatus() == QProcess::NormalExit &&
           script.exitCode() == 0;
}

void TestEndToEnd::initTestCase()
{
    QVERIFY(stateDir.isValid() && clientDir.isValid());
    // The service comes first because the password is read from its state folder. The client's
    // directory is redirected before a MainWindow exists, so the windows read and write their
    // settings in the temporary folder.
    QVERIFY(runService({stateDir.path(), clientDir.path()}));
    QSettings secrets(stateDir.filePath("secrets"), QSettings::IniFormat);
    demoPassword = secrets.value(QStringLiteral("demoPassword")).toString();
    QVERIFY(!demoPassword.isEmpty());
    AppDirectory::setPathForTests(clientDir.path());
}

void TestEndToEnd::cleanupTestCase()
{
    runService({QStringLiteral("--stop"), stateDir.path()});
}

// Fills in the sign-in form as a user would and waits for the display name, which shows that the
// answer has come. With keep set, the client stores the sign-in for its next start.
void TestEndToEnd::signIn(MainWindow &w, bool keep)
{
    widget<QPushButton>(w, "btnLogin")->click();
    widget<QLineEdit>(w, "userId")->setText(QStringLiteral("demo"));
    widget<QLineEdit>(w, "userPwd")->setText(demoPassword);
    widget<QCheckBox>(w, "checkBoxAtuoLogin")->setChecked(keep);
    widget<QPushButton>(w, "pushButton_Login")->click();
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>(w, "labelUserName")->text(), QStringLiteral("演示用户"), 20000);
}

void TestEndToEnd::signInRecogniseSignOut()
{
    const QString demoName = QStringLiteral("演示用户");
    {
        // This window is gone before the second one is made, so the second can know of the sign-in
        // only from what was stored.
        MainWindow w;
        signIn(w, true);
        QVERIFY(!widget(w, "btnExit")->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(!widget<QLabel>(w, "labelHeadeImg")->pixmap(Qt::ReturnByValue).isNull(),
                                 10000);

        // Kept for the next start, with the token sealed.
        QCOMPARE(config().value("a").toString(), QStringLiteral("yes"));
        QVERIFY(config().value("t").toString().startsWith(QLatin1String("sealed1:")));
    }

    MainWindow w; // signs in by itself
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>(w, "labelUserName")->text(), demoName, 20000);

    auto *result = widget<QPlainTextEdit>(w, "editMarkdown");
    widget<QPushButton>(w, "aiBtn")->click(); // the demo picture
    // The button stays disabled while recognition runs, so its being enabled again marks the end.
    // Checking the disabled state first keeps the wait below from passing before the work has
    // begun.
    QVERIFY(!widget(w, "aiBtn")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(widget(w, "aiBtn")->isEnabled(), 20000);
    QVERIFY2(result->toPlainText().startsWith(QLatin1String("[Markdown]\n")),
             qPrintable(result->toPlainText()));
    QVERIFY(result->toPlainText().contains(QLatin1String("\\frac")));

    widget<QPushButton>(w, "btnExit")->click();
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>(w, "labelUserName")->text(), QString(), 20000);
    QVERIFY(widget(w, "loginPanel")->isVisible());
    // Signing out also clears what was stored: the flag goes from "yes" to "no" and the sealed
    // token becomes empty.
    QCOMPARE(config().value("a").toString(), QStringLiteral("no"));
    QCOMPARE(config().value("t").toString(), QString());
}

// A formula printed on the screen, captured with the client's own overlay and real pointer input,
// read by the built-in engine: its LaTeX in the result box and typeset in the editor page.
void TestEndToEnd::recogniseACapturedFormula()
{
    QPixmap printed(QStringLiteral(LUMO_FORMULA_PICTURE));
    QVERIFY(!printed.isNull());
    QWidget paper;
    // Without a window frame, frameGeometry() below is the white paper itself and no title bar can
    // get into the capture.
    paper.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    paper.setStyleSheet(QStringLiteral("background: white"));
    auto *formula = new QLabel(&paper);
    formula->setPixmap(printed);
    auto *layout = new QVBoxLayout(&paper);
    layout->setContentsMargins(40, 30, 40, 30);
    layout->addWidget(formula);
    paper.move(120, 140);
    paper.show();
    QVERIFY(QTest::qWaitForWindowExposed(&paper));

    MainWindow w;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Puts the main window in the bottom right corner, away from the paper near the top left.
    w.move(screen.right() - w.width() - 20, screen.bottom() - w.height() - 20);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    signIn(w, false);
    // The page has to be loaded before recognition, because the last check looks for the typeset
    // formula in it.
    QTRY_VERIFY_WITH_TIMEOUT(recognitionPanelOf(w).isEditorPageLoaded(), 20000);

    widget<QPushButton>(w, "pushButton")->click(); // 截图
    QTRY_VERIFY(openOverlay());                    // once the main window is out of the way
    // The overlay is deleted when the capture is accepted; a QPointer turns null then, which the
    // test waits for.
    QPointer<ScreenShot> shot = openOverlay();
    QVERIFY(shot);
    QVERIFY(QTest::qWaitForWindowExposed(shot));
    // Cutting off 10 and 8 pixels stays inside the layout margins of 40 and 30, so the whole
    // formula is captured but not the paper's edge.
    const QRect area = paper.frameGeometry().adjusted(10, 8, -10, -8);
    // QRect::bottomRight() lies one pixel short of left plus width. For a left of 130 and a width
    // of 200 it gives 329, while the drag has to end at 330 for the picture to have the size of
    // the area.
    const QPoint end = area.topLeft() + QPoint(area.width(), area.height());
    pointer({"mousemove", QString::number(area.left()), QString::number(area.top()), "mousedown", "1",
             "mousemove", QString::number(area.center().x()), QString::number(area.center().y()), "mousemove",
             QString::number(end.x()), QString::number(end.y()), "mouseup", "1"});
    auto *toolBar = shot->findChild<ButtonTool *>();
    QTRY_VERIFY(toolBar && toolBar->isVisible());
    // xdotool takes screen coordinates, so a point a little inside the button is mapped from the
    // button to the screen.
    const QPoint ok =
        toolBar->findChild<QPushButton *>(QStringLiteral("OKButton"))->mapToGlobal(QPoint(12, 12));
    pointer({"mousemove", QString::number(ok.x()), QString::number(ok.y()), "click", "1"});
    QTRY_VERIFY(shot.isNull());
    auto *picture = widget<QLabel>(w, "label_pic");
    QTRY_COMPARE(picture->pixmap(Qt::ReturnByValue).size(), area.size());

    auto *result = widget<QPlainTextEdit>(w, "editMarkdown");
    widget<QPushButton>(w, "aiBtn")->click(); // 识图
    QTRY_VERIFY_WITH_TIMEOUT(widget(w, "aiBtn")->isEnabled(), 30000);
    const QString shown = result->toPlainText();
    QVERIFY2(withoutSpaces(section(shown, QStringLiteral("Latex"))) == withoutSpaces(formulaLatex),
             qPrintable(shown));
    // The Markdown is the same LaTeX between dollar signs, compared here with its spaces.
    QCOMPARE(section(shown, QStringLiteral("Markdown")),
             QLatin1Char('$') + section(shown, QStringLiteral("Latex")) + QLatin1Char('$'));
    QVERIFY2(section(shown, QStringLiteral("mathml")).startsWith(QLatin1String("<math")), qPrintable(shown));

    // The editor page typeset it: KaTeX keeps the source beside what it draws.
    QTRY_VERIFY_WITH_TIMEOUT(
        withoutSpaces(evaluate(recognitionPanelOf(w).editorView()->page(),
                               QStringLiteral("Array.from(document.querySelectorAll('annotation'))"
                                              ".map(a => a.textContent).join('|')"))
                          .toString()) == withoutSpaces(formulaLatex),
        10000);
}

// Widgets need a QApplication, which this macro creates before it runs the slots.
QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
