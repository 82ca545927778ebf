#include "client/appdirectory.h"
#include "client/loginconfig.h"
#include "client/protectedtoken.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Without any D-Bus session there is no secret store: the token is not written (never in the clear),
// a sealed value reads as empty, and no call waits for its time bound.
class TestNoSecretStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tokenIsNotWritten();
    void sealedTokenReadsAsEmpty();

private:
    QTemporaryDir dir;
};

void TestNoSecretStore::initTestCase()
{
    QVERIFY(dir.isValid());
    AppDirectory::setPathForTests(dir.path());
}

void TestNoSecretStore::tokenIsNotWritten()
{
    QElapsedTimer clock;
    clock.start();
    QVERIFY(LoginConfig().saveLoginConfig(QStringLiteral("u-1"), QStringLiteral("tok-SECRET"),
                                          QStringLiteral("a@example.test"), 1));
    QVERIFY(clock.elapsed() < 4000); // failed at once rather than at the bound

    QFile file(LoginConfig::filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("[General]\nu=u-1\nt=\ne=a@example.test\na=yes\n"));

    // So the next start does not sign in by itself.
    const QJsonObject request = LoginConfig().readAutoLogin();
    QCOMPARE(request.value(QLatin1String("token")).toString(), QString());
}

void TestNoSecretStore::sealedTokenReadsAsEmpty()
{
    QFile file(LoginConfig::filePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[General]\nu=u\nt=" + QByteArray(ProtectedToken::marker.data()) +
               "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\ne=e\na=yes\n");
    file.close();
    QCOMPARE(LoginConfig().readAutoLogin().value(QLatin1String("token")).toString(), QString());
}

int main(int argc, char *argv[])
{
    // No session bus of any kind, and no display through which one could be started.
    for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY"})
        qunsetenv(name);
    QCoreApplication app(argc, argv);
    TestNoSecretStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_nosecretstore.moc"
