#include "client/remoteimage.h"
#include "tests/peer/testpictures.h"

#include <QtTest>

// The bounds on a picture the service names or sends: its bytes, then its sides as its header states
// them, each at and one past its edge.
class TestRemoteImage : public QObject
{
    Q_OBJECT

private slots:
    void bounds_data();
    void bounds();
};

void TestRemoteImage::bounds_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QSize>("decoded"); // invalid: refused

    const QByteArray small = pngOf(20, 10, Qt::green);
    const int maxBytes = int(RemoteImage::kMaxBytes);
    QTest::newRow("small") << small << QSize(20, 10);
    // Bytes after the end of a PNG are not read, so padding shows the byte bound alone.
    QTest::newRow("4 MiB") << small + QByteArray(maxBytes - small.size(), '\0') << QSize(20, 10);
    QTest::newRow("one byte over 4 MiB") << small + QByteArray(maxBytes + 1 - small.size(), '\0') << QSize();
    QTest::newRow("4096 wide") << pngOf(4096, 1, Qt::green) << QSize(4096, 1);
    QTest::newRow("4097 wide") << pngOf(4097, 1, Qt::green) << QSize();
    QTest::newRow("4096 high") << pngOf(1, 4096, Qt::green) << QSize(1, 4096);
    QTest::newRow("4097 high") << pngOf(1, 4097, Qt::green) << QSize();
    QTest::newRow("header claims 4097 x 4097") << pngClaiming(4097, 4097) << QSize();
    QTest::newRow("not a picture") << QByteArray("<html>") << QSize();
}

void TestRemoteImage::bounds()
{
    QFETCH(QByteArray, data);
    QFETCH(QSize, decoded);
    const QImage image = RemoteImage::decode(data);
    QCOMPARE(image.size(), decoded.isValid() ? decoded : QSize(0, 0));
}

QTEST_GUILESS_MAIN(TestRemoteImage)
#include "tst_remoteimage.moc"
