// Form tokens: made from a key, a purpose and the time alone; the clock is the caller's, so each
// edge is checked at an exact second.
#include "server/formtoken.h"

#include <QtTest>

namespace {

const QByteArray key = QByteArrayLiteral("form-key-0123456789-abcdefghijklmnop");
const QString purpose = QStringLiteral("register");
constexpr qint64 made = 1'700'000'000;
constexpr qint64 maxAge = 7200;

} // namespace

class TestFormToken : public QObject
{
    Q_OBJECT

private slots:
    void acceptsOnlyWithinItsAge_data();
    void acceptsOnlyWithinItsAge();
    void refusesOtherPurposeKeyOrForgery();
};

void TestFormToken::acceptsOnlyWithinItsAge_data()
{
    QTest::addColumn<qint64>("checkedAt");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("at once") << made << true;
    QTest::newRow("at the last second of its age") << made + maxAge << true;
    QTest::newRow("one second past its age") << made + maxAge + 1 << false;
    QTest::newRow("a year later") << made + 365 * 86400 << false;
    // A little clock skew between processes is allowed; a token from further ahead is not.
    QTest::newRow("made 60 s ahead of the checker") << made - 60 << true;
    QTest::newRow("made 61 s ahead of the checker") << made - 61 << false;
}

void TestFormToken::acceptsOnlyWithinItsAge()
{
    QFETCH(qint64, checkedAt);
    QFETCH(bool, accepted);
    const FormToken forms(key);
    const QString token = forms.issue(purpose, made);
    QCOMPARE(forms.check(token, purpose, checkedAt, maxAge), accepted);
    // Another process with the same key decides the same.
    QCOMPARE(FormToken(key).check(token, purpose, checkedAt, maxAge), accepted);
}

void TestFormToken::refusesOtherPurposeKeyOrForgery()
{
    const FormToken forms(key);
    const QString token = forms.issue(purpose, made);
    QVERIFY(forms.check(token, purpose, made + 1, maxAge));
    QVERIFY(forms.issue(purpose, made) != token); // each form gets its own

    QVERIFY(!forms.check(token, QStringLiteral("order 0123"), made + 1, maxAge));
    QVERIFY(!FormToken(QByteArrayLiteral("another-key-0123456789-abcdefghijklm"))
                 .check(token, purpose, made + 1, maxAge));
    // A random key per process: its tokens are not accepted by another process.
    QVERIFY(
        !FormToken(QByteArray()).check(FormToken(QByteArray()).issue(purpose, made), purpose, made, maxAge));

    // The time is covered by the MAC: moving it forward breaks the token.
    const QStringList parts = token.split(QLatin1Char('.'));
    QCOMPARE(parts.size(), 3);
    QString later = token;
    later.replace(0, parts.first().size(), QString::number(made + maxAge));
    QVERIFY(!forms.check(later, purpose, made + maxAge + 10, maxAge));
    QString flipped = token;
    flipped[flipped.size() - 1] = flipped.endsWith(QLatin1Char('0')) ? QLatin1Char('1') : QLatin1Char('0');
    QVERIFY(!forms.check(flipped, purpose, made + 1, maxAge));
    QVERIFY(!forms.check(QString(), purpose, made, maxAge));
    QVERIFY(!forms.check(QStringLiteral("x.y"), purpose, made, maxAge));
}

QTEST_GUILESS_MAIN(TestFormToken)
#include "tst_formtoken.moc"
