/*
 * Writes a small deployment.ini for each table row, loads it through DesktopSettings and compares
 * the resulting values and the problem text. Both tests go through the same load helper, which
 * overwrites one file in a temporary directory. Each test varies one setting and also checks that
 * the other one still has its default, so a bad value must not spill over to its neighbour.
 */
#include "desktopsettings.h"

#include <QTemporaryDir>
#include <QtTest>

// The [desktop] group of deployment.ini: a value within its bounds is taken, one past them falls back
// to the default and is named.
class TestDesktopSettings : public QObject
{
    Q_OBJECT

private slots:
    void historyLimit_data();
    void historyLimit();
    void captureShortcut_data();
    void captureShortcut();

private:
    DesktopSettings load(const QByteArray &desktopGroup);

    // Shared by all rows and deleted with its contents when the test object is destroyed.
    QTemporaryDir dir;
};

// The argument is appended directly after the [desktop] header, so it must consist of complete
// key=value lines; an empty one leaves the group without entries.
DesktopSettings TestDesktopSettings::load(const QByteArray &desktopGroup)
{
    const QString path = dir.filePath(QStringLiteral("deployment.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write("[service]\nserviceBaseUrl=https://127.0.0.1:8443/\n[desktop]\n" + desktopGroup);
    // Closing flushes QFile's buffer, so the text is on disk before the settings are read from the
    // same path.
    file.close();
    return DesktopSettings::load(path);
}

void TestDesktopSettings::historyLimit_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("named"); // the value is named as a problem

    // The rows sit on both sides of each bound: 1 and 100000 are kept, while 0 and 100001 give the
    // default of 1000.
    QTest::newRow("one") << QByteArray("1") << 1 << false;
    QTest::newRow("a hundred thousand") << QByteArray("100000") << 100000 << false;
    // The quotes belong to the file: in Qt's ini format they keep the spaces in the value, which
    // would otherwise be trimmed before the number is parsed.
    QTest::newRow("between spaces") << QByteArray("\" 250 \"") << 250 << false;
    QTest::newRow("zero") << QByteArray("0") << 1000 << true;
    QTest::newRow("one past the largest") << QByteArray("100001") << 1000 << true;
    QTest::newRow("negative") << QByteArray("-5") << 1000 << true;
    QTest::newRow("not a number") << QByteArray("many") << 1000 << true;
    QTest::newRow("a fraction") << QByteArray("10.5") << 1000 << true;
}

void TestDesktopSettings::historyLimit()
{
    QFETCH(QByteArray, value);
    QFETCH(int, limit);
    QFETCH(bool, named);
    const DesktopSettings settings = load("historyLimit=" + value + "\n");
    QCOMPARE(settings.historyLimit, limit);
    QCOMPARE(settings.problem().contains(QLatin1String("historyLimit")), named);
    QCOMPARE(settings.captureShortcut, QString::fromLatin1(DesktopSettings::kDefaultCaptureShortcut));
}

void TestDesktopSettings::captureShortcut_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<bool>("named");

    // A missing key gives the default, whereas a key that is present but empty gives an empty
    // shortcut, and neither counts as a problem.
    QTest::newRow("absent") << QByteArray() << QString::fromLatin1(DesktopSettings::kDefaultCaptureShortcut)
                            << false;
    QTest::newRow("another") << QByteArray("captureShortcut=Ctrl+Alt+X\n") << QStringLiteral("Ctrl+Alt+X")
                             << false;
    QTest::newRow("empty turns it off") << QByteArray("captureShortcut=\n") << QString() << false;
    // In Qt's ini format an unquoted comma turns the value into a list of strings rather than a
    // single one.
    QTest::newRow("a list") << QByteArray("captureShortcut=Ctrl+A, Ctrl+B\n")
                            << QString::fromLatin1(DesktopSettings::kDefaultCaptureShortcut) << true;
}

void TestDesktopSettings::captureShortcut()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, shortcut);
    QFETCH(bool, named);
    const DesktopSettings settings = load(line);
    // QString's comparison treats null and empty as equal, so the row that expects QString()
    // accepts either.
    QCOMPARE(settings.captureShortcut, shortcut);
    QCOMPARE(settings.problem().contains(QLatin1String("captureShortcut")), named);
    QCOMPARE(settings.historyLimit, DesktopSettings::kDefaultHistoryLimit);
}

QTEST_GUILESS_MAIN(TestDesktopSettings)
#include "tst_desktopsettings.moc"
