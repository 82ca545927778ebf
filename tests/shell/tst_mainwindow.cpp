/*
 * Pins down the look and behaviour of the main window: its widget tree, geometry, stacking, texts
 * and styles, then panel switching, dragging, the window menu and minimising. Each test function,
 * and each row of a table, gets a newly built window that is already on screen, so nothing carries
 * over between them. Widgets are looked up by object name, which makes those names part of what is
 * tested. Mouse input goes either straight to a button or, for drags, to the native window handle
 * so that Qt itself picks the receiver. State that the widgets don't expose is read through
 * MainWindowProbe.
 */
#include "mainwindow/mainwindow.h"
#include "tests/support/mainwindowprobe.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

namespace {

// The left border has the colour of the background and so can't be seen, but it takes up the same
// 4px as the highlighted one, which keeps the button's text in place when the highlight changes.
// Both strings are compared whole, so even a changed space in the program's style sheet fails the
// navigation test.
const QString kNavNormal =
    QStringLiteral("border:0;background-color:#2A2A2A;color:#c1c7d9;font-size:14px !important;"
                   "border-left:4px solid #2A2A2A;padding-right:4px;");
const QString kNavHighlight = QStringLiteral("border:0;background-color:#232323;color:#c1c7d9;font-size:14px "
                                             "!important;border-left:4px solid #337ab7;padding-right:4px;");

// The text of a label or of any button, check boxes included. Other widgets give an empty string,
// which is why editMarkdown has an empty text in the table although it shows the demo formula.
QString widgetText(const QWidget *w)
{
    if (auto *label = qobject_cast<const QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<const QAbstractButton *>(w))
        return button->text();
    return QString();
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup by name around every test function and every data row.
    void init();
    void cleanup();

    void windowFrame();
    void widgetTree_data();
    void widgetTree();
    void loginFormRows();
    void stackingOrder();
    void toolTipsAndStyles();
    void demoContent();
    void navigation_data();
    void navigation();
    void dragMovesWindowByCursorDelta();
    void dragNeedsLeftButtonOnPassiveArea();
    void windowMenuPlacement();
    void minimiseKeepsPanel();

private:
    // Searches the whole tree below the window for an object with this name and type. A wrong name
    // or type ends the test program through qFatal, so callers can use the result without a null
    // check. QVERIFY is no option here, because it returns without a value.
    template <typename T = QWidget> T *child(const char *name) const
    {
        auto *w = window->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    // Moves the cursor to a global point while the window may itself be moving.
    void moveCursorTo(const QPoint &global)
    {
        // mouseMove takes a position relative to the window, which shifts during a drag, so the
        // current position is subtracted on each call. With the window at (100, 100) and the
        // cursor going to (405, 120), the local point is (305, 20); once the window has followed
        // to (105, 100), a move to (412, 127) becomes (307, 27).
        QTest::mouseMove(window->windowHandle(), global - window->pos());
    }

    // Owned by the test: created in init and deleted in cleanup.
    MainWindow *window = nullptr;
};

void TestMainWindow::init()
{
    window = new MainWindow;
    window->move(100, 100);
    window->show();
    // The tests send mouse events to the window handle and check visibility, so the window has to
    // be on screen before they start.
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

// Also runs after a failed test, so a window left minimised or in mid-drag doesn't reach the next
// one.
void TestMainWindow::cleanup()
{
    delete window;
    window = nullptr;
}

void TestMainWindow::windowFrame()
{
    QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window->windowTitle(), QStringLiteral("澄算公式助手"));
    // Compares the complete set of flags, so an additional window hint fails as well.
    QCOMPARE(window->windowFlags(), Qt::Window | Qt::FramelessWindowHint);
    // Equal size, minimum and maximum mean that the window can't be resized.
    QCOMPARE(window->size(), QSize(760, 470));
    QCOMPARE(window->minimumSize(), QSize(760, 470));
    QCOMPARE(window->maximumSize(), QSize(760, 470));
    QVERIFY(window->testAttribute(Qt::WA_StyledBackground));
    QVERIFY(window->autoFillBackground());
    // The dark background comes from the palette; the window's own style sheet must stay empty.
    QCOMPARE(window->palette().color(QPalette::Window), QColor("#131313"));
    QCOMPARE(window->font().pointSize(), 16);
    QCOMPARE(window->contextMenuPolicy(), Qt::NoContextMenu);
    QVERIFY(window->styleSheet().isEmpty());
    QVERIFY(window->windowIcon().availableSizes().contains(QSize(32, 32)));
    QCOMPARE(window->centralWidget()->objectName(), QStringLiteral("centralWidget"));
}

// One row per widget, named after the widget's object name, which widgetTree uses to find it.
// Geometry is relative to the parent. The rectangle is also left null for payPanel and loginPanel;
// navigation checks the one of loginPanel.
void TestMainWindow::widgetTree_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry"); // null: placed by a layout
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("focus"); // -1: not checked

    // Qt::NoFocus is 0, a value worth checking, so -1 marks the rows without a focus check.
    const int nf = Qt::NoFocus;
    // clang-format off
    struct Row { const char *name, *cls, *parent; QRect geometry; bool shown; const char *text; int focus; };
    // Some rectangles reach past the 760 x 470 window, such as leftMenuBg with its height of 931,
    // and payCodeImageFrame starts at y 1090, below the lower edge. The numbers are compared as
    // they stand, without regard to what can be seen.
    const Row rows[] = {
        {"leftMenuBg", "QLabel", "centralWidget", {0, 0, 140, 931}, true, "", -1},
        {"labelHeadImage", "QLabel", "centralWidget", {35, 55, 70, 70}, true, "", -1},
        {"labelHeadeImg", "QLabel", "centralWidget", {45, 65, 50, 50}, true, "", -1},
        {"labelUserName", "QLabel", "centralWidget", {0, 130, 140, 30}, true, "未登录", -1},
        {"btnLogin", "QPushButton", "centralWidget", {0, 170, 140, 40}, true, "登录系统", nf},
        {"btnMathGet", "QPushButton", "centralWidget", {0, 210, 140, 40}, true, "公式识别", nf},
        {"btnPay", "QPushButton", "centralWidget", {0, 250, 140, 40}, true, "我要充值", nf},
        {"btnExit", "QPushButton", "centralWidget", {0, 290, 140, 40}, false, "安全退出", nf},
        {"mathPanel", "QFrame", "centralWidget", {145, 40, 635, 600}, true, "", -1},
        {"pushButton", "QPushButton", "mathPanel", {0, 7, 51, 25}, true, "截图", nf},
        {"scrollAreaImage", "QScrollArea", "mathPanel", {0, 40, 610, 128}, true, "", -1},
        {"label_pic", "QLabel", "scrollAreaWidgetContents", {}, true, "", -1},
        {"editMarkdown", "QPlainTextEdit", "mathPanel", {0, 293, 610, 131}, true, "", Qt::ClickFocus},
        {"aiBtn", "QPushButton", "mathPanel", {60, 7, 51, 25}, true, "识图", nf},
        {"webWidget", "QWidget", "mathPanel", {0, 168, 610, 125}, true, "", -1},
        {"payPanel", "QFrame", "centralWidget", {}, false, "", -1},
        {"payBox", "QListWidget", "payPanel", {0, 30, 421, 192}, true, "", nf},
        {"payTip", "QLabel", "payPanel", {0, 220, 421, 31}, true, "", -1},
        {"payFee", "QLabel", "payPanel", {-10, 0, 371, 20}, true, "", -1},
        {"loginPanel", "QFrame", "centralWidget", {}, false, "", -1},
        {"formLayoutWidget", "QWidget", "loginPanel", {130, 20, 321, 359}, true, "", -1},
        {"label_2", "QLabel", "formLayoutWidget", {}, true, "使用澄算账号登录", -1},
        {"label_3", "QLabel", "formLayoutWidget", {}, true, "账号:", -1},
        {"userId", "QLineEdit", "formLayoutWidget", {}, true, "", -1},
        {"label_4", "QLabel", "formLayoutWidget", {}, true, "密码:", -1},
        {"userPwd", "QLineEdit", "formLayoutWidget", {}, true, "", -1},
        {"checkBoxAtuoLogin", "QCheckBox", "formLayoutWidget", {}, true, "自动登录", -1},
        {"pushButton_Login", "QPushButton", "formLayoutWidget", {}, true, "登录", nf},
        {"pushButton_Register", "QPushButton", "formLayoutWidget", {}, true, "没有账号，现在去注册", nf},
        {"labelLoginMessage", "QLabel", "formLayoutWidget", {}, true, "", -1},
        {"labelHeadImage_2", "QLabel", "centralWidget", {20, 40, 100, 100}, true, "", -1},
        {"closeWinBtn", "QPushButton", "centralWidget", {725, 10, 20, 20}, true, "", nf},
        {"minWinBtn", "QPushButton", "centralWidget", {700, 10, 20, 20}, true, "", nf},
        {"moveWinBtn", "QLabel", "centralWidget", {0, 0, 1061, 40}, true, "", -1},
        {"labelLogo", "QLabel", "centralWidget", {0, 0, 140, 40}, true, "澄算公式助手", -1},
        {"payCodeImageFrame", "QFrame", "centralWidget", {100, 1090, 541, 301}, false, "", -1},
        {"payCodeLabel", "QLabel", "payCodeImageFrame", {130, 31, 160, 160}, true, "", -1},
        {"payCodeWin", "QLabel", "payCodeImageFrame", {310, 30, 160, 160}, true, "请使用微信扫码支付", -1},
        {"payOkBtn", "QPushButton", "payCodeImageFrame", {120, 210, 111, 30}, true, "我已完成支付", nf},
        {"payCloseBtn", "QPushButton", "payCodeImageFrame", {240, 210, 51, 30}, true, "关闭", nf},
        {"winMenuBtn", "QPushButton", "centralWidget", {675, 10, 20, 20}, true, "", nf},
    };
    // clang-format on
    for (const Row &r : rows)
        QTest::newRow(r.name) << QString::fromLatin1(r.cls) << QString::fromLatin1(r.parent) << r.geometry
                              << r.shown << QString::fromUtf8(r.text) << r.focus;
}

void TestMainWindow::widgetTree()
{
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);
    QFETCH(bool, shown);
    QFETCH(QString, text);
    QFETCH(int, focus);

    QWidget *w = child(QTest::currentDataTag());
    // The panels are Qt frames of their own classes: the Qt class they are built on is compared.
    const QMetaObject *qtClass = w->metaObject();
    // Climbs from the widget's own class to the first one whose name starts with Q, so a panel
    // class derived from QFrame counts as QFrame. The loop ends at QObject at the latest.
    while (!QByteArray(qtClass->className()).startsWith('Q'))
        qtClass = qtClass->superClass();
    QCOMPARE(QString::fromLatin1(qtClass->className()), className);
    QCOMPARE(w->parentWidget()->objectName(), parentName);
    if (!geometry.isNull())
        QCOMPARE(w->geometry(), geometry);
    // isHidden looks only at the widget's own state, whereas isVisible also depends on its
    // parents. That is why userId counts as shown although its loginPanel is hidden in a new
    // window.
    QCOMPARE(!w->isHidden(), shown);
    if (w->objectName() != QLatin1String("label_pic")) // shows the demo picture instead
        QCOMPARE(widgetText(w), text);
    if (focus >= 0)
        QCOMPARE(int(w->focusPolicy()), focus);
    // Clickable widgets that take no focus must show the pointing hand. The exceptions are the
    // list payBox and, through the two name prefixes, payCloseBtn and payOkBtn.
    if (focus == Qt::NoFocus && w->objectName() != QLatin1String("payBox") &&
        !w->objectName().startsWith("payC") && !w->objectName().startsWith("payO"))
        QCOMPARE(w->cursor().shape(), Qt::PointingHandCursor);
}

void TestMainWindow::loginFormRows()
{
    auto *form = qobject_cast<QFormLayout *>(child("formLayoutWidget")->layout());
    QVERIFY(form);
    QCOMPARE(form->objectName(), QStringLiteral("formLoginBox"));
    // The row numbers have gaps: none of these widgets is in row 2 or 6.
    const QList<std::tuple<const char *, int, QFormLayout::ItemRole>> cells = {
        {"label_2", 0, QFormLayout::SpanningRole},
        {"label_3", 1, QFormLayout::LabelRole},
        {"userId", 1, QFormLayout::FieldRole},
        {"label_4", 3, QFormLayout::LabelRole},
        {"userPwd", 3, QFormLayout::FieldRole},
        {"checkBoxAtuoLogin", 4, QFormLayout::FieldRole},
        {"pushButton_Login", 5, QFormLayout::FieldRole},
        {"pushButton_Register", 7, QFormLayout::FieldRole},
        {"labelLoginMessage", 8, QFormLayout::FieldRole},
    };
    for (const auto &[name, row, role] : cells) {
        int actualRow = -1;
        QFormLayout::ItemRole actualRole;
        form->getWidgetPosition(child(name), &actualRow, &actualRole);
        // For a widget outside the layout getWidgetPosition reports row -1 and leaves the role
        // unset. The row is therefore compared first, and a mismatch returns before the role is
        // read.
        QCOMPARE(actualRow, row);
        QCOMPARE(actualRole, role);
    }
    QCOMPARE(child<QLineEdit>("userId")->maxLength(), 50);
    QCOMPARE(child<QLineEdit>("userPwd")->maxLength(), 20);
    QCOMPARE(child<QLineEdit>("userPwd")->echoMode(), QLineEdit::Password);
}

// Sibling widgets are drawn in the order of children(), later ones on top. moveWinBtn covers the
// whole title strip, so it has to come before minWinBtn, closeWinBtn and winMenuBtn, or it would
// lie over them and take their clicks.
void TestMainWindow::stackingOrder()
{
    auto order = [](const QWidget *parent) {
        QStringList names;
        for (QObject *o : parent->children())
            if (o->isWidgetType())
                names << o->objectName();
        return names.join(QLatin1Char(' '));
    };
    QCOMPARE(order(window->centralWidget()),
             QStringLiteral(
                 "moveWinBtn leftMenuBg labelHeadImage labelHeadeImg btnLogin btnMathGet btnPay btnExit "
                 "mathPanel payPanel loginPanel labelHeadImage_2 labelUserName minWinBtn closeWinBtn "
                 "labelLogo payCodeImageFrame winMenuBtn"));
    QCOMPARE(order(child("mathPanel")),
             QStringLiteral("scrollAreaImage pushButton editMarkdown aiBtn webWidget"));
    QCOMPARE(order(child("payCodeImageFrame")),
             QStringLiteral("payCodeWin payCodeLabel payOkBtn payCloseBtn"));
}

void TestMainWindow::toolTipsAndStyles()
{
    QCOMPARE(child("closeWinBtn")->toolTip(), QStringLiteral("关闭窗口"));
    QCOMPARE(child("minWinBtn")->toolTip(), QStringLiteral("最小化窗口"));
    QCOMPARE(child("scrollAreaImage")->styleSheet(), QStringLiteral("background-color:#ffffff;"));
    auto *scroll = child<QScrollArea>("scrollAreaImage");
    QVERIFY(scroll->widgetResizable());
    QCOMPARE(scroll->frameShape(), QFrame::NoFrame);
    // Only a fragment of each scroll bar's style is compared, so the rest may change without
    // failing here.
    QVERIFY(scroll->verticalScrollBar()->styleSheet().contains(QLatin1String("margin:1px 2px 1px 0;")));
    QVERIFY(child<QPlainTextEdit>("editMarkdown")
                ->verticalScrollBar()
                ->styleSheet()
                .contains("width:12px; margin:1px;"));
    QVERIFY(scroll->horizontalScrollBar()->styleSheet().startsWith(
        "QScrollBar{background-color:transparent; height:12px"));
    // the logo's font family is quoted with typographic quotes, as drawn by the designer
    QVERIFY(child("labelLogo")->styleSheet().contains(QStringLiteral("font-family:‘黑体’;")));
}

// A new window already shows a sample picture together with its formula, before anything has been
// recognised.
void TestMainWindow::demoContent()
{
    auto *picture = child<QLabel>("label_pic");
    // ReturnByValue selects the overload that returns a QPixmap instead of a pointer.
    QVERIFY(!picture->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(picture->pixmap(Qt::ReturnByValue).size(), QSize(249, 78));
    const QString formula = QStringLiteral("x=\\frac{-b \\pm \\sqrt{b^{2}-4 a c}}{2 a}");
    // The same formula appears twice, between dollar signs under [Markdown] and bare under
    // [Latex].
    QCOMPARE(child<QPlainTextEdit>("editMarkdown")->toPlainText(),
             QStringLiteral("[Markdown]\n$") + formula + QStringLiteral("$\n\n[Latex]\n") + formula);
}

void TestMainWindow::navigation_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("shownPanel");
    QTest::addColumn<QRect>("panelGeometry");

    QTest::newRow("login") << "btnLogin"
                           << "loginPanel" << QRect(160, 90, 610, 600);
    QTest::newRow("recognition") << "btnMathGet"
                                 << "mathPanel" << QRect(145, 40, 635, 600);
}

// A new window shows mathPanel, so for the recognition row the first click has to leave it before
// the second can bring it back.
void TestMainWindow::navigation()
{
    QFETCH(QString, button);
    QFETCH(QString, shownPanel);
    QFETCH(QRect, panelGeometry);

    // Start from the other panel so every switch is a real change.
    child<QPushButton>(button == QLatin1String("btnLogin") ? "btnMathGet" : "btnLogin")->click();
    QTest::mouseClick(child<QPushButton>(qPrintable(button)), Qt::LeftButton);

    // Checks all three panels, so that the old one must go when the new one appears; payPanel
    // stays hidden in both rows.
    for (const char *panel : {"mathPanel", "loginPanel", "payPanel"})
        QCOMPARE(child(panel)->isVisible(), shownPanel == QLatin1String(panel));
    QCOMPARE(child(qPrintable(shownPanel))->geometry(), panelGeometry);
    // Exactly one button carries the highlight. btnExit is hidden in a new window, but its style
    // is compared too.
    for (const char *nav : {"btnLogin", "btnMathGet", "btnPay", "btnExit"})
        QCOMPARE(child(nav)->styleSheet(), button == QLatin1String(nav) ? kNavHighlight : kNavNormal);
}

void TestMainWindow::dragMovesWindowByCursorDelta()
{
    const QPoint startWindow = window->pos();
    const QPoint startCursor = startWindow + QPoint(300, 20); // on the title strip
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 20));
    QVERIFY(MainWindowProbe::dragging(*window));

    // Offsets from the starting point, not from the previous step: after {12, 7} the window stands
    // 12 right and 7 down from where it began, and the last step takes it left of its start.
    const QList<QPoint> steps = {{5, 0}, {12, 7}, {40, 31}, {-20, 15}};
    for (const QPoint &step : steps) {
        moveCursorTo(startCursor + step);
        QCOMPARE(window->pos(), startWindow + step); // every move arrived and moved the window
    }
    // The window has followed the cursor, so the point grabbed at the start is still (300, 20) in
    // window coordinates and the release adds no movement.
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 20));
    QVERIFY(!MainWindowProbe::dragging(*window));
    // With the button up the cursor moves on alone, and the window stays at the last step.
    moveCursorTo(startCursor + QPoint(90, 90));
    QCOMPARE(window->pos(), startWindow + steps.last());
}

// Three presses: on a navigation button, with the right button on the title strip, and with the
// left button there. Only the last may start a drag. Each press is followed by a release so that
// the next one starts with no drag under way.
void TestMainWindow::dragNeedsLeftButtonOnPassiveArea()
{
    const QPoint onButton = child("btnMathGet")->mapTo(window, QPoint(10, 10));
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, onButton);
    QVERIFY(!MainWindowProbe::dragging(*window));
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, onButton);

    QTest::mousePress(window->windowHandle(), Qt::RightButton, Qt::NoModifier, QPoint(300, 20));
    QVERIFY(!MainWindowProbe::dragging(*window));
    QTest::mouseRelease(window->windowHandle(), Qt::RightButton, Qt::NoModifier, QPoint(300, 20));

    // A drag ends on the release of any button.
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 20));
    QVERIFY(MainWindowProbe::dragging(*window));
    QTest::mouseRelease(window->windowHandle(), Qt::MiddleButton, Qt::NoModifier, QPoint(300, 20));
    QVERIFY(!MainWindowProbe::dragging(*window));
}

void TestMainWindow::windowMenuPlacement()
{
    // The second round shows that reopening the menu gives the same place and the same two
    // entries, with none added again.
    for (int round = 0; round < 2; ++round) {
        QPoint shownAt;
        QStringList entries;
        // Set up before the click, because the comparisons below rely on the click returning only
        // after the menu has closed. The timer fires while the menu is open, notes its position
        // and entries, and closes it. If no popup is open, shownAt stays (0, 0) and the comparison
        // fails.
        QTimer::singleShot(100, this, [&] {
            QWidget *popup = QApplication::activePopupWidget();
            if (!popup)
                return;
            shownAt = popup->pos();
            for (QAction *a : popup->actions())
                entries << a->text();
            popup->close();
        });
        QTest::mouseClick(child<QPushButton>("winMenuBtn"), Qt::LeftButton);
        // The button is 20 high and starts at y 10, so the menu opens at its lower edge, y 30.
        QCOMPARE(shownAt, window->pos() + QPoint(572, 30));
        QCOMPARE(entries, (QStringList{QStringLiteral("文件备份"), QStringLiteral("识别历史")}));
    }
    QMenu *menu = MainWindowProbe::windowMenu(*window);
    QVERIFY(!menu->actions().first()->icon().isNull());
}

// Uses the login panel because a new window starts with mathPanel; falling back to the starting
// panel after minimising would be noticed.
void TestMainWindow::minimiseKeepsPanel()
{
    child<QPushButton>("btnLogin")->click();
    QTest::mouseClick(child<QPushButton>("minWinBtn"), Qt::LeftButton);
    QCOMPARE(window->windowState(), Qt::WindowMinimized);
    window->showNormal();
    QVERIFY(child("loginPanel")->isVisible());
    QVERIFY(!child("mathPanel")->isVisible());
}

// Widgets need a QApplication, which QTEST_MAIN creates, unlike the guiless variant.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
