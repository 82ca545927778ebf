// The sign-in signature against vectors computed with an independent HMAC-SHA-512 implementation.
#include "protocol/signinsigner.h"

#include <QtTest>

namespace {
// Every expected signature in the table was computed with this key and this salt, so changing
// either one invalidates all the rows.
const QString key = QStringLiteral("K3yForTests0123456789abcde");
const QString salt = QStringLiteral("Salt%2a9");
} // namespace

// Qt Test runs the private slots as tests, except that matchesReference_data only fills the table;
// matchesReference is then called once for each row.
class TestSignInSigner : public QObject
{
    Q_OBJECT

private slots:
    void matchesReference_data();
    void matchesReference();
    void verifyRefusesNearMisses();
};

// Each row's selector equals the square of time % modulus1, taken modulo modulus2. In the first
// row 1700000000 % 13 is 10, and 100 % 7 is 2.
void TestSignInSigner::matchesReference_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("password");
    QTest::addColumn<qint32>("time");
    QTest::addColumn<int>("modulus1");
    QTest::addColumn<int>("modulus2");
    QTest::addColumn<int>("selector");
    QTest::addColumn<QString>("signature");

    QTest::newRow("even selector") << QStringLiteral("demo") << QStringLiteral("secret123") << 1700000000
                                   << 13 << 7 << 2
                                   << QStringLiteral(
                                          "28c3c23b47bd41d80659090cd15b08837b603a19b0437fa94dd910ab1f145981"
                                          "fa706c50647fe21e32c573c62428b8bb7d57ddc51488dd2f3fa8bd22077519ae");
    QTest::newRow("selector zero") << QStringLiteral("demo") << QStringLiteral("secret123") << 1700000003
                                   << 13 << 7 << 0
                                   << QStringLiteral(
                                          "86fc8ade5ad17e47a5c32c5b6607909b14349c8f4f7c2386457a927669414db4"
                                          "2b70217380ce65795a8cdb89ea4b9c601303b7bc52b6ae858eee758f3f3bbc17");
    // A C++ remainder keeps the sign of the dividend: -123457 % 13 is -9, its square is 81, and 81
    // % 7 is 4. A remainder shifted up to the positive 4 would give 16 % 7 = 2 instead.
    QTest::newRow("negative time") << QStringLiteral("demo") << QStringLiteral("secret123") << -123457 << 13
                                   << 7 << 4
                                   << QStringLiteral(
                                          "9642bcb6f9c4a24ea512fcfa447f8884407630c75386ed0eb348cfc823d5e177"
                                          "d10df5a34c8e93bff3ea004569ef2c16f7dae201f7e3b94d4ccf1144905135ca");
    // To QString::arg a percent sign followed by digits is a place marker, and the salt contains
    // one too. Text put together with chained arg calls would come out altered here.
    QTest::newRow("odd selector, percent and digits")
        << QStringLiteral("u%20id7") << QStringLiteral("p%d99x") << 1712345679 << 31 << 11 << 1
        << QStringLiteral("a93663b53edc2e6f7e6e308e432f49e7b2fc610834179268e814cf3944bbef6b"
                          "a4f8b638155165022b6259bccc73d205a7f96939329c317d9143026235da798b");
    QTest::newRow("chinese") << QStringLiteral("用户") << QStringLiteral("密码abc123") << 1712345679 << 17
                             << 9 << 4
                             << QStringLiteral(
                                    "c9fc29d6c9bc23a80730533bca0832610723bc8f14fe6bcff5ad6b5fbe26bd83"
                                    "211aa05e5df619ed86b69ef2917ec801f7d92ca5189f77ea6d10d3923509f19e");
    // The time is the largest qint32. It leaves 521 modulo 977, and 271441 % 1000 is 441, far more
    // than the 14 characters of password and salt together.
    QTest::newRow("prefix beyond salted password")
        << QStringLiteral("ab") << QStringLiteral("cdefgh") << 2147483647 << 977 << 1000 << 441
        << QStringLiteral("a113b4af9d01f844643e20ddf1328794f8b91d9f0d269c8804ba1342195a4600"
                          "61661ca6cd59a5ac6f90e2965d065fd1a115d9d8a50994009af225f891eb08ef");
}

void TestSignInSigner::matchesReference()
{
    QFETCH(QString, userId);
    QFETCH(QString, password);
    QFETCH(qint32, time);
    QFETCH(int, modulus1);
    QFETCH(int, modulus2);
    QFETCH(int, selector);
    QFETCH(QString, signature);

    const SignInSigner signer(key, salt, modulus1, modulus2);
    // A failed QCOMPARE leaves the function, so an error in the selector arithmetic is reported as
    // such before it can show up as a wrong signature.
    QCOMPARE(signer.selector(time), selector);
    QCOMPARE(signer.sign(userId, password, time), signature);
    QVERIFY(signer.verify(userId, password, time, signature));
}

void TestSignInSigner::verifyRefusesNearMisses()
{
    const SignInSigner signer(key, salt, 13, 7);
    const QString good = signer.sign(QStringLiteral("demo"), QStringLiteral("secret123"), 1700000000);
    // The unchanged inputs must pass first, or the refusals below would prove nothing.
    QVERIFY(signer.verify(QStringLiteral("demo"), QStringLiteral("secret123"), 1700000000, good));
    // A signature is 128 lower-case hex digits, two for each of the 64 bytes of SHA-512. The same
    // digits in upper case, one digit fewer or one more must all be refused.
    QVERIFY(!signer.verify(QStringLiteral("demo"), QStringLiteral("secret123"), 1700000000, good.toUpper()));
    QVERIFY(!signer.verify(QStringLiteral("demo"), QStringLiteral("secret123"), 1700000000, good.left(127)));
    QVERIFY(!signer.verify(QStringLiteral("demo"), QStringLiteral("secret123"), 1700000000,
                           good + QLatin1Char('0')));
    QVERIFY(!signer.verify(QStringLiteral("demo"), QStringLiteral("secret124"), 1700000000, good));
    // By the arithmetic of the table this time also gives selector 2 (11 * 11 = 121, 121 % 7 = 2),
    // so the refusal has to come from the time itself.
    QVERIFY(!signer.verify(QStringLiteral("demo"), QStringLiteral("secret123"), 1700000001, good));
    QVERIFY(!signer.verify(QStringLiteral("demo"), QStringLiteral("secret123"), 1700000000, QString()));
    // As long as the other key, with only the last character changed.
    const SignInSigner otherKey(QStringLiteral("K3yForTests0123456789abcdf"), salt, 13, 7);
    QVERIFY(!otherKey.verify(QStringLiteral("demo"), QStringLiteral("secret123"), 1700000000, good));
}

QTEST_GUILESS_MAIN(TestSignInSigner)
#include "tst_signinsigner.moc"
