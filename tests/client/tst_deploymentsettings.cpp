/*
 * Builds a deployment.ini from a table of ten good entries, replaces or drops single keys in it,
 * and checks what DeploymentSettings::load makes of the result. The tests share one temporary
 * directory that also serves as the application directory, so relative certificate paths resolve
 * inside it. initTestCase must therefore fill that directory with certificates before a test loads
 * anything. The data tables hold one changed key per row, which ties an accepted or refused load
 * to that key.
 */
#include "client/appdirectory.h"
#include "client/deploymentsettings.h"
#include "tests/peer/testdeployment.h"
#include "tests/peer/testpeer.h"

#include <QTemporaryDir>
#include <QtTest>

// deployment.ini: every checked key refuses a bad value with a message that names it, and never
// repeats the signing key or salt.
class TestDeploymentSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void validFile();
    void caCertificatesByAbsolutePath();
    void valuesAtTheirBounds_data();
    void valuesAtTheirBounds();
    void badValues_data();
    void badValues();
    void missingFile();
    void shippedExampleIsValid();

private:
    // A null value drops the key, while an empty one that is not null would write "key=". A key
    // that is not in the table changes nothing, so iniWith({}, {}) gives the full valid file.
    QByteArray iniWith(const QByteArray &key, const QByteArray &value) const;
    QString writeIni(const QByteArray &text);

    QTemporaryDir dir;
};

namespace {

// The key has 26 characters and the salt 8, the lengths that badValues_data misses by one on
// either side. Quotes keep such a text in one piece, as an unquoted comma would split an ini value
// into a list. validFile compares the loaded values with these entries, and the expected columns
// of valuesAtTheirBounds_data repeat 45 s, 20 s, 7 and 5, so a change here must be made there too.
const QList<QPair<QByteArray, QByteArray>> kValid = {
    {"serviceBaseUrl", "https://127.0.0.1:8443/svc/"},
    {"webSiteBaseUrl", "https://www.example.test/"},
    {"editorPageUrl", "https://www.example.test/editor.html"},
    {"signingKey", "\"Kx7%q2Lm9#Zr4Tb8Wv1Yc6Np3D\""},
    {"signingSalt", "\"s4lT%9qZ\""},
    {"signingModulus1", "7"},
    {"signingModulus2", "5"},
    {"caCertificates", "certs/ca.pem"},
    {"recognitionTimeoutSeconds", "45"},
    {"requestTimeoutSeconds", "20"},
};

} // namespace

QByteArray TestDeploymentSettings::iniWith(const QByteArray &key, const QByteArray &value) const
{
    QByteArray text = "[service]\n";
    for (const auto &entry : kValid) {
        // With key signingModulus1 and value "0" the other nine entries go out as they stand and
        // this one becomes signingModulus1=0; with a null value nine lines remain.
        if (entry.first != key)
            text += entry.first + '=' + entry.second + '\n';
        else if (!value.isNull())
            text += entry.first + '=' + value + '\n';
    }
    return text;
}

QString TestDeploymentSettings::writeIni(const QByteArray &text)
{
    // One fixed name: WriteOnly truncates, so each call replaces the file of the call before. A
    // caller must load it before the next write.
    const QString path = dir.filePath(QStringLiteral("deployment.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    // The QFile is destroyed on return, which flushes and closes it before the caller loads the
    // path.
    return path;
}

void TestDeploymentSettings::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(TestCertificates::make(dir.filePath(QStringLiteral("certs"))));
    QFile::copy(dir.filePath(QStringLiteral("certs/ca.pem")), dir.filePath(QStringLiteral("ca-copy.pem")));
    QFile garbage(dir.filePath(QStringLiteral("certs/not-a-cert.pem")));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a certificate\n");
    // Relative paths such as certs/ca.pem are looked up under this directory from here on, in
    // place of the real location of the executable.
    AppDirectory::setPathForTests(dir.path());
}

void TestDeploymentSettings::validFile()
{
    const DeploymentSettings settings = DeploymentSettings::load(writeIni(iniWith({}, {})));
    QVERIFY2(settings.isValid(), qPrintable(settings.problem()));
    QCOMPARE(settings.apiUrl(), QUrl(QStringLiteral("https://127.0.0.1:8443/svc/mathocr/api")));
    QCOMPARE(settings.payUrl(), QUrl(QStringLiteral("https://127.0.0.1:8443/svc/mathocr/pay")));
    QCOMPARE(settings.registerPageUrl(), QUrl(QStringLiteral("https://www.example.test/register.html")));
    QCOMPARE(settings.signing.key, QByteArray(TestDeployment::signingKey));
    QCOMPARE(settings.signing.salt, QByteArray(TestDeployment::signingSalt));
    QCOMPARE(settings.signing.modulus1, 7);
    QCOMPARE(settings.signing.modulus2, 5);
    QCOMPARE(settings.caCertificates.size(), 1); // resolved beside the executable
    QVERIFY(settings.caCertificates.first().isSelfSigned());

    QCOMPARE(settings.recognitionTimeoutMs, 45000);
    QCOMPARE(settings.requestTimeoutMs, 20000);

    const DeploymentSettings withoutCas = DeploymentSettings::load(writeIni(iniWith("caCertificates", {})));
    QVERIFY(withoutCas.isValid());
    QVERIFY(withoutCas.caCertificates.isEmpty());

    // Time-outs left out: 30 s for a recognition, 15 s for everything else.
    const DeploymentSettings defaults = DeploymentSettings::load(
        writeIni(iniWith("recognitionTimeoutSeconds", {}).replace("requestTimeoutSeconds=20\n", "")));
    // The replace above looks for the exact text of the table entry. If the 20 in kValid changes,
    // the key stays in the file and the default of 15000 is not what gets loaded.
    QVERIFY2(defaults.isValid(), qPrintable(defaults.problem()));
    QCOMPARE(defaults.recognitionTimeoutMs, 30000);
    QCOMPARE(defaults.requestTimeoutMs, 15000);
}

void TestDeploymentSettings::caCertificatesByAbsolutePath()
{
    const QByteArray absolute = dir.filePath(QStringLiteral("ca-copy.pem")).toUtf8();
    const DeploymentSettings settings =
        DeploymentSettings::load(writeIni(iniWith("caCertificates", absolute)));
    QVERIFY2(settings.isValid(), qPrintable(settings.problem()));
    QCOMPARE(settings.caCertificates.size(), 1);
}

void TestDeploymentSettings::valuesAtTheirBounds_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("recognitionMs");
    QTest::addColumn<int>("requestMs");
    QTest::addColumn<int>("modulus1");
    QTest::addColumn<int>("modulus2");

    QTest::newRow("recognition time-out one second")
        << QByteArray("recognitionTimeoutSeconds") << QByteArray("1") << 1000 << 20000 << 7 << 5;
    QTest::newRow("recognition time-out ten minutes")
        << QByteArray("recognitionTimeoutSeconds") << QByteArray("600") << 600000 << 20000 << 7 << 5;
    QTest::newRow("request time-out one second")
        << QByteArray("requestTimeoutSeconds") << QByteArray("1") << 45000 << 1000 << 7 << 5;
    QTest::newRow("request time-out ten minutes")
        << QByteArray("requestTimeoutSeconds") << QByteArray("600") << 45000 << 600000 << 7 << 5;
    // 46340 squared is 2147395600 and fits a 32-bit integer; 46341 squared is 2147488281 and does
    // not. badValues_data has the 46341 row.
    QTest::newRow("modulus 1 at its bound")
        << QByteArray("signingModulus1") << QByteArray("46340") << 45000 << 20000 << 46340 << 5;
    // The second modulus is a divisor and is not squared, so its limit is that of the integer type
    // itself.
    QTest::newRow("modulus 2 the largest 32-bit integer")
        << QByteArray("signingModulus2") << QByteArray("2147483647") << 45000 << 20000 << 7 << 2147483647;
    // One is the smallest modulus taken; any time % 1 is 0.
    QTest::newRow("moduli one") << QByteArray("signingModulus1") << QByteArray("1") << 45000 << 20000 << 1
                                << 5;
}

// Each value at the edge of what it may be is taken, into its own setting.
void TestDeploymentSettings::valuesAtTheirBounds()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(int, recognitionMs);
    QFETCH(int, requestMs);
    QFETCH(int, modulus1);
    QFETCH(int, modulus2);

    const DeploymentSettings settings = DeploymentSettings::load(writeIni(iniWith(key, value)));
    QVERIFY2(settings.isValid(), qPrintable(settings.problem()));
    // All four are compared, so a value stored into the wrong setting shows up as well as one that
    // is lost.
    QCOMPARE(settings.recognitionTimeoutMs, recognitionMs);
    QCOMPARE(settings.requestTimeoutMs, requestMs);
    QCOMPARE(settings.signing.modulus1, modulus1);
    QCOMPARE(settings.signing.modulus2, modulus2);
}

void TestDeploymentSettings::badValues_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value"); // a null value leaves the key out

    QTest::newRow("service url missing") << QByteArray("serviceBaseUrl") << QByteArray();
    QTest::newRow("service url plain http")
        << QByteArray("serviceBaseUrl") << QByteArray("http://127.0.0.1:8080/");
    // A base URL must end in a slash, as the service paths are appended to it.
    QTest::newRow("service url without slash")
        << QByteArray("serviceBaseUrl") << QByteArray("https://127.0.0.1:8443");
    // The text ends in a slash, but that slash belongs to the query, so looking at the last
    // character alone would let it through.
    QTest::newRow("service url with query")
        << QByteArray("serviceBaseUrl") << QByteArray("https://h.test/?a/");
    QTest::newRow("service url not a url") << QByteArray("serviceBaseUrl") << QByteArray("https:///");
    QTest::newRow("web site ftp") << QByteArray("webSiteBaseUrl") << QByteArray("ftp://www.example.test/");
    QTest::newRow("editor page missing") << QByteArray("editorPageUrl") << QByteArray();
    QTest::newRow("key 25 characters")
        << QByteArray("signingKey") << QByteArray("\"Kx7%q2Lm9#Zr4Tb8Wv1Yc6Np3\"");
    QTest::newRow("key 27 characters")
        << QByteArray("signingKey") << QByteArray("\"Kx7%q2Lm9#Zr4Tb8Wv1Yc6Np3DD\"");
    QTest::newRow("key not ascii") << QByteArray("signingKey")
                                   << QByteArray("\"Kx7%q2Lm9#Zr4Tb8Wv1Yc6Np\\xe9\"");
    // Also 26 characters long, so the length is not what is wrong: the unquoted comma makes the
    // ini value a list of two texts.
    QTest::newRow("key with unquoted comma")
        << QByteArray("signingKey") << QByteArray("Kx7%q2Lm9#Zr4Tb,Wv1Yc6Np3D");
    QTest::newRow("salt 9 characters") << QByteArray("signingSalt") << QByteArray("\"s4lT%9qZx\"");
    QTest::newRow("salt missing") << QByteArray("signingSalt") << QByteArray();
    QTest::newRow("modulus zero") << QByteArray("signingModulus1") << QByteArray("0");
    QTest::newRow("modulus negative") << QByteArray("signingModulus2") << QByteArray("-3");
    QTest::newRow("modulus not a number") << QByteArray("signingModulus2") << QByteArray("five");
    QTest::newRow("modulus square overflows") << QByteArray("signingModulus1") << QByteArray("50000");
    QTest::newRow("modulus 1 just past its bound") << QByteArray("signingModulus1") << QByteArray("46341");
    QTest::newRow("modulus 2 past a 32-bit integer")
        << QByteArray("signingModulus2") << QByteArray("2147483648");
    QTest::newRow("salt 7 characters") << QByteArray("signingSalt") << QByteArray("\"s4lT%9q\"");
    QTest::newRow("ca file missing") << QByteArray("caCertificates") << QByteArray("certs/none.pem");
    QTest::newRow("ca file without certificate")
        << QByteArray("caCertificates") << QByteArray("certs/not-a-cert.pem");
    QTest::newRow("time-out zero") << QByteArray("recognitionTimeoutSeconds") << QByteArray("0");
    QTest::newRow("time-out over ten minutes") << QByteArray("requestTimeoutSeconds") << QByteArray("601");
    QTest::newRow("time-out not whole seconds") << QByteArray("requestTimeoutSeconds") << QByteArray("1.5");
}

void TestDeploymentSettings::badValues()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);

    const DeploymentSettings settings = DeploymentSettings::load(writeIni(iniWith(key, value)));
    QVERIFY(!settings.isValid());
    QVERIFY2(settings.problem().contains(QString::fromLatin1(key)), qPrintable(settings.problem()));
    // The first nine characters of the key, which also begin the altered keys in the table, so a
    // message that quotes a refused key is caught too.
    QVERIFY(!settings.problem().contains(QLatin1String("Kx7%q2Lm9")));
    QVERIFY(!settings.problem().contains(QLatin1String("s4lT%9qZ")));
    // Nothing of a refused file is kept.
    QVERIFY(settings.signing.key.isEmpty());
    // Holds for rows with a good service URL too, such as "time-out zero", so one bad key takes
    // the good values with it.
    QVERIFY(settings.serviceBaseUrl.isEmpty());
}

void TestDeploymentSettings::missingFile()
{
    // The folder "absent" is never created, so the load finds no file. With no key to blame, the
    // message names the file.
    const DeploymentSettings settings =
        DeploymentSettings::load(dir.filePath(QStringLiteral("absent/deployment.ini")));
    QVERIFY(!settings.isValid());
    QVERIFY(settings.problem().contains(QLatin1String("deployment.ini")));
}

void TestDeploymentSettings::shippedExampleIsValid()
{
    const DeploymentSettings settings = DeploymentSettings::load(QStringLiteral(LUMO_EXAMPLE_INI));
    QVERIFY2(settings.isValid(), qPrintable(settings.problem()));
    QCOMPARE(settings.apiUrl(), QUrl(QStringLiteral("https://service.example.com/mathocr/api")));
}

QTEST_GUILESS_MAIN(TestDeploymentSettings)
#include "tst_deploymentsettings.moc"
