/*
 * Runs the recharge panel in a real window against a locally started service and pays an order
 * from outside it. A script starts the service on stateDir and leaves a deployment file in
 * clientDir, from which the service's address is read before the window is built. The test then
 * signs in, opens an order, looks it up in the service's database and pays it over HTTPS with
 * curl. The steps share the two folders and baseUrl, so the script has to succeed first, and
 * cleanup stops the service through the same stateDir.
 */
#include "client/appdirectory.h"
#include "mainwindow/mainwindow.h"
#include "tests/support/windowtest.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

// The recharge panel against the real local service: after a payment the panel shows the new credit
// by itself, and "我已完成支付" before any payment says that none has arrived.
class TestCreditRefresh : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void creditShowsOncePaid();

private:
    bool runService(const QStringList &arguments);
    QString newestOrder();
    bool payOrder(const QString &order);

    QTemporaryDir stateDir;
    QTemporaryDir clientDir;
    // Ends in a slash: paths are appended to it as they are, and payOrder() cuts the slash off for
    // the Origin header.
    QString baseUrl;
};

// Runs the service script to its end, with the build folder and port handed over in its
// environment. False if it fails to start, takes over 60 seconds, crashes or exits with a code
// other than 0; its error output goes straight to the test's own.
bool TestCreditRefresh::runService(const QStringList &arguments)
{
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LUMO_BUILD_DIR"), QStringLiteral(LUMO_BUILD_DIR));
    env.insert(QStringLiteral("LUMO_SERVICE_PORT"), QStringLiteral("0"));
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.start(QStringLiteral(LUMO_RUN_SERVICE), arguments);
    return script.waitForFinished(60000) && script.exitStatus() == QProcess::NormalExit &&
           script.exitCode() == 0;
}

void TestCreditRefresh::initTestCase()
{
    QVERIFY(stateDir.isValid() && clientDir.isValid());
    QVERIFY(runService({stateDir.path(), clientDir.path()}));
    AppDirectory::setPathForTests(clientDir.path());
    baseUrl = QSettings(clientDir.filePath("deployment.ini"), QSettings::IniFormat)
                  .value(QStringLiteral("service/serviceBaseUrl"))
                  .toString();
    QVERIFY(baseUrl.startsWith(QLatin1String("https://127.0.0.1:")));
}

void TestCreditRefresh::cleanupTestCase()
{
    runService({QStringLiteral("--stop"), stateDir.path()});
}

// Reads the id straight from the service's database, opened read-only so that the running
// service's data stays untouched. Empty if the database does not open or holds no order.
QString TestCreditRefresh::newestOrder()
{
    QString order;
    {
        // The inner block ends the query and the connection handle before removeDatabase(), which
        // needs that no object still uses the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("orders"));
        db.setDatabaseName(stateDir.filePath("accounts.sqlite"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT id FROM orders ORDER BY created DESC LIMIT 1"), db);
            if (query.next())
                order = query.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("orders"));
    return order;
}

// As the payer's phone does: opens the order's page and presses its button.
bool TestCreditRefresh::payOrder(const QString &order)
{
    const QString ca = stateDir.filePath("certs/ca.pem");
    const QString page = baseUrl + QStringLiteral("mathocr/order/") + order;
    QProcess get;
    get.start(QStringLiteral("curl"), {"-s", "--max-time", "10", "--cacert", ca, page});
    if (!get.waitForFinished(15000))
        return false;
    // The POST sends back the token found in this page, so the fetch comes first; a page without
    // one ends the payment here.
    const QRegularExpressionMatch token =
        QRegularExpression(QStringLiteral("name=\"form_token\" value=\"([^\"]+)\""))
            .match(QString::fromUtf8(get.readAll()));
    if (!token.hasMatch())
        return false;
    QProcess post;
    // The body is thrown away and only the status code is printed, so the whole output of a
    // successful payment is "200". chopped(1) takes the trailing slash off baseUrl, as an origin
    // has no path.
    post.start(QStringLiteral("curl"), {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                                        "--cacert", ca, "-H", "Origin: " + baseUrl.chopped(1),
                                        "--data-urlencode", "form_token=" + token.captured(1), page});
    return post.waitForFinished(15000) && post.readAll() == "200";
}

void TestCreditRefresh::creditShowsOncePaid()
{
    const QString password = QSettings(stateDir.filePath("secrets"), QSettings::IniFormat)
                                 .value(QStringLiteral("demoPassword"))
                                 .toString();
    MainWindow w;
    widget<QPushButton>(w, "btnLogin")->click();
    widget<QLineEdit>(w, "userId")->setText(QStringLiteral("demo"));
    widget<QLineEdit>(w, "userPwd")->setText(password);
    widget<QPushButton>(w, "pushButton_Login")->click();
    QTRY_VERIFY_WITH_TIMEOUT(serviceClientOf(w).isSignedIn(), 20000);

    widget<QPushButton>(w, "btnPay")->click();
    auto *credit = widget<QLabel>(w, "payFee");
    auto *options = widget<QListWidget>(w, "payBox");
    QTRY_VERIFY_WITH_TIMEOUT(options->count() > 0, 10000);
    const QString before = credit->text();
    // The first run of digits in the label is taken as the credit, and the digits before 次 in the
    // first option as the amount bought. A label with 20 and an option of 100次 give an expected
    // 120.
    const QRegularExpressionMatch figure = QRegularExpression(QStringLiteral("(\\d+)")).match(before);
    QVERIFY2(figure.hasMatch(), qPrintable(before));
    const QRegularExpressionMatch bought =
        QRegularExpression(QStringLiteral("^(\\d+)次")).match(options->item(0)->text());
    QVERIFY2(bought.hasMatch(), qPrintable(options->item(0)->text()));

    QListWidgetItem *item = options->item(0);
    QTest::mouseClick(options->viewport(), Qt::LeftButton, Qt::NoModifier,
                      options->visualItemRect(item).center());
    auto *overlay = widget<QFrame>(w, "payCodeImageFrame");
    QTRY_VERIFY_WITH_TIMEOUT(overlay->isVisible(), 10000);
    // Read once the overlay is up, when the click has produced an order, so the newest row is the
    // one on show.
    const QString order = newestOrder();
    QVERIFY(!order.isEmpty());

    // Nothing paid yet: pressing "我已完成支付" says so and keeps the code.
    QTest::mouseClick(widget<QPushButton>(w, "payOkBtn"), Qt::LeftButton);
    QMessageBox *notice = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((notice = w.findChild<QMessageBox *>(QStringLiteral("noticeBox"))) != nullptr,
                             10000);
    QVERIFY2(notice->text().contains(QStringLiteral("尚未收到付款")), qPrintable(notice->text()));
    notice->close();
    QVERIFY(overlay->isVisible());
    QCOMPARE(credit->text(), before);

    // Paid on the phone: the panel shows the new credit with no click.
    QVERIFY(payOrder(order));
    const QString expected =
        QString::number(figure.captured(1).toLongLong() + bought.captured(1).toLongLong());
    QTRY_VERIFY_WITH_TIMEOUT(credit->text().contains(expected), 15000);
    QVERIFY(!overlay->isVisible());
}

QTEST_MAIN(TestCreditRefresh)
#include "tst_creditrefresh.moc"
