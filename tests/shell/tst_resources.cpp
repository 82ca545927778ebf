/*
 * Decodes the pictures embedded under :/LumoMathQss/res/image/ with QImageReader and compares them
 * with fixed expectations. The rows of imageLoads_data() feed imageLoads() one at a time, while
 * the other two slots check what a single decode does not show: the frames and delays of the
 * animation, and the number of images in the icon. Every test opens its own reader, so nothing
 * passes from one to the next.
 */
#include <QImage>
#include <QImageReader>
#include <QtTest>

// Every picture of the embedded tree loads at its documented path, format and size.
class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void imageLoads_data();
    void imageLoads();
    void busyAnimationFrames();
    void iconHoldsOneImage();
};

void TestResources::imageLoads_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("size");

    const QSize big(200, 200);
    QTest::newRow("loading") << "loading.gif" << QByteArray("gif") << QSize(32, 32);
    // The row name plus .png is the file name, so the row "menu" loads menu.png.
    for (const char *name : {"win_close_nor", "win_close_hover", "win_min_nor", "win_min_hover", "menu",
                             "menu_hover", "copy", "ex_pay"})
        QTest::newRow(name) << QString::fromLatin1(name) + QStringLiteral(".png") << QByteArray("png") << big;
    QTest::newRow("logo") << "logo.ico" << QByteArray("ico") << QSize(32, 32);
    QTest::newRow("ok") << "ok.png" << QByteArray("png") << QSize(18, 18);
    QTest::newRow("close") << "close.png" << QByteArray("png") << QSize(18, 18);
    QTest::newRow("header") << "header.png" << QByteArray("png") << QSize(50, 50);
    QTest::newRow("demo") << "demo.png" << QByteArray("png") << QSize(249, 78);
    QTest::newRow("demoLatex") << "demoLatex.png" << QByteArray("png") << QSize(288, 92);
}

void TestResources::imageLoads()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, format);
    QFETCH(QSize, size);

    QImageReader reader(QStringLiteral(":/LumoMathQss/res/image/") + file);
    // Empty for a missing or unreadable file, so a wrong path already fails here.
    QCOMPARE(reader.format(), format);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), size);
}

void TestResources::busyAnimationFrames()
{
    // The delays as stored in the file: QMovie's own figure shrinks by the time a frame took to decode.
    QImageReader reader(QStringLiteral(":/LumoMathQss/res/image/loading.gif"));
    QCOMPARE(reader.imageCount(), 8);
    for (int frame = 0; frame < 8; ++frame) {
        QVERIFY(!reader.read().isNull());
        QCOMPARE(reader.nextImageDelay(), 80);
    }
    // A ninth read has to give a null image, which confirms the count of eight by decoding.
    QVERIFY(reader.read().isNull());
}

void TestResources::iconHoldsOneImage()
{
    QImageReader reader(QStringLiteral(":/LumoMathQss/res/image/logo.ico"));
    QCOMPARE(reader.imageCount(), 1);
    const QImage image = reader.read();
    QCOMPARE(image.size(), QSize(32, 32));
    QCOMPARE(image.depth(), 32);
}

QTEST_MAIN(TestResources)
#include "tst_resources.moc"
