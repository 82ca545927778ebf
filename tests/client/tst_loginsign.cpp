#include "client/loginconfig.h"
#include "tests/peer/testdeployment.h"

#include <QRegularExpression>
#include <QtTest>

// The sign-in signature against HMACs computed by the openssl command over messages written out by hand.
class TestLoginSign : public QObject
{
    Q_OBJECT

private slots:
    void signature_data();
    void signature();
};

void TestLoginSign::signature_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("time");
    QTest::addColumn<int>("modulus1");
    QTest::addColumn<int>("modulus2");
    QTest::addColumn<QString>("message"); // pair, time, "#", the first selector+1 characters of password+salt

    // Salt "s4lT%9qZ". Selector = ((time % m1)^2) % m2, remainders truncated towards zero.
    // 1699999994 % 7 = 0: selector 0, even: password first, one character of the prefix.
    QTest::newRow("selector 0") << "alice"
                                << "secret1" << 1699999994 << 7 << 5 << "secret1alice1699999994#s";
    // 1700000000 % 7 = 6, 36 % 5 = 1: odd, user id first.
    QTest::newRow("odd") << "alice"
                         << "secret1" << 1700000000 << 7 << 5 << "alicesecret11700000000#se";
    // 1699999996 % 7 = 2, 4 % 5 = 4: even.
    QTest::newRow("even") << "alice"
                          << "secret1" << 1699999996 << 7 << 5 << "secret1alice1699999996#secre";
    // -9 % 7 = -2, 4 % 5 = 4.
    QTest::newRow("negative time") << "alice"
                                   << "secret1" << -9 << 7 << 5 << "secret1alice-9#secre";
    // -2147483648 % 7 = -2.
    QTest::newRow("lowest time") << "alice"
                                 << "secret1" << int(-2147483647 - 1) << 7 << 5
                                 << "secret1alice-2147483648#secre";
    // 3 % 7 = 3, 9 % 5 = 4: the inputs enter as typed.
    QTest::newRow("percent and digits") << "100%u"
                                        << "%1%2%3" << 3 << 7 << 5 << "%1%2%3100%u3#%1%2%";
    // 31 % 1000 = 31, 961 % 1000 = 961: odd, and the prefix is all of password+salt.
    QTest::newRow("prefix longer than salted password")
        << "bob"
        << "pa55word" << 31 << 1000 << 1000 << "bobpa55word31#pa55words4lT%9qZ";
    // 1 % 7 = 1, 1 % 5 = 1: odd; the prefix counts characters, the HMAC runs over UTF-8.
    QTest::newRow("chinese") << QString::fromUtf8("张三") << QString::fromUtf8("密码密码密码") << 1 << 7 << 5
                             << QString::fromUtf8("张三密码密码密码1#密码");
}

void TestLoginSign::signature()
{
    QFETCH(QString, userId);
    QFETCH(QString, password);
    QFETCH(int, time);
    QFETCH(int, modulus1);
    QFETCH(int, modulus2);
    QFETCH(QString, message);

    SigningSettings signing;
    signing.key = TestDeployment::signingKey;
    signing.salt = TestDeployment::signingSalt;
    signing.modulus1 = modulus1;
    signing.modulus2 = modulus2;
    NoTokenSealer sealer;
    const QString sign = LoginConfig(signing, sealer).createSign(userId, password, time);

    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{128}$")).match(sign).hasMatch());
    const QByteArray expected = TestDeployment::opensslHmac(signing.key, message.toUtf8());
    QCOMPARE(expected.size(), 128);
    QCOMPARE(sign.toLatin1(), expected);
}

QTEST_GUILESS_MAIN(TestLoginSign)
#include "tst_loginsign.moc"
