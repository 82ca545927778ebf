/*
 * Tests the way of a picture into the program and out to the service. PictureIntake takes a file,
 * raw bytes or mime data and returns either a picture or a refusal text; RecognitionPicture then
 * fits the picture to the pixel and byte limits of a request. Fixtures are built in memory, some
 * with headers that claim far more pixels than they carry, so a limit can be tested without a huge
 * picture. The tests share only a temporary directory, in which they use separate file names.
 */
#include "answer/pictureintake.h"
#include "answer/recognitionpicture.h"

#include <QBuffer>
#include <QImageReader>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "tests/peer/testpictures.h"

namespace {

// Width and height differ, so swapped sides would be noticed, and the one white pixel shows
// whether the content survived decoding.
QImage testPicture()
{
    QImage image(40, 24, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 60));
    image.setPixelColor(3, 5, Qt::white);
    return image;
}

// Stops the whole run with qFatal if the format cannot be written, since the tests would otherwise
// go on with empty bytes.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        qFatal("cannot write %s", format);
    return bytes;
}

// A JPEG whose header claims width x height, cut off a few bytes into its picture data: a reader
// that trusted it would decode the whole picture, grey where the data is missing.
QByteArray jpegClaiming(int width, int height)
{
    // A genuine small JPEG is the base, so all segments before the picture data are well formed
    // and only the claimed size is untrue.
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::darkGreen);
    QByteArray bytes = encoded(small, "jpeg");
    // FF C0 starts the baseline frame header and FF DA the scan header, after which the compressed
    // data follows.
    const int frame = bytes.indexOf("\xff\xc0");
    const int scan = bytes.indexOf("\xff\xda");
    if (frame < 0 || scan < 0)
        qFatal("no baseline JPEG");
    // JPEG stores height before width, high byte first: 8000 is 0x1F40 and becomes 1F 40. The
    // fields lie 5 bytes after the marker's start, behind the marker (2), the segment length (2)
    // and the sample precision (1).
    const char size[] = {char(height >> 8), char(height), char(width >> 8), char(width)};
    bytes.replace(frame + 5, 4, QByteArray(size, 4));
    // The length counts its own two bytes but not the marker, so the data begins at scan + 2 +
    // scanLength, and eight bytes of it are kept. The quint8 casts stop a byte of 0x80 or more
    // from being sign-extended where char is signed.
    const int scanLength = (quint8(bytes.at(scan + 2)) << 8) | quint8(bytes.at(scan + 3));
    return bytes.left(scan + 2 + scanLength + 8);
}

// A 1x1 GIF; Qt reads GIF but does not write it.
const QByteArray
    kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
         ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
         43);

} // namespace

// Which pasted or dropped pictures are taken, and that the refused ones are refused before decoding.
class TestPictureIntake : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void acceptedFormats_data();
    void acceptedFormats();
    void refused_data();
    void refused();
    void pixelBoundAtItsEdge_data();
    void pixelBoundAtItsEdge();
    void byteBoundAtItsEdge_data();
    void byteBoundAtItsEdge();
    void sentPictureFitsTheService_data();
    void sentPictureFitsTheService();
    void sentPictureFitsTheBody();
    void oversizedFileIsRefusedUnread();
    void mimeDataPrefersFilesThenEncodedData();

private:
    QTemporaryDir dir;
};

void TestPictureIntake::initTestCase()
{
    QVERIFY(dir.isValid());
    // WebP support comes from a separate Qt plugin; checking here names the missing package
    // instead of leaving the WebP rows to fail without a reason.
    QVERIFY2(QImageReader::supportedImageFormats().contains("webp"),
             "WebP plugin (qt5-image-formats-plugins)");
    QVERIFY(!QImage::fromData(kGif).isNull()); // a real GIF, refused for its format only
}

void TestPictureIntake::acceptedFormats_data()
{
    // The file name matters only for the road through fromFile, as fromData sees bytes alone.
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("png") << QByteArray("png") << "a.png";
    QTest::newRow("jpeg") << QByteArray("jpeg") << "b.jpg";
    QTest::newRow("bmp") << QByteArray("bmp") << "c.bmp";
    QTest::newRow("webp") << QByteArray("webp") << "d.webp";
    QTest::newRow("png named .txt: judged by content") << QByteArray("png") << "e.txt";
}

void TestPictureIntake::acceptedFormats()
{
    QFETCH(QByteArray, format);
    QFETCH(QString, fileName);
    const QByteArray bytes = encoded(testPicture(), format.constData());
    const QString path = dir.filePath(fileName);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing flushes the bytes, which fromFile then reads through the path.
    file.close();

    // The same bytes go in as a file and as data, and both roads have to give the same result.
    for (const PictureIntake::Result &r : {PictureIntake::fromFile(path), PictureIntake::fromData(bytes)}) {
        QVERIFY2(r.accepted(), qPrintable(r.refusal));
        QCOMPARE(r.picture.size(), QSize(40, 24));
        if (format != "jpeg" && format != "webp") // lossless formats keep the exact pixels
            QCOMPARE(r.picture.pixelColor(3, 5), QColor(Qt::white));
    }
}

void TestPictureIntake::refused_data()
{
    // The reason is a fragment of the refusal text, which tells apart a wrong format, too many
    // pixels and a failed decoding.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("text") << QByteArray("\\frac{1}{2} is not a picture") << "PNG、JPEG、BMP 或 WebP";
    QTest::newRow("gif") << kGif << "PNG、JPEG、BMP 或 WebP";
    QTest::newRow("empty") << QByteArray() << "PNG、JPEG、BMP 或 WebP";
    // The claimed size makes 10,000,000,000 pixels, more than a 32-bit integer can hold.
    QTest::newRow("header claims 100000 x 100000") << pngClaiming(100000, 100000) << "1600 万像素";
    QTest::newRow("header claims 8001 x 8000") << pngClaiming(8001, 8000) << "1600 万像素";
    // Sixty bytes include the signature and the size header, 33 bytes together, so format and size
    // pass and only the decoding fails.
    QTest::newRow("truncated png") << encoded(testPicture(), "png").left(60) << "无法解码";
}

void TestPictureIntake::refused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const PictureIntake::Result r = PictureIntake::fromData(bytes);
    QVERIFY(!r.accepted());
    QVERIFY2(r.refusal.contains(reason), qPrintable(r.refusal));
}

void TestPictureIntake::pixelBoundAtItsEdge_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason"); // empty: taken
    // One bit per pixel keeps the full-size picture at about 2 MB in memory. Its 4000 x 4000
    // pixels are exactly 16,000,000, the most that is taken.
    QImage atTheBound(4000, 4000, QImage::Format_Mono);
    atTheBound.fill(1);
    QTest::newRow("png of 4000 x 4000") << encoded(atTheBound, "png") << QString();
    // One column more makes 16,004,000 pixels, and the next row does the same with the height, so
    // both sides are seen to count.
    QTest::newRow("png header 4001 x 4000") << pngClaiming(4001, 4000) << "1600 万像素";
    QTest::newRow("png header 4000 x 4001") << pngClaiming(4000, 4001) << "1600 万像素";
    QTest::newRow("truncated jpeg claiming 8000 x 8000") << jpegClaiming(8000, 8000) << "1600 万像素";
    QTest::newRow("truncated jpeg claiming 4001 x 4000") << jpegClaiming(4001, 4000) << "1600 万像素";
    // The limit is on the product and not on a side: 16000 x 1000 is again 16,000,000. The cut-off
    // data is no reason for refusal here, unlike with the truncated PNG.
    QTest::newRow("truncated jpeg claiming 16000 x 1000") << jpegClaiming(16000, 1000) << QString();
}

// The most pixels taken are the most the service reads, judged by the header before decoding.
void TestPictureIntake::pixelBoundAtItsEdge()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const PictureIntake::Result r = PictureIntake::fromData(bytes);
    if (reason.isEmpty()) {
        QVERIFY2(r.accepted(), qPrintable(r.refusal));
        // Each accepted row lies exactly on the bound, so this also shows that the picture was not
        // scaled down on the way in.
        QCOMPARE(qint64(r.picture.width()) * r.picture.height(), 16'000'000);
    } else {
        QVERIFY(!r.accepted());
        QVERIFY2(r.refusal.contains(reason), qPrintable(r.refusal));
    }
}

void TestPictureIntake::byteBoundAtItsEdge_data()
{
    QTest::addColumn<QString>("path"); // "file", "data" or "clipboard"
    QTest::addColumn<qint64>("size");
    // That is 52,428,800 bytes; the rows use this size and 52,428,801.
    const qint64 bound = 50LL * 1024 * 1024;
    for (const char *path : {"file", "data", "clipboard"}) {
        QTest::addRow("%s of 50 MB", path) << QString::fromLatin1(path) << bound;
        QTest::addRow("%s one byte over", path) << QString::fromLatin1(path) << bound + 1;
    }
}

// A picture padded to the size: taken at 50 MB (the bytes past its end are not read), refused one
// byte over, on every road in.
void TestPictureIntake::byteBoundAtItsEdge()
{
    QFETCH(QString, path);
    QFETCH(qint64, size);
    const QByteArray png = encoded(testPicture(), "png");
    PictureIntake::Result r;
    if (path == QLatin1String("file")) {
        const QString file = dir.filePath(QStringLiteral("padded.png"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(png);
        QVERIFY(out.resize(size)); // sparse: nothing written past the picture
        out.close();
        r = PictureIntake::fromFile(file);
        QFile::remove(file);
    } else if (path == QLatin1String("data")) {
        // A PNG ends with its own end chunk, so the zeros after it change the size but not the
        // picture.
        const QByteArray bytes = png + QByteArray(int(size - png.size()), '\0');
        r = PictureIntake::fromData(bytes);
    } else {
        QMimeData mime;
        mime.setData(QStringLiteral("image/png"), png + QByteArray(int(size - png.size()), '\0'));
        r = PictureIntake::fromMimeData(&mime);
    }
    // The bound itself is included, so equality belongs to the accepted side.
    if (size <= PictureIntake::kMaxFileBytes) {
        QVERIFY2(r.accepted(), qPrintable(r.refusal));
        QCOMPARE(r.picture.size(), QSize(40, 24));
    } else {
        QVERIFY(!r.accepted());
        QVERIFY2(r.refusal.contains(QStringLiteral("50 MB")), qPrintable(r.refusal));
    }
}

void TestPictureIntake::sentPictureFitsTheService_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("sent");
    QTest::newRow("small") << QSize(640, 480) << QSize(640, 480);
    QTest::newRow("at the bound") << QSize(4000, 4000) << QSize(4000, 4000);
    // 4000 x 4001 is 16,004,000 pixels, so both sides shrink by the root of 16,000,000 /
    // 16,004,000, about 0.999875. That gives 3999.5 and 4000.5, and rounding down gives 3999 x
    // 4000.
    QTest::newRow("one row over") << QSize(4000, 4001) << QSize(3999, 4000);
    QTest::newRow("two screens side by side") << QSize(7680, 2160) << QSize(7542, 2121);
    // A side cannot shrink below one pixel. With the height held at 1, the width alone has to come
    // down to the bound, and the proportions are given up.
    QTest::newRow("one long line") << QSize(40'000'000, 1) << QSize(16'000'000, 1);
    // The factor is the root of 16 / 40, about 0.632: the width of 1.26 becomes 1 and the height
    // 12,649,110.
    QTest::newRow("one tall column") << QSize(2, 20'000'000) << QSize(1, 12'649'110);
}

// What is sent never holds more pixels than the service takes, and keeps its proportions.
void TestPictureIntake::sentPictureFitsTheService()
{
    QFETCH(QSize, size);
    QFETCH(QSize, sent);
    QCOMPARE(RecognitionPicture::fittedSize(size), sent);
    QVERIFY(qint64(sent.width()) * sent.height() <= 16'000'000);
}

// A picture whose PNG is larger than the request body takes is scaled down until it fits: sent as it
// is at its PNG's size, scaled one byte below, proportions kept.
void TestPictureIntake::sentPictureFitsTheBody()
{
    QImage noise(600, 400, QImage::Format_RGB32); // noise does not compress: bytes follow pixels
    // The fixed seed gives the same noise in each run. The unsigned arithmetic wraps around by
    // definition, and the shift drops the low bits, which vary least in such a generator.
    quint32 seed = 7;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, (seed = seed * 1664525u + 1013904223u) >> 8);
    // The limit is taken from the measured size, so the test stays exactly on the edge however
    // well the PNG writer compresses.
    const qint64 pngBytes = RecognitionPicture::png(noise).size();

    const RecognitionPicture::Encoded asItIs = RecognitionPicture::encode(noise, pngBytes);
    QVERIFY(!asItIs.scaled);
    QCOMPARE(asItIs.size, noise.size());
    // PNG is lossless, so a picture sent as it is has to decode to equal pixels.
    QCOMPARE(QImage::fromData(asItIs.png, "PNG"), noise);

    const RecognitionPicture::Encoded scaled = RecognitionPicture::encode(noise, pngBytes - 1);
    QVERIFY(scaled.scaled);
    // The 240,000 pixels are far below the pixel limit, so the scaling has to be put down to the
    // bytes alone.
    QVERIFY(!scaled.tooManyPixels);
    QVERIFY(scaled.png.size() <= pngBytes - 1);
    QCOMPARE(QImage::fromData(scaled.png, "PNG").size(), scaled.size);
    // At 3:2, twice the width equals three times the height. Whole pixels allow a small
    // difference: 599 x 399 gives 1198 - 1197 = 1.
    QVERIFY(scaled.size.width() < 600 && qAbs(scaled.size.width() * 2 - scaled.size.height() * 3) <= 3);
}

// A file over the limit is refused on its size alone: a sparse file of 60 MB is never read.
void TestPictureIntake::oversizedFileIsRefusedUnread()
{
    // The file starts with a real picture, so its format cannot be the reason for the refusal.
    const QString path = dir.filePath(QStringLiteral("huge.png"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(encoded(testPicture(), "png"));
    QVERIFY(file.resize(60LL * 1024 * 1024));
    file.close();
    const PictureIntake::Result r = PictureIntake::fromFile(path);
    QVERIFY(!r.accepted());
    QVERIFY2(r.refusal.contains(QStringLiteral("50 MB")), qPrintable(r.refusal));
}

void TestPictureIntake::mimeDataPrefersFilesThenEncodedData()
{
    const QString path = dir.filePath(QStringLiteral("drop.bmp"));
    QVERIFY(testPicture().save(path, "BMP"));

    // The text that comes along with a dropped file does not get in the way of the file.
    QMimeData fileDrop;
    fileDrop.setUrls({QUrl::fromLocalFile(path)});
    fileDrop.setText(QStringLiteral("ignored"));
    QVERIFY(PictureIntake::fromMimeData(&fileDrop).accepted());

    // The same file is accepted alone above, so it is the number of files that is refused.
    QMimeData twoFiles;
    twoFiles.setUrls({QUrl::fromLocalFile(path), QUrl::fromLocalFile(path)});
    QVERIFY(!PictureIntake::fromMimeData(&twoFiles).accepted());

    // A link that is not a local file is refused by itself. Once picture data is added to the same
    // object, that data is used.
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.com/a.png"))});
    QVERIFY(!PictureIntake::fromMimeData(&remote).accepted());
    // A picture dragged from a browser: its link and its data.
    remote.setData(QStringLiteral("image/png"), encoded(testPicture(), "png"));
    QCOMPARE(PictureIntake::fromMimeData(&remote).picture.size(), QSize(40, 24));

    QMimeData data;
    data.setData(QStringLiteral("image/webp"), encoded(testPicture(), "webp"));
    QCOMPARE(PictureIntake::fromMimeData(&data).picture.size(), QSize(40, 24));

    // Encoded mime data is held to the pixel limit too: 20000 x 20000 claims 400,000,000 pixels.
    QMimeData oversized;
    oversized.setData(QStringLiteral("image/png"), pngClaiming(20000, 20000));
    QVERIFY(!PictureIntake::fromMimeData(&oversized).accepted());

    QMimeData gif;
    gif.setData(QStringLiteral("image/gif"), kGif);
    QVERIFY(!PictureIntake::fromMimeData(&gif).accepted());

    // With nothing usable there still has to be a refusal text, so that the caller has something
    // to show.
    QMimeData text;
    text.setText(QStringLiteral("x^2"));
    const PictureIntake::Result r = PictureIntake::fromMimeData(&text);
    QVERIFY(!r.accepted());
    QVERIFY(!r.refusal.isEmpty());

    // An image set directly as a QImage has no encoded bytes to judge, and is accepted as it is.
    QMimeData inProcess;
    inProcess.setImageData(testPicture());
    QVERIFY(PictureIntake::fromMimeData(&inProcess).accepted());
}

// Needs no display: QImage and the image plugins work under a QCoreApplication.
QTEST_GUILESS_MAIN(TestPictureIntake)
#include "tst_pictureintake.moc"
