#include "client/appdirectory.h"
#include "client/keychaintokensealer.h"
#include "client/loginconfig.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Owns the secret store's bus name and never answers, as a store waiting on a hidden unlock prompt.
class SilentSecretStore : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &, const QDBusConnection &) override { return true; }
};

constexpr int kBoundMs = 700;

} // namespace

// A secret store that never answers cannot hold the window: every call ends at its time bound, the
// token is then not written, and the store is not asked again.
class TestStalledSecretStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sealingEndsAtTheBound();
    void tokenIsNotWritten();

private:
    QProcess bus;
    QTemporaryDir dir;
    SilentSecretStore store;
};

void TestStalledSecretStore::initTestCase()
{
    QVERIFY(dir.isValid());
    AppDirectory::setPathForTests(dir.path());
    // A private session bus for this process alone, set before anything opens the session bus.
    // It ends with the test, or by itself after a minute should the test die.
    bus.start(QStringLiteral("timeout"),
              {QStringLiteral("60"), QStringLiteral("dbus-daemon"), QStringLiteral("--session"),
               QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QVERIFY(bus.waitForReadyRead(10000));
    const QByteArray address = bus.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    QDBusConnection connection =
        QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("silent"));
    QVERIFY(connection.isConnected());
    QVERIFY(connection.registerService(QStringLiteral("org.freedesktop.secrets")));
    QVERIFY(connection.registerVirtualObject(QStringLiteral("/"), &store, QDBusConnection::SubPath));
}

void TestStalledSecretStore::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("silent"));
    bus.terminate();
    bus.waitForFinished(5000);
}

void TestStalledSecretStore::sealingEndsAtTheBound()
{
    KeychainTokenSealer sealer(kBoundMs);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!sealer.seal("token").has_value());
    const qint64 first = clock.restart();
    QVERIFY2(first >= kBoundMs - 50 && first < kBoundMs + 3000, QByteArray::number(first).constData());

    // The store is not asked again.
    QVERIFY(!sealer.open(QByteArray(64, 'x')).has_value());
    QVERIFY(!sealer.seal("token").has_value());
    QVERIFY2(clock.elapsed() < kBoundMs, QByteArray::number(clock.elapsed()).constData());
}

void TestStalledSecretStore::tokenIsNotWritten()
{
    KeychainTokenSealer sealer(kBoundMs);
    QVERIFY(LoginConfig(SigningSettings(), sealer)
                .saveLoginConfig(QStringLiteral("u"), QStringLiteral("tok-SECRET"), QStringLiteral("e"), 1));
    QFile file(LoginConfig::filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("[General]\nu=u\nt=\ne=e\na=yes\n"));
}

QTEST_GUILESS_MAIN(TestStalledSecretStore)
#include "tst_stalledsecretstore.moc"
