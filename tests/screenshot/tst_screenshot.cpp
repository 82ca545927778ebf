/*
 * Drives the ScreenShot overlay with synthetic mouse and key events and checks its selection
 * model, cursors, handles, tool bar, painted pixels and the picture it hands over. For every test
 * row init() grabs the desktop first and then opens a new overlay, so captured pictures can be
 * compared with that grab. The tests act through moveTo(), press(), dragTo() and release(), which
 * share the tracked pointer position and a move counter fed by the event filter. Expected
 * rectangles are in logical coordinates, while grabbed screens are compared in device pixels. The
 * fixed positions need a 1920 x 1080 logical desktop.
 */
#include "capturetestsupport.h"
#include "screenshot/buttontool.h"
#include "screenshot/model/capturegeometry.h"
#include "screenshot/model/processobject.h"
#include "screenshot/screenshot.h"

#include <QClipboard>
#include <QPushButton>
#include <QtTest>

using CaptureGeometry::Handle;
using namespace CaptureTest;

// Lets a Handle travel through the test data table, where addColumn() and QFETCH store it in a
// QVariant.
Q_DECLARE_METATYPE(Handle)

// Reaches the overlay's private state (declared a friend by ScreenShot).
class ScreenShotProbe
{
public:
    static ProcessObject *model(const ScreenShot *s) { return s->process; }
    static ButtonTool *toolBar(const ScreenShot *s) { return s->toolBar; }
    static QWidget *handle(const ScreenShot *s, Handle h) { return s->ZoomHandle(h); }
    static QPixmap source(const ScreenShot *s) { return s->sourcePixmap; }
};

// The overlay, its window and the owner are new for each data row; ratio, desktop and pointer live
// on from one row to the next.
class TestScreenShot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void construction();
    void newSelectionByDrag();
    void moveSelection_data();
    void moveSelection();
    void resizeByHandle_data();
    void resizeByHandle();
    void rightButton();
    void pressesThatDoNothing();
    void idleCursor();
    void placement_data();
    void placement();
    void replayedDragEqualsFullRepaint();
    void finishing_data();
    void finishing();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ProcessObject *model() const { return ScreenShotProbe::model(shot); }
    ButtonTool *toolBar() const { return ScreenShotProbe::toolBar(shot); }
    QWidget *handle(Handle h) const { return ScreenShotProbe::handle(shot, h); }
    // A handle is 9 pixels wide, so its centre is exactly the point it marks: one spanning x 396
    // to 404 gives 400.
    QPoint handleCentre(Handle h) const { return handle(h)->geometry().center(); }
    Qt::CursorShape cursor() const { return shot->cursor().shape(); }

    // Handles queued events, paints included, so that the checks that follow see their effect.
    void settle() { QCoreApplication::processEvents(); }
    void moveTo(QPoint p);
    void press(QPoint p, Qt::MouseButton button = Qt::LeftButton);
    void release(QPoint p, Qt::MouseButton button = Qt::LeftButton);
    void dragTo(QPoint to, int steps);
    void select(const QRect &r);
    int whitePixels(const QImage &screen, const QRect &logical) const;
    QRect labelBox(const QRect &selection, QPoint baseline) const;

    qreal ratio = 1.0;
    // Stays on screen for the whole run as the backdrop. placement() counts pure white pixels, so
    // it relies on none being here where the label could stand.
    PatternWindow *desktop = nullptr;
    QWidget *owner = nullptr;
    ScreenShot *shot = nullptr;
    QWindow *window = nullptr;
    QImage desktopImage;    // the screen before the overlay opened
    QPoint pointer{-1, -1}; // where the test last put the pointer, kept across tests like Qt does
    // Mouse moves that reached the overlay since init().
    int moves = 0;
};

// Only counts; returning false lets the overlay handle the event as usual.
bool TestScreenShot::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == shot && event->type() == QEvent::MouseMove)
        ++moves;
    return false;
}

// Qt drops a move to where the pointer already is, and turns a press or release somewhere else into
// a move followed by the press; so moves are sent only to new places, and each must arrive.
void TestScreenShot::moveTo(QPoint p)
{
    if (p == pointer)
        return;
    // Comparing with the count just before the move keeps this check independent of how many moves
    // the test has already made.
    const int before = moves;
    QTest::mouseMove(window, p);
    pointer = p;
    settle();
    QCOMPARE(moves, before + 1);
}

void TestScreenShot::press(QPoint p, Qt::MouseButton button)
{
    moveTo(p);
    QTest::mousePress(window, button, Qt::NoModifier, p);
    settle();
}

// The button is still held during the moveTo(), so releasing away from the pointer first drags the
// selection to p.
void TestScreenShot::release(QPoint p, Qt::MouseButton button)
{
    moveTo(p);
    QTest::mouseRelease(window, button, Qt::NoModifier, p);
    settle();
}

// Moves with the pressed button from the last pointer position in equal steps.
void TestScreenShot::dragTo(QPoint to, int steps)
{
    // moveTo() updates pointer at every step, so the start has to be kept apart.
    const QPoint from = pointer;
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing avoids adding up rounding errors, and the last step lands
        // exactly on the target. From (100, 120) to (250, 225) in 5 steps the first stop is (130,
        // 141).
        moveTo(from + (to - from) * i / steps);
        // A failed QCOMPARE returns only from moveTo(), so the failure has to be looked up here to
        // end the drag.
        if (QTest::currentTestFailed())
            return;
    }
}

// Draws a selection and checks it. The overlay must have none yet, because a press outside an
// existing selection does not start another.
void TestScreenShot::select(const QRect &r)
{
    moveTo(r.topLeft());
    press(r.topLeft());
    // The end point is the top-left plus the full size, not QRect::bottomRight(), which is one
    // less: 400 x 300 at (600, 400) ends at (1000, 700), not (999, 699).
    dragTo(r.topLeft() + QPoint(r.width(), r.height()), 4);
    release(pointer);
    QCOMPARE(model()->GetRect(), r);
}

void TestScreenShot::initTestCase()
{
    // QSignalSpy keeps the argument of clicked(STATE) in a QVariant, which needs the type
    // registered.
    qRegisterMetaType<STATE>();
    ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    // The environment states the scale factor this run is meant for, 1 if unset, so a run at
    // another scale fails at once instead of testing the wrong case.
    QCOMPARE(ratio, qEnvironmentVariable("LUMO_EXPECT_DPR", QStringLiteral("1")).toDouble());
    desktop = new PatternWindow(DimPattern);
    desktop->show();
    QVERIFY(QTest::qWaitForWindowExposed(desktop));
}

// The order matters: the owner is minimised and the desktop grabbed before the overlay exists, so
// desktopImage shows what the overlay itself should capture.
void TestScreenShot::init()
{
    // finishing() checks that a confirm takes the stay-on-top flag away again, so the owner has to
    // start with it.
    owner = new QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    owner->setGeometry(1500, 900, 200, 100);
    owner->show();
    QVERIFY(QTest::qWaitForWindowExposed(owner));
    owner->showMinimized(); // without a window manager it stays on screen
    QTRY_VERIFY(owner->isMinimized());
    settle();
    desktopImage = GrabDesktop();

    shot = new ScreenShot(nullptr);
    // The owner is set on the class, not on this one overlay, so each init() sets it anew;
    // otherwise the null owner of one finishing() row would carry over.
    ScreenShot::SetOwnerWindow(owner);
    shot->show();
    QVERIFY(QTest::qWaitForWindowExposed(shot));
    window = shot->windowHandle();
    // The filter goes in and the counter is reset only after the window is exposed, so moves
    // caused by opening it are not counted.
    shot->installEventFilter(this);
    moves = 0;
}

// pointer is left alone here, because resetting it would make moveTo() expect a move that Qt
// drops.
void TestScreenShot::cleanup()
{
    delete shot;
    shot = nullptr;
    delete owner;
    owner = nullptr;
}

void TestScreenShot::construction()
{
    QCOMPARE(shot->geometry(), QApplication::desktop()->geometry());
    QCOMPARE(QSize(model()->GetScreenWidth(), model()->GetScreenHeight()), QApplication::desktop()->size());
    // The overlay's own grab must equal the one taken just before it opened, pixel for pixel.
    QCOMPARE(Comparable(ScreenShotProbe::source(shot).toImage()), desktopImage);
    QCOMPARE(ScreenShotProbe::source(shot).devicePixelRatio(), ratio);

    // The style sheet sets the mask colour through the property while State is "OpenLight".
    const QColor mask = shot->GetMaskLayerColor();
    // QColor::rgb() fills the top byte with 0xff, so it is masked off to compare only the colour,
    // black.
    QCOMPARE(mask.rgb() & 0xffffff, 0u);
    // The tolerance covers an alpha rounded to eight bits: 63/255 is 0.247 and 64/255 is 0.251.
    QVERIFY2(qAbs(mask.alphaF() - 0.25) < 0.01, qPrintable(QString::number(mask.alphaF())));

    QCOMPARE(shot->findChildren<QWidget *>(QStringLiteral("Zoom")).size(), 8);
    for (Handle h : CaptureGeometry::kHitTestOrder) {
        QCOMPARE(handle(h)->size(), QSize(9, 9));
        QVERIFY(!handle(h)->isVisible());
    }
    QVERIFY(!toolBar()->isVisible());
    QVERIFY(toolBar()->findChild<QPushButton *>(QStringLiteral("OKButton")));
    QVERIFY(toolBar()->findChild<QPushButton *>(QStringLiteral("CloseButton")));
    // (-1, -1) stands for no starting point; rightButton() expects the same value after a clear.
    QCOMPARE(model()->GetFixedPoint(), QPoint(-1, -1));
}

void TestScreenShot::newSelectionByDrag()
{
    moveTo(QPoint(100, 120));
    press(QPoint(100, 120));
    QCOMPARE(model()->GetMode(), int(ProcessObject::MODE_CORNER));
    // The pressed point stays fixed while the opposite corner follows the pointer, so reaching
    // (250, 225) gives a width of 150 and a height of 105.
    QCOMPARE(model()->GetFixedPoint(), QPoint(100, 120));
    dragTo(QPoint(250, 225), 5);
    QCOMPARE(model()->GetRect(), QRect(100, 120, 150, 105)); // moves arrive one by one
    dragTo(QPoint(400, 330), 5);
    // One move to the start and two drags of five. The press adds none, since the pointer is
    // already there.
    QCOMPARE(moves, 11);
    QVERIFY(!toolBar()->isVisible());
    release(QPoint(400, 330));

    const QRect selection(100, 120, 300, 210);
    QCOMPARE(model()->GetRect(), selection);
    QCOMPARE(model()->GetMode(), int(ProcessObject::MODE_IDLE));
    QCOMPARE(cursor(), Qt::ArrowCursor);
    QVERIFY(toolBar()->isVisible());
    // The tool bar's right edge lines up with the selection's right side at 400, and it sits 10
    // below the bottom at 330.
    QCOMPARE(toolBar()->pos(), QPoint(400 - toolBar()->width(), 340));

    // Right and bottom are position plus size, so 100 + 300 gives 400, and the edge handles sit
    // halfway, at x 250 and y 225.
    const QList<QPair<Handle, QPoint>> points = {
        {Handle::TopLeft, {100, 120}}, {Handle::Top, {250, 120}},        {Handle::TopRight, {400, 120}},
        {Handle::Left, {100, 225}},    {Handle::Right, {400, 225}},      {Handle::BottomLeft, {100, 330}},
        {Handle::Bottom, {250, 330}},  {Handle::BottomRight, {400, 330}}};
    for (const auto &p : points) {
        QVERIFY(handle(p.first)->isVisible());
        QCOMPARE(handle(p.first)->geometry(), QRect(p.second - QPoint(4, 4), QSize(9, 9)));
    }
}

// offset is how far the pointer travels, topLeft where the selection must end up. Each target
// keeps the pointer itself on the screen, so the clamping seen is that of the rectangle.
void TestScreenShot::moveSelection_data()
{
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<QPoint>("topLeft");

    QTest::newRow("free move") << QPoint(50, -30) << QPoint(650, 370);
    // Unclamped, the corner would reach (600 - 650, 400 - 480), that is (-50, -80); both
    // coordinates stop at 0.
    QTest::newRow("stops at left and top") << QPoint(-650, -480) << QPoint(0, 0);
    // Unclamped, the corner would reach (1700, 900). The size must not shrink, so the corner stops
    // at (1520, 780).
    QTest::newRow("stops at right and bottom") << QPoint(1100, 500) << QPoint(1920 - 400, 1080 - 300);
}

void TestScreenShot::moveSelection()
{
    QFETCH(QPoint, offset);
    QFETCH(QPoint, topLeft);

    select(QRect(600, 400, 400, 300));
    // Inside the selection and clear of all the handles, so the press starts a move and not a
    // resize.
    const QPoint grip(700, 500);
    moveTo(grip);
    press(grip);
    QCOMPARE(model()->GetMode(), int(ProcessObject::MODE_MOVE));
    QCOMPARE(cursor(), Qt::SizeAllCursor);
    QVERIFY(!toolBar()->isVisible());
    dragTo(grip + offset, 10);
    QCOMPARE(cursor(), Qt::SizeAllCursor);
    QCOMPARE(model()->GetRect(), QRect(topLeft, QSize(400, 300)));
    // The fixed point travels with the rectangle, so it is the new top-left corner and not the
    // place of the press.
    QCOMPARE(model()->GetFixedPoint(), topLeft);
    release(pointer);
    QCOMPARE(cursor(), Qt::ArrowCursor);
    QVERIFY(toolBar()->isVisible());
}

// Each row grabs one handle of start and drags it to target. A corner handle leaves the opposite
// corner where it was, an edge handle the opposite edge.
void TestScreenShot::resizeByHandle_data()
{
    QTest::addColumn<QRect>("start");
    QTest::addColumn<Handle>("grab");
    QTest::addColumn<int>("button");
    QTest::addColumn<QPoint>("target");
    QTest::addColumn<QRect>("result");
    QTest::addColumn<int>("pressCursor");
    QTest::addColumn<int>("dragCursor"); // after the last move: the handle now under the pointer

    const QRect s(600, 400, 400, 300); // right 1000, bottom 700
    const int fdiag = Qt::SizeFDiagCursor, bdiag = Qt::SizeBDiagCursor;
    const int ver = Qt::SizeVerCursor, hor = Qt::SizeHorCursor;
    const int left = Qt::LeftButton;
    // The corner at (1000, 700) stays, so the pointer at (500, 300) gives 500 x 400.
    QTest::newRow("top-left") << s << Handle::TopLeft << left << QPoint(500, 300) << QRect(500, 300, 500, 400)
                              << fdiag << fdiag;
    QTest::newRow("top-right") << s << Handle::TopRight << left << QPoint(1100, 350)
                               << QRect(600, 350, 500, 350) << bdiag << bdiag;
    QTest::newRow("bottom-left") << s << Handle::BottomLeft << left << QPoint(550, 800)
                                 << QRect(550, 400, 450, 400) << bdiag << bdiag;
    QTest::newRow("bottom-right") << s << Handle::BottomRight << left << QPoint(1200, 900)
                                  << QRect(600, 400, 600, 500) << fdiag << fdiag;
    // Only the pointer's y counts: the top goes from 400 to 250 and the height from 300 to 450,
    // while x 750 has no effect.
    QTest::newRow("top edge keeps its x span")
        << s << Handle::Top << left << QPoint(750, 250) << QRect(600, 250, 400, 450) << ver << ver;
    QTest::newRow("bottom edge") << s << Handle::Bottom << left << QPoint(800, 800)
                                 << QRect(600, 400, 400, 400) << ver << ver;
    QTest::newRow("left edge keeps its y span")
        << s << Handle::Left << left << QPoint(450, 550) << QRect(450, 400, 550, 300) << hor << hor;
    QTest::newRow("right edge") << s << Handle::Right << left << QPoint(1150, 550)
                                << QRect(600, 400, 550, 300) << hor << hor;
    // The pointer passes the fixed corner (1000, 700), which becomes the top-left of a 100 x 100
    // rectangle. The pointer is then at its bottom-right, whose cursor has the same diagonal.
    QTest::newRow("top-left flipped past bottom-right")
        << s << Handle::TopLeft << left << QPoint(1100, 800) << QRect(1000, 700, 100, 100) << fdiag << fdiag;
    QTest::newRow("top-right flipped past bottom-left")
        << s << Handle::TopRight << left << QPoint(500, 800) << QRect(500, 700, 100, 100) << bdiag << bdiag;
    QTest::newRow("top edge flipped below the bottom")
        << s << Handle::Top << left << QPoint(800, 800) << QRect(600, 700, 400, 100) << ver << ver;
    QTest::newRow("left edge flipped past the right")
        << s << Handle::Left << left << QPoint(1100, 550) << QRect(1000, 400, 100, 300) << hor << hor;
    QTest::newRow("any button takes a handle")
        << s << Handle::BottomRight << int(Qt::MiddleButton) << QPoint(1100, 800) << QRect(600, 400, 500, 400)
        << fdiag << fdiag;
    // All handles of a 4x4 selection overlap; the top-left one is tested first and wins.
    QTest::newRow("overlapping handles") << QRect(600, 400, 4, 4) << Handle::TopLeft << left
                                         << QPoint(590, 390) << QRect(590, 390, 14, 14) << fdiag << fdiag;
}

void TestScreenShot::resizeByHandle()
{
    QFETCH(QRect, start);
    QFETCH(Handle, grab);
    QFETCH(int, button);
    QFETCH(QPoint, target);
    QFETCH(QRect, result);
    QFETCH(int, pressCursor);
    QFETCH(int, dragCursor);

    select(start);
    const QPoint at = handleCentre(grab);
    moveTo(at);
    // Hovering over a handle of a finished selection changes nothing; the resize cursor comes with
    // the press.
    QCOMPARE(cursor(), Qt::ArrowCursor);
    press(at, Qt::MouseButton(button));
    QCOMPARE(int(cursor()), pressCursor);
    QVERIFY(!toolBar()->isVisible());
    // Stops one pixel short so that the last move is separate. For the target (500, 300) the
    // handle is then centred on (499, 299) and spans 495 to 503 across, which covers the target.
    dragTo(target - QPoint(1, 1), 6);
    moveTo(target); // the hover test sees the handles where the previous move put them
    QCOMPARE(model()->GetRect(), result);
    QCOMPARE(int(cursor()), dragCursor);
    release(target, Qt::MouseButton(button));
    QCOMPARE(cursor(), Qt::ArrowCursor);
    QCOMPARE(model()->GetMode(), int(ProcessObject::MODE_IDLE));
    QVERIFY(toolBar()->isVisible());
    // Handles keep their names relative to the resulting rectangle, so after a flip the
    // bottom-right one is still at its bottom-right.
    QCOMPARE(handle(Handle::BottomRight)->geometry().center(),
             result.topLeft() + QPoint(result.width(), result.height()));
}

// The first right press only clears the selection; the next one, with nothing selected, closes the
// overlay.
void TestScreenShot::rightButton()
{
    QSignalSpy sent(shot, SIGNAL(sendData(QPixmap)));
    QSignalSpy finished(shot, SIGNAL(clicked(STATE)));
    const QRect s(600, 400, 400, 300);
    select(s);
    // Has to be read before the clear, while the handle still marks the selection's corner.
    const QPoint oldBottomRight = handleCentre(Handle::BottomRight);

    moveTo(QPoint(100, 100));
    press(QPoint(100, 100), Qt::RightButton);
    release(QPoint(100, 100), Qt::RightButton);
    QVERIFY(shot->isVisible());
    QCOMPARE(model()->GetFixedPoint(), QPoint(-1, -1));
    // The cleared state is an empty rectangle at (-1, -1), not a null QRect at the origin.
    QCOMPARE(model()->GetRect(), QRect(-1, -1, 0, 0));
    QVERIFY(!toolBar()->isVisible());
    for (Handle h : CaptureGeometry::kHitTestOrder)
        QVERIFY(!handle(h)->isVisible());
    QCOMPARE(finished.count(), 0);

    // A hidden handle still takes a press at its last place; the cleared rectangle's corners are all
    // (-1, -1), so the overlay still has no selection afterwards.
    moveTo(oldBottomRight);
    press(oldBottomRight);
    QCOMPARE(model()->GetMode(), int(ProcessObject::MODE_CORNER));
    QCOMPARE(model()->GetFixedPoint(), QPoint(-1, -1));
    release(oldBottomRight);

    moveTo(QPoint(100, 100));
    // The press alone closes the overlay, so no release follows: the window is already hidden.
    press(QPoint(100, 100), Qt::RightButton);
    QVERIFY(!shot->isVisible());
    QCOMPARE(finished.count(), 1);
    // A cancel reports the same state as a confirm; what sets it apart is that sendData was not
    // emitted.
    QCOMPARE(finished.at(0).at(0).value<STATE>(), STATE_CUT);
    QCOMPARE(sent.count(), 0);
    QVERIFY(owner->isMinimized()); // a right-button cancel does not restore the owner
}

// With a selection in place, left and middle presses outside it, and the Escape and Return keys,
// must leave it as it is. The right button is left out because it clears.
void TestScreenShot::pressesThatDoNothing()
{
    const QRect s(600, 400, 400, 300);
    select(s);
    QVERIFY(toolBar()->isVisible());
    const QPoint toolBarAt = toolBar()->pos();
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::MiddleButton}) {
        moveTo(QPoint(100, 100));
        press(QPoint(100, 100), button);
        dragTo(QPoint(150, 150), 3);
        release(pointer, button);
        QCOMPARE(model()->GetRect(), s);
        QCOMPARE(model()->GetMode(), int(ProcessObject::MODE_IDLE));
        // Checked after the release, together with the position, so a tool bar that came back
        // elsewhere would fail.
        QVERIFY(toolBar()->isVisible());
        QCOMPARE(toolBar()->pos(), toolBarAt);
    }
    QTest::keyClick(window, Qt::Key_Escape);
    QTest::keyClick(window, Qt::Key_Return);
    settle();
    QVERIFY(shot->isVisible());
    QCOMPARE(model()->GetRect(), s);
}

void TestScreenShot::idleCursor()
{
    select(QRect(600, 400, 400, 300));
    moveTo(handleCentre(Handle::TopLeft));
    QCOMPARE(cursor(), Qt::ArrowCursor);
    moveTo(handleCentre(Handle::Right));
    QCOMPARE(cursor(), Qt::ArrowCursor);
    press(pointer);
    QCOMPARE(cursor(), Qt::SizeHorCursor);
    release(pointer);
    QCOMPARE(cursor(), Qt::ArrowCursor);

    // While a new selection is being dragged the hover test does apply.
    moveTo(QPoint(200, 200));
    press(QPoint(200, 200), Qt::RightButton); // clear
    release(QPoint(200, 200), Qt::RightButton);
    press(QPoint(200, 200));
    // The second step goes from (250, 250) to (300, 300), far from the 9-pixel handle placed at
    // (250, 250), so no handle is hit and the arrow stays.
    dragTo(QPoint(300, 300), 2);
    QCOMPARE(cursor(), Qt::ArrowCursor);
    moveTo(QPoint(302, 302)); // within the bottom-right handle placed by the previous move
    QCOMPARE(cursor(), Qt::SizeFDiagCursor);
    release(pointer);
    QCOMPARE(cursor(), Qt::ArrowCursor);
}

// Area the size label covers when drawn at the given baseline. The text and font must match what
// the overlay paints, or the box would miss part of it; one pixel is added on each side for glyph
// edges.
QRect TestScreenShot::labelBox(const QRect &selection, QPoint baseline) const
{
    const QString text = QStringLiteral("( %1 , %2 ) - ( %3 x %4 )")
                             .arg(selection.x())
                             .arg(selection.y())
                             .arg(selection.width())
                             .arg(selection.height());
    return QFontMetrics(shot->font()).boundingRect(text).translated(baseline).adjusted(-1, -1, 1, 1);
}

int TestScreenShot::whitePixels(const QImage &screen, const QRect &logical) const
{
    // Clipping to the screen keeps pixel() within the image; a box wholly outside it becomes empty
    // and counts 0.
    const QRect device = CaptureGeometry::ToDevicePixels(logical, ratio) & screen.rect();
    int count = 0;
    for (int y = device.top(); y <= device.bottom(); ++y)
        for (int x = device.left(); x <= device.right(); ++x)
            count += (screen.pixel(x, y) & 0xffffff) == 0xffffff;
    return count;
}

void TestScreenShot::placement_data()
{
    QTest::addColumn<QRect>("selection");
    QTest::addColumn<QString>("toolBarPlace");
    QTest::addColumn<bool>("labelAbove");

    QTest::newRow("room under") << QRect(300, 300, 400, 200) << "under" << true;
    // The selection ends at 1070, leaving 10 pixels below it, too few for the gap and the tool
    // bar.
    QTest::newRow("room only above") << QRect(300, 1080 - 140, 400, 130) << "above" << true;
    // Spans 10 to 1070, so the tool bar fits neither under nor above, and the label has no room
    // above the frame.
    QTest::newRow("no room: inside") << QRect(300, 10, 400, 1060) << "inside" << false;
    // This row and the next pin the limit: the label goes above only if the top is greater than
    // 20.
    QTest::newRow("top at 20: label inside") << QRect(300, 20, 400, 200) << "under" << false;
    QTest::newRow("top at 21: label above") << QRect(300, 21, 400, 200) << "under" << true;
}

void TestScreenShot::placement()
{
    QFETCH(QRect, selection);
    QFETCH(QString, toolBarPlace);
    QFETCH(bool, labelAbove);

    select(selection);
    const int x = selection.x(), y = selection.y(), w = selection.width(), h = selection.height();
    const int tw = toolBar()->width(), th = toolBar()->height();
    // The rows without room count on a tool bar of some height, so a collapsed one must fail here
    // rather than give misleading positions.
    QVERIFY(tw > 24 && th > 24);
    QPoint expected;
    if (toolBarPlace == QLatin1String("under"))
        expected = QPoint(x + w - tw, y + h + 10);
    else if (toolBarPlace == QLatin1String("above"))
        expected = QPoint(x + w - tw, y - th - 10);
    else
        expected = QPoint(x + w - tw - 5, y + h - th - 10);
    // For the selection at (300, 300) of 400 x 200 this is a right edge at x 700 and a top at y
    // 510.
    QCOMPARE(toolBar()->pos(), expected);
    QVERIFY(toolBar()->isVisible());

    settle();
    const QImage screen = GrabDesktop();
    // The two candidate baselines lie 7 above and 14 below the selection's top: for a top at 20, y
    // 13 and y 34.
    const QRect above = labelBox(selection, QPoint(x + 2, y - 7));
    const QRect inside = labelBox(selection, QPoint(x + 2, y + 14));
    const int whiteAbove = whitePixels(screen, above);
    const int whiteInside = whitePixels(screen, inside);
    // Pure white pixels of the label's text: some 15 in thin faces such as Noto Sans, 25 and more in
    // DejaVu Sans; where no label is, none at all.
    const int labelShown = 8;
    // Both places are checked, so a label painted twice, or left behind at the other place, fails
    // as well.
    QVERIFY2(labelAbove ? (whiteAbove > labelShown && whiteInside == 0)
                        : (whiteInside > labelShown && whiteAbove == 0),
             qPrintable(QStringLiteral("white above %1, inside %2").arg(whiteAbove).arg(whiteInside)));
}

// Paints a long series of small moves, then compares the screen with one full repaint and, at
// scale 1, with a picture composed here. Pixels left over from an earlier step show up as a
// difference.
void TestScreenShot::replayedDragEqualsFullRepaint()
{
    // Each move is painted on its own before the next, as when a user drags.
    moveTo(QPoint(200, 150));
    press(QPoint(200, 150));
    dragTo(QPoint(600, 450), 400); // a 400x300 selection, one pixel per step along x
    release(pointer);
    // Inside the selection, so this drag moves it.
    press(QPoint(400, 300));
    dragTo(QPoint(460, 300), 60);
    dragTo(QPoint(460, 120), 180); // the top passes 20: the label moves inside the frame
    dragTo(QPoint(300, 500), 200);
    release(pointer);
    const QPoint corner = handleCentre(Handle::BottomRight);
    moveTo(corner);
    press(corner);
    // The drag goes 500 left and 450 up from the corner of a 400 x 300 selection, leaving a
    // flipped one of 100 x 150.
    dragTo(corner - QPoint(500, 450), 150); // past the opposite corner: the rectangle flips
    release(pointer);
    moveTo(QPoint(1800, 1000));
    // Clears, so that the next press can start a new selection.
    press(QPoint(1800, 1000), Qt::RightButton);
    release(QPoint(1800, 1000), Qt::RightButton);
    press(QPoint(1500, 50));
    // Dragged up and to the left, it ends as 200 x 40 at (1300, 10), with its top in the range
    // where the label goes inside.
    dragTo(QPoint(1300, 10), 40);
    release(pointer);
    QVERIFY(!model()->GetRect().isEmpty());

    settle();
    const QImage replayed = GrabDesktop();
    // Without arguments repaint() redraws the whole widget at once, which replaces whatever the
    // partial paints left.
    shot->repaint();
    settle();
    const QImage full = GrabDesktop();
    QCOMPARE(replayed.size(), full.size());
    const QPoint diff = FirstDifference(replayed, full);
    // The pictures are saved before the QCOMPARE, because a failing one leaves the function.
    if (diff != QPoint(-1, -1)) {
        replayed.save(QDir::temp().filePath(QStringLiteral("capture-replayed.png")));
        full.save(QDir::temp().filePath(QStringLiteral("capture-full.png")));
    }
    QCOMPARE(diff, QPoint(-1, -1));

    // The reference is composed in logical coordinates, which match the screen's pixels only at
    // scale 1.
    if (ratio != 1.0)
        return;
    // The picture a straightforward full paint gives: background, full-screen mask, the selection cut
    // from the grabbed picture, the green frame and the white size label. Child widgets excluded.
    const QRect s = model()->GetRect();
    const QPixmap source = ScreenShotProbe::source(shot);
    QImage reference(source.size(), QImage::Format_ARGB32_Premultiplied);
    reference.fill(Qt::transparent);
    // QImage takes dots per metre and an inch is 0.0254 m: 96 dpi becomes 3780.
    reference.setDotsPerMeterX(qRound(shot->logicalDpiX() / 0.0254)); // the text as the screen lays it out
    reference.setDotsPerMeterY(qRound(shot->logicalDpiY() / 0.0254));
    {
        QPainter p(&reference);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::green, 1));
        p.drawPixmap(0, 0, source);
        QPixmap mask(source.size());
        mask.fill(shot->GetMaskLayerColor());
        p.drawPixmap(0, 0, mask);
        // Puts the unmasked pixels back over the mask, so it has to come after the mask and before
        // the frame.
        p.drawPixmap(s.x(), s.y(), source.copy(s));
        p.drawRect(s.x(), s.y(), s.width(), s.height());
        p.setPen(Qt::white);
        p.setFont(shot->font());
        const QString label =
            QStringLiteral("( %1 , %2 ) - ( %3 x %4 )").arg(s.x()).arg(s.y()).arg(s.width()).arg(s.height());
        p.drawText(CaptureGeometry::SizeLabelBaseline(s), label);
        // Visible children are pasted in from the grab itself, so their areas cannot differ and
        // only the overlay's own painting is judged.
        for (QWidget *child : shot->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (child->isVisible())
                p.drawImage(child->geometry().topLeft(), full.copy(child->geometry()));
        }
    }
    const QPoint naiveDiff = FirstDifference(full, Comparable(reference));
    if (naiveDiff != QPoint(-1, -1))
        Comparable(reference).save(QDir::temp().filePath(QStringLiteral("capture-reference.png")));
    QCOMPARE(naiveDiff, QPoint(-1, -1));
}

// delivered says whether sendData is emitted, ownerRestored whether the owner leaves its minimised
// state.
void TestScreenShot::finishing_data()
{
    QTest::addColumn<QRect>("selection"); // null: a click without a move
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("withOwner");
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<bool>("ownerRestored");

    const QRect s(300, 200, 250, 150);
    QTest::newRow("confirm") << s << "OKButton" << true << true << true;
    // With no owner sendData stays silent, yet the picture must still reach the clipboard.
    QTest::newRow("confirm without an owner") << s << "OKButton" << false << false << false;
    QTest::newRow("cancel") << s << "CloseButton" << true << false << true;
    QTest::newRow("click and confirm: the whole desktop") << QRect() << "OKButton" << true << true << true;
}

void TestScreenShot::finishing()
{
    QFETCH(QRect, selection);
    QFETCH(QString, button);
    QFETCH(bool, withOwner);
    QFETCH(bool, delivered);
    QFETCH(bool, ownerRestored);

    if (!withOwner)
        ScreenShot::SetOwnerWindow(nullptr);
    // A marker that shows whether a cancel left the clipboard untouched.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QList<QPixmap> received;
    bool openWhileReceiving = false;
    bool onClipboardWhileReceiving = false;
    // Records the state during the signal itself: the picture must already be on the clipboard
    // while the overlay is still open.
    connect(shot, &ScreenShot::sendData, this, [&](const QPixmap &picture) {
        received << picture;
        openWhileReceiving = shot->isVisible();
        onClipboardWhileReceiving =
            Comparable(QGuiApplication::clipboard()->image()) == Comparable(picture.toImage());
    });
    // The overlay reports that it is finished once it has closed, before the owner comes back.
    bool closedWhenFinished = false;
    bool ownerMinimisedWhenFinished = false;
    connect(shot, &ScreenShot::clicked, this, [&](STATE) {
        closedWhenFinished = !shot->isVisible();
        ownerMinimisedWhenFinished = owner->isMinimized();
    });
    QSignalSpy finished(shot, SIGNAL(clicked(STATE)));

    // A click sets the fixed point but leaves the width at 0. The tool bar still appears, and a
    // confirm then takes the whole desktop.
    if (selection.isNull()) {
        moveTo(QPoint(500, 500));
        press(QPoint(500, 500));
        release(QPoint(500, 500));
        QCOMPARE(model()->GetFixedPoint(), QPoint(500, 500));
        QCOMPARE(model()->GetWidth(), 0);
        QCOMPARE(toolBar()->pos(), QPoint(0, 0)); // never placed
    } else {
        select(selection);
    }
    QVERIFY(toolBar()->isVisible());
    QTest::mouseClick(toolBar()->findChild<QPushButton *>(button), Qt::LeftButton);
    settle();

    QVERIFY(!shot->isVisible());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).value<STATE>(), STATE_CUT);
    QCOMPARE(owner->isMinimized(), !ownerRestored);
    QVERIFY(ownerMinimisedWhenFinished);
    // The order of closing and reporting is checked for a confirm only; the owner must still be
    // minimised in both cases.
    if (button == QLatin1String("OKButton"))
        QVERIFY(closedWhenFinished);
    const bool confirmed = button == QLatin1String("OKButton");
    if (confirmed && withOwner)
        QVERIFY(!(owner->windowFlags() & Qt::WindowStaysOnTopHint));

    // desktopImage is in device pixels, so the logical selection has to be converted before it is
    // cut out.
    const QRect expectedRect =
        selection.isNull() ? desktopImage.rect() : CaptureGeometry::ToDevicePixels(selection, ratio);
    const QImage expected = desktopImage.copy(expectedRect);
    QCOMPARE(received.size(), delivered ? 1 : 0);
    if (delivered) {
        QVERIFY(openWhileReceiving);
        QVERIFY(onClipboardWhileReceiving);
        QCOMPARE(received[0].devicePixelRatio(), ratio);
        QCOMPARE(Comparable(received[0].toImage()), expected);
    }
    const QImage clipboard = QGuiApplication::clipboard()->image();
    if (confirmed)
        QCOMPARE(Comparable(clipboard), expected);
    else
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

// The class is declared in a source file, so its moc output has to be included after it.
QTEST_MAIN(TestScreenShot)
#include "tst_screenshot.moc"
