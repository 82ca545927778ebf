/*
 * Checks the toolbar by what a user can see and click: button order, tooltips, faces and the STATE
 * value a click sends. A test builds its own ButtonTool, adds buttons by name and reads them back
 * through layoutButtons, so the checks follow display order rather than creation order. Clicks are
 * recorded by a QSignalSpy, which relies on initTestCase having run first.
 */
#include "screenshot/buttontool.h"

#include <QLayout>
#include <QPushButton>
#include <QtTest>

namespace {

// The buttons in the order the toolbar's layout shows them, left to right.
QList<QPushButton *> layoutButtons(const ButtonTool &tool)
{
    QList<QPushButton *> result;
    auto *root = tool.findChild<QWidget *>(QStringLiteral("RootWidget"));
    if (!root || !root->layout())
        return result;
    // A spacer or another kind of widget stays in the list as null, so an index here equals the
    // position in the layout.
    for (int i = 0; i < root->layout()->count(); ++i)
        result << qobject_cast<QPushButton *>(root->layout()->itemAt(i)->widget());
    return result;
}

// Null entries become a visible placeholder, so a stray layout item shows up in the comparison
// instead of being dropped.
QStringList names(const QList<QPushButton *> &buttons)
{
    QStringList result;
    for (const QPushButton *b : buttons)
        result << (b ? b->objectName() : QStringLiteral("<not a button>"));
    return result;
}

// The mask drops the alpha byte, so only colour counts; a blank white 24x24 face gives 0 out of
// 576.
int nonWhitePixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += (image.pixel(x, y) & 0xffffff) != 0xffffff;
    return count;
}

} // namespace

class TestButtonTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void confirmAndCancel();
    void codeAndTipByName_data();
    void codeAndTipByName();
    void secondAddButtonsAppends();
    void lampTip();
};

void TestButtonTool::initTestCase()
{
    // QSignalSpy looks up argument types by name at run time; without the registration it could
    // not store the STATE argument that value<STATE>() reads back.
    qRegisterMetaType<STATE>();
}

void TestButtonTool::confirmAndCancel()
{
    ButtonTool tool;
    tool.AddButtons({QStringLiteral("OKButton"), QStringLiteral("CloseButton")});
    tool.adjustSize();
    tool.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tool));

    const QList<QPushButton *> buttons = layoutButtons(tool);
    QCOMPARE(names(buttons), QStringList({"OKButton", "CloseButton"}));
    QPushButton *ok = buttons[0];
    QPushButton *cancel = buttons[1];
    QVERIFY(ok->x() < cancel->x());
    QCOMPARE(ok->toolTip(), QStringLiteral("确定截图"));
    QCOMPARE(cancel->toolTip(), QStringLiteral("取消截图"));

    // Each face is a 24x24 area showing its embedded image on white; the confirm button keeps a
    // 5 pixel margin on its right, which separates the two faces.
    QCOMPARE(ok->size(), QSize(24 + 5, 24));
    QCOMPARE(cancel->size(), QSize(24, 24));
    // QRect::right() is x + width - 1, so with a width of 29 the cancel button must start 29
    // pixels after the confirm button's left edge, with no layout spacing between.
    QCOMPARE(cancel->x(), ok->geometry().right() + 1);
    for (QPushButton *button : buttons)
        QVERIFY2(nonWhitePixels(button->grab(QRect(0, 0, 24, 24)).toImage()) > 20,
                 qPrintable(button->objectName()));

    QSignalSpy spy(&tool, SIGNAL(clicked(STATE)));
    QTest::mouseClick(ok, Qt::LeftButton);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).value<STATE>(), STATE_OK);
    QCOMPARE(spy.at(1).at(0).value<STATE>(), STATE_CLOSE);
}

// The code column holds plain numbers, so the rows pin the numeric values of STATE as well as the
// mapping from names.
void TestButtonTool::codeAndTipByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<int>("code"); // -1: nothing emitted

    QTest::newRow("cut") << "CutButton"
                         << "cut" << 0;
    QTest::newRow("lamp, before SetLampTip") << "LampButton"
                                             << "" << 1;
    QTest::newRow("confirm") << "OKButton"
                             << "确定截图" << 2;
    QTest::newRow("cancel") << "CloseButton"
                            << "取消截图" << 3;
    // An unknown name still yields a button with that object name, but no tooltip and no signal.
    QTest::newRow("unknown name") << "SaveButton"
                                  << "" << -1;
    QTest::newRow("names are case-sensitive") << "okbutton"
                                              << "" << -1;
}

void TestButtonTool::codeAndTipByName()
{
    QFETCH(QString, name);
    QFETCH(QString, toolTip);
    QFETCH(int, code);

    ButtonTool tool;
    tool.AddButtons({name});
    const QList<QPushButton *> buttons = layoutButtons(tool);
    QCOMPARE(names(buttons), QStringList({name}));
    QCOMPARE(buttons[0]->toolTip(), toolTip);

    QSignalSpy spy(&tool, SIGNAL(clicked(STATE)));
    // click() emits synchronously and needs no visible window, so the spy can be checked at once.
    buttons[0]->click();
    if (code < 0) {
        QCOMPARE(spy.count(), 0);
    } else {
        QCOMPARE(spy.count(), 1);
        QCOMPARE(int(spy.at(0).at(0).value<STATE>()), code);
    }
}

void TestButtonTool::secondAddButtonsAppends()
{
    ButtonTool tool;
    tool.AddButtons({QStringLiteral("OKButton")});
    QPushButton *first = layoutButtons(tool).value(0);
    tool.AddButtons({QStringLiteral("CloseButton"), QStringLiteral("OKButton")});

    const QList<QPushButton *> buttons = layoutButtons(tool);
    QCOMPARE(names(buttons), QStringList({"OKButton", "CloseButton", "OKButton"}));
    // The same pointer proves that the second call kept the existing button instead of rebuilding
    // the row.
    QCOMPARE(buttons[0], first);
    QCOMPARE(tool.findChildren<QPushButton *>().size(), 3);

    QSignalSpy spy(&tool, SIGNAL(clicked(STATE)));
    first->click();
    buttons[2]->click();
    // Exactly two signals also shows that the first button was not connected a second time, which
    // would give three.
    QCOMPARE(spy.count(), 2);
    QCOMPARE(buttons[2]->toolTip(), QStringLiteral("确定截图"));
}

void TestButtonTool::lampTip()
{
    ButtonTool withLamp;
    withLamp.AddButtons(
        {QStringLiteral("LampButton"), QStringLiteral("OKButton"), QStringLiteral("LampButton")});
    const QList<QPushButton *> buttons = layoutButtons(withLamp);
    withLamp.SetLampTip(true);
    QCOMPARE(buttons[0]->toolTip(), QStringLiteral("CloseLamp"));
    QCOMPARE(buttons[2]->toolTip(), QStringLiteral("CloseLamp"));
    withLamp.SetLampTip(false);
    QCOMPARE(buttons[0]->toolTip(), QStringLiteral("OpenLamp"));
    QCOMPARE(buttons[2]->toolTip(), QStringLiteral("OpenLamp"));
    QCOMPARE(buttons[1]->toolTip(), QStringLiteral("确定截图"));

    // Without a lamp button SetLampTip must leave the other tooltips as they were.
    ButtonTool withoutLamp;
    withoutLamp.AddButtons({QStringLiteral("CloseButton"), QStringLiteral("Other")});
    withoutLamp.SetLampTip(true);
    const QList<QPushButton *> others = layoutButtons(withoutLamp);
    QCOMPARE(others[0]->toolTip(), QStringLiteral("取消截图"));
    QCOMPARE(others[1]->toolTip(), QString());
}

QTEST_MAIN(TestButtonTool)
#include "tst_buttontool.moc"
