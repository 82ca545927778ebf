/*
 * Pins down the arithmetic behind the capture overlay without opening a window: the selection
 * model, the placement of toolbar and size label, and the conversion from logical to device
 * pixels. The tests are table driven, with a data function supplying rows of input and expected
 * values to the test of the same name. For the model, a row carries a function that is run on a
 * fresh ProcessObject, so no state passes from row to row. Bottom-right corners are top-left plus
 * size, one more than QRect::bottomRight() would give.
 */
#include "screenshot/model/capturegeometry.h"
#include "screenshot/model/processobject.h"

#include <QtTest>

#include <functional>

using Steps = std::function<void(ProcessObject &)>;
// Lets a function travel through a test data column and QFETCH. The macro specialises a Qt
// template, so it must stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Steps)

namespace {

// The limits the capture overlay gives the model for a 1920x1080 desktop.
void desktopLimits(ProcessObject &m)
{
    m.SetScreenSize(QSize(1920, 1080));
    m.SetMaxWidth(1920);
    m.SetMaxHeight(1080);
    // Zero minimums allow small and empty selections; the defaults would raise a 50x50 rectangle
    // to 100x100.
    m.SetMinWidth(0);
    m.SetMinHeight(0);
}

} // namespace

class TestProcessObject : public QObject
{
    Q_OBJECT

private slots:
    void model_data();
    void model();
    void contains_data();
    void contains();
    void toolBarAndLabel_data();
    void toolBarAndLabel();
    void devicePixels_data();
    void devicePixels();
};

void TestProcessObject::model_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QPoint>("topLeft");
    QTest::addColumn<QPoint>("bottomRight");
    QTest::addColumn<QPoint>("fixedPoint");
    QTest::addColumn<int>("mode");

    QTest::newRow("fresh model") << Steps([](ProcessObject &) {}) << QPoint(-1, -1) << QPoint(-1, -1)
                                 << QPoint(-1, -1) << 0;
    // The corners come from the smaller and larger coordinates: x from 40 and 100, y from 100 and
    // 160. The fixed point stays where the drag began.
    QTest::newRow("span to lower left") << Steps([](ProcessObject &m) {
        m.SetFixedPoint(QPoint(100, 100));
        m.SetMovingPoint(QPoint(40, 160));
    }) << QPoint(40, 100) << QPoint(100, 160)
                                        << QPoint(100, 100) << 0;
    QTest::newRow("span to upper left") << Steps([](ProcessObject &m) {
        m.SetFixedPoint(QPoint(100, 100));
        m.SetMovingPoint(QPoint(40, 30));
    }) << QPoint(40, 30) << QPoint(100, 100)
                                        << QPoint(100, 100) << 0;
    // The default minimum of 100 is in force here, yet the width stays 0: size limits apply in
    // SetRect, not while spanning.
    QTest::newRow("span with the fixed x gives width 0") << Steps([](ProcessObject &m) {
        m.SetFixedPoint(QPoint(100, 100));
        m.SetMovingPoint(QPoint(100, 300));
    }) << QPoint(100, 100) << QPoint(100, 300) << QPoint(100, 100)
                                                         << 0;
    QTest::newRow("span ignores limits and area") << Steps([](ProcessObject &m) {
        desktopLimits(m);
        m.SetFixedPoint(QPoint(100, 100));
        m.SetMovingPoint(QPoint(5000, -50));
    }) << QPoint(100, -50) << QPoint(5000, 100) << QPoint(100, 100)
                                                  << 0;
    // x would be 1850 but stops at 1920 - 100 = 1820; y would be -20 and stops at 0. The fixed
    // point becomes the new top-left corner.
    QTest::newRow("move stops at the top, fixed point follows") << Steps([](ProcessObject &m) {
        desktopLimits(m);
        m.SetRect(1800, 20, 100, 100);
        m.MoveBy(QPoint(50, -40));
    }) << QPoint(1820, 0) << QPoint(1920, 100) << QPoint(1820, 0)
                                                                << 0;
    QTest::newRow("move stops at the left") << Steps([](ProcessObject &m) {
        desktopLimits(m);
        m.SetRect(10, 10, 100, 100);
        m.MoveBy(QPoint(-30, 5));
    }) << QPoint(0, 15) << QPoint(100, 115) << QPoint(0, 15)
                                            << 0;
    QTest::newRow("move reaches the far edges exactly") << Steps([](ProcessObject &m) {
        desktopLimits(m);
        m.SetRect(1800, 900, 100, 100);
        m.MoveBy(QPoint(500, 500));
    }) << QPoint(1820, 980) << QPoint(1920, 1080) << QPoint(1820, 980)
                                                        << 0;
    // The far bound is 100 - 150 = -50. The target x of 10 is not negative but lies beyond that
    // bound, so the selection is pulled to -50 and its right edge meets the screen edge.
    QTest::newRow("too wide to fit: far bound applies when not negative") << Steps([](ProcessObject &m) {
        m.SetScreenSize(QSize(100, 100));
        m.SetMinHeight(0);
        m.SetRect(10, 10, 150, 20);
        m.MoveBy(QPoint(0, 0));
    }) << QPoint(-50, 10) << QPoint(100, 30) << QPoint(-50, 10) << 0;
    // Here the target x is 10 - 20 = -10, so it is set to 0 and the far bound of -50 is not
    // applied afterwards. The two rows fix the order of the checks.
    QTest::newRow("too wide to fit: 0 wins when pushed below") << Steps([](ProcessObject &m) {
        m.SetScreenSize(QSize(100, 100));
        m.SetMinHeight(0);
        m.SetRect(10, 10, 150, 20);
        m.MoveBy(QPoint(-20, 0));
    }) << QPoint(0, 10) << QPoint(150, 30) << QPoint(0, 10) << 0;
    // An empty rectangle at (-1, -1) restores the corners of a fresh model. This needs the zero
    // minimums, since the defaults would make it 100x100.
    QTest::newRow("clearing with zero minimums") << Steps([](ProcessObject &m) {
        desktopLimits(m);
        m.SetRect(300, 300, 50, 50);
        m.SetRect(-1, -1, 0, 0);
    }) << QPoint(-1, -1) << QPoint(-1, -1) << QPoint(-1, -1)
                                                 << 0;
    QTest::newRow("default minimums raise the size")
        << Steps([](ProcessObject &m) { m.SetRect(10, 10, 5, 5); }) << QPoint(10, 10) << QPoint(110, 110)
        << QPoint(-1, -1) << 0;
    QTest::newRow("default maximum caps the width")
        << Steps([](ProcessObject &m) { m.SetRect(0, 0, 12000, 50); }) << QPoint(0, 0) << QPoint(9999, 100)
        << QPoint(-1, -1) << 0;
    // The minimum is applied first and the maximum last: width 10 becomes 300, then 200; height 10
    // becomes 50, then 40.
    QTest::newRow("crossed limits: maximum wins") << Steps([](ProcessObject &m) {
        m.SetMinWidth(300);
        m.SetMaxWidth(200);
        m.SetMinHeight(50);
        m.SetMaxHeight(40);
        m.SetRect(0, 0, 10, 10);
    }) << QPoint(0, 0) << QPoint(200, 40) << QPoint(-1, -1)
                                                  << 0;
    // The minimums must be below the negative sizes, or they would replace them before the corners
    // are ordered. Then 100 - 40 = 60 and 100 - 30 = 70 become the top-left corner.
    QTest::newRow("negative size is normalised") << Steps([](ProcessObject &m) {
        m.SetMinWidth(-1000);
        m.SetMinHeight(-1000);
        m.SetRect(100, 100, -40, -30);
    }) << QPoint(60, 70) << QPoint(100, 100) << QPoint(-1, -1)
                                                 << 0;
    QTest::newRow("rect keeps fixed point and mode") << Steps([](ProcessObject &m) {
        m.SetFixedPoint(QPoint(5, 5));
        m.SetMode(ProcessObject::MODE_TOP);
        m.SetRect(20, 30, 200, 100);
    }) << QPoint(20, 30) << QPoint(220, 130) << QPoint(5, 5)
                                                     << 3;
}

void TestProcessObject::model()
{
    QFETCH(Steps, steps);
    QFETCH(QPoint, topLeft);
    QFETCH(QPoint, bottomRight);
    QFETCH(QPoint, fixedPoint);
    QFETCH(int, mode);

    ProcessObject m;
    steps(m);
    QCOMPARE(m.GetTopLeft(), topLeft);
    QCOMPARE(m.GetBottomRight(), bottomRight);
    QCOMPARE(m.GetFixedPoint(), fixedPoint);
    QCOMPARE(m.GetMode(), mode);
    QCOMPARE(m.GetLeft(), topLeft.x());
    QCOMPARE(m.GetTop(), topLeft.y());
    // Width and height are plain differences of the corners, with no extra 1 as in QRect's
    // inclusive corners.
    QCOMPARE(m.GetWidth(), bottomRight.x() - topLeft.x());
    QCOMPARE(m.GetHeight(), bottomRight.y() - topLeft.y());
}

void TestProcessObject::contains_data()
{
    QTest::addColumn<QRect>("selection"); // null: a fresh model
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<bool>("inside");

    const QRect r(10, 10, 10, 10); // (10, 10) up to (20, 20)
    QTest::newRow("centre") << r << QPoint(15, 15) << true;
    QTest::newRow("next to the top-left corner") << r << QPoint(11, 11) << true;
    QTest::newRow("next to the bottom-right corner") << r << QPoint(19, 19) << true;
    QTest::newRow("on the left edge") << r << QPoint(10, 15) << false;
    QTest::newRow("on the right edge") << r << QPoint(20, 15) << false;
    QTest::newRow("on the top edge") << r << QPoint(15, 10) << false;
    QTest::newRow("on the bottom edge") << r << QPoint(15, 20) << false;
    QTest::newRow("outside") << r << QPoint(25, 15) << false;
    // This rectangle is not null for QRect, because its height is 10, so contains() does set it on
    // the model.
    QTest::newRow("zero width") << QRect(10, 10, 0, 10) << QPoint(10, 15) << false;
    QTest::newRow("fresh model") << QRect() << QPoint(-1, -1) << false;
}

void TestProcessObject::contains()
{
    QFETCH(QRect, selection);
    QFETCH(QPoint, point);
    QFETCH(bool, inside);

    ProcessObject m;
    if (!selection.isNull()) {
        // With the default minimums the 10x10 selection would grow to 100x100 and the point (25,
        // 15) would fall inside.
        m.SetMinWidth(0);
        m.SetMinHeight(0);
        m.SetRect(selection.x(), selection.y(), selection.width(), selection.height());
    }
    QCOMPARE(m.Contains(point), inside);
}

void TestProcessObject::toolBarAndLabel_data()
{
    QTest::addColumn<QRect>("selection");
    QTest::addColumn<QPoint>("toolBar");
    QTest::addColumn<QPoint>("labelBaseline");

    // A 58x28 toolbar on a 1080 pixel high screen: it needs more than 38 pixels of room.
    QTest::newRow("room under") << QRect(300, 300, 400, 200) << QPoint(642, 510) << QPoint(302, 293);
    // The selection ends at 1041, leaving 39 pixels. The toolbar starts 10 below, at 1051, and
    // ends at 1079. Its x is the right edge minus its width: 700 - 58 = 642.
    QTest::newRow("39 pixels under is room")
        << QRect(300, 941, 400, 100) << QPoint(642, 1051) << QPoint(302, 934);
    // One pixel lower leaves 38, which is not enough, so the toolbar goes above: 942 - 28 - 10 =
    // 904.
    QTest::newRow("38 pixels under: above")
        << QRect(300, 942, 400, 100) << QPoint(642, 904) << QPoint(302, 935);
    // There are 38 pixels both above and below. Inside, the toolbar keeps 5 pixels from the right
    // edge and 10 from the bottom: 700 - 58 - 5 = 637 and 1042 - 28 - 10 = 1004.
    QTest::newRow("no room under or above: inside")
        << QRect(300, 38, 400, 1004) << QPoint(637, 1004) << QPoint(302, 31);
    // The baseline is 14 below the top edge when inside (20 + 14 = 34) and 7 above it otherwise
    // (21 - 7 = 14).
    QTest::newRow("top at 20: label inside") << QRect(50, 20, 100, 100) << QPoint(92, 130) << QPoint(52, 34);
    QTest::newRow("top at 21: label above") << QRect(50, 21, 100, 100) << QPoint(92, 131) << QPoint(52, 14);
}

void TestProcessObject::toolBarAndLabel()
{
    QFETCH(QRect, selection);
    QFETCH(QPoint, toolBar);
    QFETCH(QPoint, labelBaseline);

    QCOMPARE(CaptureGeometry::ToolBarPosition(selection, QSize(58, 28), 1080), toolBar);
    QCOMPARE(CaptureGeometry::SizeLabelBaseline(selection), labelBaseline);
}

void TestProcessObject::devicePixels_data()
{
    QTest::addColumn<QRect>("logical");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QRect>("device");

    QTest::newRow("ratio 1") << QRect(10, 20, 30, 40) << 1.0 << QRect(10, 20, 30, 40);
    QTest::newRow("ratio 2") << QRect(10, 20, 30, 40) << 2.0 << QRect(20, 40, 60, 80);
    QTest::newRow("ratio 2, empty stays empty") << QRect(5, 5, 0, 0) << 2.0 << QRect(10, 10, 0, 0);
    // Edges are scaled and rounded, not sizes: 1 gives 1.5, rounded to 2, and 2 gives 3, so the
    // width is 1. The neighbour in the next row runs from 3 to 4.5, rounded to 5, and starts
    // exactly where this one ends.
    QTest::newRow("ratio 1.5 maps edges") << QRect(1, 1, 1, 1) << 1.5 << QRect(2, 2, 1, 1);
    QTest::newRow("ratio 1.5 neighbour shares the edge") << QRect(2, 2, 1, 1) << 1.5 << QRect(3, 3, 2, 2);
}

void TestProcessObject::devicePixels()
{
    QFETCH(QRect, logical);
    QFETCH(qreal, ratio);
    QFETCH(QRect, device);

    // The capture test cuts its expected picture with this same function, so a rounding error has
    // to be caught here.
    QCOMPARE(CaptureGeometry::ToDevicePixels(logical, ratio), device);
}

// Runs with a QCoreApplication, so no display is needed; keep widgets and pixmaps out of these
// tests.
QTEST_GUILESS_MAIN(TestProcessObject)
#include "tst_processobject.moc"
