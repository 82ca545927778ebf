/*
 * Feeds single price entries through PayOptions::read() and checks the text and fee that come out.
 * Each row is spliced into a whole answer, so the reader sees it as the service would send it.
 */
#include "client/payoptions.h"

#include <QJsonDocument>
#include <QtTest>

// Reading the price options of an answer: every element of "data" is an entry, whatever it holds.
class TestPayOptions : public QObject
{
    Q_OBJECT

private slots:
    void optionFields_data();
    void optionFields();
};

void TestPayOptions::optionFields_data()
{
    QTest::addColumn<QByteArray>("entry"); // one element of "data"
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("fee");

    QTest::newRow("text and integer") << QByteArray(R"({"text":"100次 ¥10","fee":10})") << "100次 ¥10" << 10;
    // A fee counts only as a whole number within int: 10.5, 1e20 and "10" all give 0, while -5 is
    // kept.
    QTest::newRow("fee as text") << QByteArray(R"({"text":"a","fee":"10"})") << "a" << 0;
    QTest::newRow("fee with a fraction") << QByteArray(R"({"text":"a","fee":10.5})") << "a" << 0;
    QTest::newRow("fee beyond int") << QByteArray(R"({"text":"a","fee":1e20})") << "a" << 0;
    QTest::newRow("fee missing") << QByteArray(R"({"text":"a"})") << "a" << 0;
    QTest::newRow("negative fee") << QByteArray(R"({"text":"a","fee":-5})") << "a" << -5;
    QTest::newRow("text as number") << QByteArray(R"({"text":7,"fee":1})") << "" << 1;
    // A bare string still makes an entry, with empty text and fee 0.
    QTest::newRow("no object") << QByteArray(R"("100次")") << "" << 0;
}

void TestPayOptions::optionFields()
{
    QFETCH(QByteArray, entry);
    QFETCH(QString, text);
    QFETCH(int, fee);

    const QJsonObject reply = QJsonDocument::fromJson(R"({"method":"get","data":[)" + entry + "]}").object();
    const PayOptions list = PayOptions::read(reply);
    QVERIFY(list.hasData);
    QCOMPARE(list.options.size(), 1); // every element is an entry, whatever it holds
    QCOMPARE(list.options.first().text, text);
    QCOMPARE(list.options.first().fee, fee);
}

// No application object is needed, since only JSON is read here.
QTEST_APPLESS_MAIN(TestPayOptions)
#include "tst_payoptions.moc"
