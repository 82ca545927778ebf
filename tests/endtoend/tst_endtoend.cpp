#include "appdirectory.h"
#include "mainwindow.h"
#include "windowtest.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void signInRecogniseSignOut();

private:
    bool runService(const QStringList &arguments);
    QSettings config() const { return QSettings(clientDir.filePath("config.ini"), QSettings::IniFormat); }

    QTemporaryDir stateDir;
    QTemporaryDir clientDir;
    QString demoPassword;
};

bool TestEndToEnd::runService(const QStringList &arguments)
{
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LUMO_BUILD_DIR"), QStringLiteral(LUMO_BUILD_DIR));
    env.insert(QStringLiteral("LUMO_SERVICE_PORT"), QStringLiteral("0")); // any free port
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.start(QStringLiteral(LUMO_RUN_SERVICE), arguments);
    return script.waitForFinished(60000) && script.exitStatus() == QProcess::NormalExit &&
           script.exitCode() == 0;
}

void TestEndToEnd::initTestCase()
{
    QVERIFY(stateDir.isValid() && clientDir.isValid());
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

void TestEndToEnd::signInRecogniseSignOut()
{
    const QString demoName = QStringLiteral("演示用户");
    {
        MainWindow w;
        widget<QPushButton>(w, "btnLogin")->click();
        widget<QLineEdit>(w, "userId")->setText(QStringLiteral("demo"));
        widget<QLineEdit>(w, "userPwd")->setText(demoPassword);
        widget<QCheckBox>(w, "checkBoxAtuoLogin")->setChecked(true);
        widget<QPushButton>(w, "pushButton_Login")->click();
        QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>(w, "labelUserName")->text(), demoName, 20000);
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
    QVERIFY(!widget(w, "aiBtn")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(widget(w, "aiBtn")->isEnabled(), 20000);
    QVERIFY2(result->toPlainText().startsWith(QLatin1String("[Markdown]\n")),
             qPrintable(result->toPlainText()));
    QVERIFY(result->toPlainText().contains(QLatin1String("\\frac")));

    widget<QPushButton>(w, "btnExit")->click();
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>(w, "labelUserName")->text(), QString(), 20000);
    QVERIFY(widget(w, "loginPanel")->isVisible());
    QCOMPARE(config().value("a").toString(), QStringLiteral("no"));
    QCOMPARE(config().value("t").toString(), QString());
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
