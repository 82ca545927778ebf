/*
 * Drives a FileCopy dialog through its own widgets and checks the form, the rule that enables the
 * start button, and the status lines around a backup run. A run test creates folders below a
 * temporary work folder, picks them through the chooser buttons, clicks start and waits until
 * msgLabel holds text. The answer to a chooser is armed before the click that opens it, and both
 * folders are chosen before start is clicked. Widgets are found by object name, so those names are
 * part of what is tested.
 */
#include "backup/filecopy.h"
#include "testtree.h"

#include <QApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>

using namespace TestTree;

namespace {

// shownStatus() reports in this order, so an expected list has to follow it too, whatever the
// order in which the lines appeared.
const QStringList kStatusWidgets{"progressBar", "label_5", "label_6", "label_4", "msgLabel", "label_7"};

// Answers the next folder chooser: picks the folder, or dismisses the chooser when it is empty.
// A chooser that does not take the folder is dismissed too, so a test never hangs in it.
void answerChooser(const QString &folder)
{
    // The click that opens the chooser is held up while the chooser is open, so the answer has to
    // come from a timer that fires inside the chooser's own event loop.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, folder] {
        auto *chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!chooser || !chooser->windowHandle() || !chooser->windowHandle()->isExposed())
            return;
        // Stopping comes first because events may run while the chooser closes, and another tick
        // would then answer it twice. deleteLater() is needed because the timer's connection holds
        // the lambda that is still running.
        timer->stop();
        timer->deleteLater();
        if (!folder.isEmpty()) {
            chooser->setDirectory(folder);
            // accept() is protected in QFileDialog but public in QDialog. Since it is virtual, the
            // call through the base class still runs the QFileDialog version.
            static_cast<QDialog *>(chooser)->accept(); // QFileDialog::accept(), which takes the folder
        }
        // accept() hides a chooser that took the folder. One still visible was given an empty
        // folder or refused the one it got.
        if (chooser->isVisible())
            chooser->reject();
    });
    timer->start();
}

} // namespace

// Qt Test runs the private slots. A slot ending in _data fills the table for the test of the same
// name, which then runs once per row. init() and cleanup() wrap each of those runs, so a row
// starts with its own folder and dialog.
class TestFileCopy : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void form_data();
    void form();
    void window();
    void startRule_data();
    void startRule();
    void statusAfterEachHandler();
    void runOutcome_data();
    void runOutcome();
    void stopDuringRun_data();
    void stopDuringRun();
    void escapeLetsRunGoOn();

private:
    // The type is part of the search: a widget with the right name but another class counts as
    // missing. A miss aborts the whole test program, so callers use the result without a null
    // check.
    template <typename T = QWidget> T *child(const char *name) const
    {
        auto *w = dialog->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    QStringList shownStatus() const;
    void choose(const char *button, const QString &folder);
    void chooseBoth(const QString &source, const QString &target);
    bool waitForFinish(int timeoutMs = 20000);

    // The folder is declared before the dialog and so outlives it on destruction. cleanup() keeps
    // that order: it drops the dialog, and the folder stays until the next init() replaces it.
    QScopedPointer<QTemporaryDir> dir;
    QScopedPointer<FileCopy> dialog;
};

void TestFileCopy::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    dialog.reset(new FileCopy);
}

void TestFileCopy::cleanup()
{
    dialog.reset();
}

QStringList TestFileCopy::shownStatus() const
{
    QStringList shown;
    // isHidden() reads the widget's own flag, not whether it can be seen on screen. An empty list
    // after the window closes therefore means that the lines themselves were hidden, not just the
    // window around them.
    for (const QString &name : kStatusWidgets)
        if (!child(qPrintable(name))->isHidden())
            shown << name;
    return shown;
}

void TestFileCopy::choose(const char *button, const QString &folder)
{
    answerChooser(folder);
    QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton);
}

void TestFileCopy::chooseBoth(const QString &source, const QString &target)
{
    // Both folders have to exist before a chooser can be set to them. An empty name stands for a
    // dismissed chooser and is left alone.
    for (const QString &folder : {source, target})
        QVERIFY(folder.isEmpty() || QDir().mkpath(folder));
    choose("orgChooseBtn", source);
    choose("distChooseBtn", target);
}

// The finish slot writes the count into msgLabel, which the start empties.
bool TestFileCopy::waitForFinish(int timeoutMs)
{
    // Text already in the label ends the wait at once, so the count of an earlier run has to be
    // gone first. stopDuringRun() clears it by hand before its second start.
    return QTest::qWaitFor([this] { return !child<QLabel>("msgLabel")->text().isEmpty(); }, timeoutMs);
}

void TestFileCopy::form_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("styleSheet");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hidden");

    // The row name is also the object name to look up, and the geometry is x, y, width and height
    // within the parent widget. The six hidden rows are the status widgets. Four of them share the
    // strip at y 310, so their hidden flags decide what can be read there.
    const QString f14 = QStringLiteral("font-size:14px;");
    const auto row = [](const char *name, const char *cls, QRect g, QString style, QString text,
                        bool hidden) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(cls) << g << style << text
                            << hidden;
    };
    row("label", "QLabel", {10, 190, 221, 16}, f14, QStringLiteral("需要备份的路径："), false);
    row("orgFilePath", "QLineEdit", {10, 210, 561, 25}, "", "", false);
    row("orgChooseBtn", "QPushButton", {580, 210, 61, 25}, "", QStringLiteral("浏览"), false);
    row("label_2", "QLabel", {10, 240, 221, 16}, f14, QStringLiteral("备份的目标路径："), false);
    row("distFilePath", "QLineEdit", {10, 260, 561, 25}, "", "", false);
    row("distChooseBtn", "QPushButton", {580, 260, 61, 25}, "", QStringLiteral("浏览"), false);
    row("label_5", "QLabel", {10, 290, 631, 16}, f14, QStringLiteral("正在计算待备份的文件数..."), true);
    row("label_6", "QLabel", {10, 290, 291, 16}, f14, QStringLiteral("正在备份文件，请稍候..."), true);
    row("progressBar", "QProgressBar", {10, 310, 631, 20},
        "\ntext-align:cener;\nfont-size:16px;\nheight:20px;\nline-height:20px;\n\n", "", true);
    row("label_4", "QLabel", {10, 310, 131, 25}, f14, QStringLiteral("完成备份文件数："), true);
    row("msgLabel", "QLabel", {130, 310, 511, 25}, f14, "", true);
    row("label_7", "QLabel", {10, 310, 631, 21}, "font-size:14px;\ncolor:#c30c30;",
        QStringLiteral("备份错误，请检查存储空间"), true);
    row("label_3", "QLabel", {10, 350, 631, 1}, "background-color:#adadad;\nheight:1px;", "", false);
    row("startBtn", "QPushButton", {510, 370, 61, 25}, "", QStringLiteral("开始备份"), false);
    row("cancelBtn", "QPushButton", {580, 370, 61, 25}, "", QStringLiteral("取消"), false);
    row("groupBox", "QGroupBox", {10, 10, 631, 161}, "", QStringLiteral("温馨提示"), false);
    row("labelInfo", "QLabel", {20, 30, 590, 130}, "", QStringLiteral("常用的存储介质有机械硬盘"), false);
}

void TestFileCopy::form()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    QFETCH(QString, styleSheet);
    QFETCH(QString, text);
    QFETCH(bool, hidden);

    QWidget *w = child(qPrintable(name));
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(w->styleSheet(), styleSheet);
    QCOMPARE(w->isHidden(), hidden);
    // labelInfo is the one row that sits inside groupBox, so its position of 20, 30 counts from
    // the corner of the box and not of the dialog.
    QCOMPARE(w->parentWidget(), name == QLatin1String("labelInfo") ? child("groupBox") : dialog.data());
    // contains() accepts an empty text whatever the label holds, so the second half demands an
    // empty label in that case. msgLabel is such a row, and waitForFinish() relies on text
    // appearing there.
    if (auto *label = qobject_cast<QLabel *>(w))
        QVERIFY2(label->text().contains(text) && (!text.isEmpty() || label->text().isEmpty()),
                 qPrintable(label->text()));
    if (auto *button = qobject_cast<QPushButton *>(w))
        QCOMPARE(button->text(), text);
    if (auto *box = qobject_cast<QGroupBox *>(w))
        QCOMPARE(box->title(), text);
    // The fields are read-only yet enabled, since paths enter through the chooser buttons. That
    // leaves the disabled state free to mark a run in progress, as statusAfterEachHandler()
    // checks.
    if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        QVERIFY(edit->isReadOnly());
        QVERIFY(edit->text().isEmpty());
        QVERIFY(edit->isEnabled());
    }
    if (auto *bar = qobject_cast<QProgressBar *>(w)) {
        QVERIFY(bar->isTextVisible());
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
    }
    QCOMPARE(w->isEnabled(), name != QLatin1String("startBtn"));
}

void TestFileCopy::window()
{
    QCOMPARE(dialog->objectName(), QStringLiteral("FileCopy"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("文件备份"));
    QCOMPARE(dialog->size(), QSize(652, 410));
    QCOMPARE(dialog->minimumSize(), QSize(652, 410));
    QCOMPARE(dialog->maximumSize(), QSize(652, 410));
    QCOMPARE(dialog->contextMenuPolicy(), Qt::NoContextMenu);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.data()));
    QVERIFY(dialog->isWindow());
    const Qt::WindowFlags flags = dialog->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                       Qt::WindowContextHelpButtonHint)));

    auto *info = child<QLabel>("labelInfo");
    QVERIFY(info->wordWrap());
    QVERIFY(info->alignment() & Qt::AlignTop);
    QVERIFY(info->text().startsWith(
        QStringLiteral("<html><head/><body><p style=\"line-height: 150%\">    常用")));
    QVERIFY(info->text().endsWith(QStringLiteral("澄算承诺不会收集您的任何文件信息。</p></body></html>")));
    // All of it fits its box: no line cut off at the bottom.
    QVERIFY2(info->heightForWidth(info->contentsRect().width()) <= info->contentsRect().height(),
             qPrintable(QStringLiteral("%1 > %2")
                            .arg(info->heightForWidth(info->contentsRect().width()))
                            .arg(info->contentsRect().height())));

    // Stacking, bottom to top: where label_4 and msgLabel overlap label_7 they lie above it.
    QStringList stacking;
    // Qt keeps child widgets in stacking order here: raise() moves one to the end and lower() to
    // the front. Objects that are not widgets have no place in that order and are skipped.
    for (QObject *o : dialog->children())
        if (o->isWidgetType())
            stacking << o->objectName();
    QCOMPARE(stacking, (QStringList{"label_7", "label", "label_2", "orgFilePath", "distFilePath",
                                    "orgChooseBtn", "distChooseBtn", "label_3", "startBtn", "cancelBtn",
                                    "progressBar", "msgLabel", "label_4", "label_5", "label_6", "groupBox"}));

    // Keyboard focus follows the order of creation.
    QStringList focusOrder;
    // The focus chain is a ring, so the walk starts at a known widget and ends when it comes back
    // to it. Widgets that Tab does not reach are passed over.
    QWidget *w = child("orgFilePath");
    do {
        if (w->focusPolicy() & Qt::TabFocus)
            focusOrder << w->objectName();
        w = w->nextInFocusChain();
    } while (w != child("orgFilePath"));
    QCOMPARE(focusOrder.mid(0, 6), (QStringList{"orgFilePath", "distFilePath", "orgChooseBtn",
                                                "distChooseBtn", "startBtn", "cancelBtn"}));
}

void TestFileCopy::startRule_data()
{
    QTest::addColumn<QString>("source"); // folders below the work folder; empty dismisses the chooser
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("two folders apart") << "src"
                                       << "dst" << true;
    QTest::newRow("source only") << "src"
                                 << "" << false;
    QTest::newRow("target only") << ""
                                 << "dst" << false;
    QTest::newRow("same folder") << "src"
                                 << "src" << false;
    QTest::newRow("target inside source") << "src"
                                          << "src/inner" << false;
    QTest::newRow("source inside target") << "src/inner"
                                          << "src" << false;
    // Nested by whole path components only: a sibling whose name extends the other's is apart.
    QTest::newRow("target extends the source's name") << "src"
                                                      << "src2" << true;
    // As plain text the path ending in src2 begins with the one ending in src, but the next
    // character is 2 and not a slash, so neither folder lies inside the other.
    QTest::newRow("source extends the target's name") << "src2"
                                                      << "src" << true;
    QTest::newRow("sibling backup folder") << "Documents"
                                           << "Documents-backup" << true;
    QTest::newRow("names differing in case") << "Src"
                                             << "src" << true;
}

void TestFileCopy::startRule()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(bool, enabled);

    for (const char *folder : {"src/inner", "src2", "Src", "dst", "Documents", "Documents-backup"})
        QVERIFY(QDir().mkpath(dir->path() + QLatin1Char('/') + QLatin1String(folder)));
    // An empty name stays empty so that it reaches answerChooser() as a dismissal. With the prefix
    // it would name the work folder itself.
    const auto path = [this](const QString &name) {
        return name.isEmpty() ? name : dir->path() + QLatin1Char('/') + name;
    };
    chooseBoth(path(source), path(target));
    QCOMPARE(child<QLineEdit>("orgFilePath")->text(), path(source));
    QCOMPARE(child<QLineEdit>("distFilePath")->text(), path(target));
    QCOMPARE(child("startBtn")->isEnabled(), enabled);

    // Dismissing a chooser empties its field, which disables the start.
    choose("orgChooseBtn", QString());
    QVERIFY(child<QLineEdit>("orgFilePath")->text().isEmpty());
    QVERIFY(!child("startBtn")->isEnabled());
}

void TestFileCopy::statusAfterEachHandler()
{
    write(dir->path(), QStringLiteral("src/a.txt"), "a");
    const auto fieldsEnabled = [this] {
        return child("orgFilePath")->isEnabled() && child("distFilePath")->isEnabled();
    };
    auto *bar = child<QProgressBar>("progressBar");
    dialog->show();
    QCOMPARE(shownStatus(), QStringList());
    QVERIFY(fieldsEnabled());
    QVERIFY(!child("startBtn")->isEnabled());

    chooseBoth(dir->path() + QStringLiteral("/src"), dir->path() + QStringLiteral("/dst"));
    QVERIFY(child("startBtn")->isEnabled());

    // Start: checked before the run's first report can arrive.
    QTest::mouseClick(child<QPushButton>("startBtn"), Qt::LeftButton);
    QCOMPARE(shownStatus(), (QStringList{"progressBar", "label_5"}));
    QCOMPARE(bar->value(), 0);
    QVERIFY(!fieldsEnabled());
    QVERIFY(!child("startBtn")->isEnabled());

    QVERIFY(waitForFinish());
    QCOMPARE(shownStatus(), (QStringList{"label_4", "msgLabel"}));
    QCOMPARE(child<QLabel>("msgLabel")->text(), QStringLiteral("1"));
    QCOMPARE(bar->value(), 100);
    QVERIFY(fieldsEnabled());
    QVERIFY(child("startBtn")->isEnabled());

    // The handlers are called by name, and a name or argument type that does not match makes
    // invokeMethod() return false. The call runs at once in this thread, so the next line can
    // check it. True shows label_5 and false label_6, while the finish lines of the earlier run
    // stay.
    QVERIFY(QMetaObject::invokeMethod(dialog.data(), "updateCopyProgress", Q_ARG(double, 0.37),
                                      Q_ARG(bool, true)));
    QCOMPARE(shownStatus(), (QStringList{"label_5", "label_4", "msgLabel"}));
    QCOMPARE(bar->value(), 37);
    // The percentage is cut, not rounded: 0.999 is 99.9 percent and the bar shows 99, so a run
    // that is not quite done does not look complete.
    QVERIFY(QMetaObject::invokeMethod(dialog.data(), "updateCopyProgress", Q_ARG(double, 0.999),
                                      Q_ARG(bool, false)));
    QCOMPARE(shownStatus(), (QStringList{"label_6", "label_4", "msgLabel"}));
    QCOMPARE(bar->value(), 99);
    QVERIFY(QMetaObject::invokeMethod(dialog.data(), "updateCopyProgress", Q_ARG(double, 1.5),
                                      Q_ARG(bool, false)));
    QCOMPARE(bar->value(), 99); // out of range: ignored by the bar

    QVERIFY(QMetaObject::invokeMethod(dialog.data(), "error"));
    QCOMPARE(shownStatus(), QStringList{"label_7"});
    QCOMPARE(child<QLabel>("label_7")->text(), QStringLiteral("备份错误，请检查存储空间"));
    // A failure naming a long path keeps to its line, the whole text in its tooltip.
    const QString longFailure = QStringLiteral("3 个文件未能备份，第一个是 ") + dir->path() +
                                QStringLiteral("/dst/") + QStringLiteral("很长的文件夹名称/").repeated(30) +
                                QStringLiteral("file.txt");
    // The folder name has 9 characters with its slash and is repeated 30 times, so 270 characters
    // compete for a label 631 pixels wide. The cut has to fall in the middle: the count at the
    // start and the file name at the end both survive.
    QVERIFY(QMetaObject::invokeMethod(dialog.data(), "showFailureLine", Q_ARG(QString, longFailure)));
    auto *line = child<QLabel>("label_7");
    QVERIFY(line->fontMetrics().horizontalAdvance(line->text()) <= line->contentsRect().width());
    QVERIFY(line->text().startsWith(QStringLiteral("3 个文件未能备份")));
    QVERIFY(line->text().endsWith(QStringLiteral("file.txt")));
    QCOMPARE(line->toolTip(), longFailure);
    QVERIFY(
        QMetaObject::invokeMethod(dialog.data(), "showFailureLine", Q_ARG(QString, QStringLiteral("短"))));
    QCOMPARE(line->text(), QStringLiteral("短"));
    QCOMPARE(line->toolTip(), QString());
    QCOMPARE(bar->value(), 100);
    QVERIFY(fieldsEnabled());
    QVERIFY(child("startBtn")->isEnabled());

    // The cancel button hides its lines, then closes the window, which hides them all.
    QVERIFY(QMetaObject::invokeMethod(dialog.data(), "copyFinishSlot", Q_ARG(int, 5)));
    // The finish slot has just brought lines back into view. Without them, the empty list below
    // would prove nothing about the cancel button.
    QTest::mouseClick(child<QPushButton>("cancelBtn"), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(shownStatus(), QStringList());
    QVERIFY(child("startBtn")->isEnabled());
    QCOMPARE(child<QLineEdit>("orgFilePath")->text(), dir->path() + QStringLiteral("/src"));
}

void TestFileCopy::runOutcome_data()
{
    // The last column is the text expected in label_7 when the source is missing, and in msgLabel
    // otherwise.
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("sourceMissing");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("line");

    QTest::newRow("count") << 3 << false << QStringList{"label_4", "msgLabel"} << "3";
    QTest::newRow("empty source") << 0 << false << QStringList{"label_4", "msgLabel"} << "0";
    // The finish after an error leaves the red line alone.
    QTest::newRow("source missing") << 0 << true << QStringList{"label_7"}
                                    << "备份错误，需要备份的路径不存在";
}

void TestFileCopy::runOutcome()
{
    QFETCH(int, files);
    QFETCH(bool, sourceMissing);
    QFETCH(QStringList, shown);
    QFETCH(QString, line);

    const QString source = dir->path() + QStringLiteral("/src");
    QVERIFY(QDir().mkpath(source));
    for (int i = 0; i < files; ++i)
        write(source, QStringLiteral("f%1.txt").arg(i), "x");
    dialog->show();
    chooseBoth(source, dir->path() + QStringLiteral("/dst"));
    // The removal has to come between choosing and starting: chooseBoth() would create the folder
    // again, and the start button needs both folders chosen. The run itself then meets the missing
    // path.
    if (sourceMissing)
        QVERIFY(QDir(source).removeRecursively());
    QTest::mouseClick(child<QPushButton>("startBtn"), Qt::LeftButton);
    // A run that fails also ends by writing msgLabel, although that label stays hidden, so the
    // same wait serves each row.
    QVERIFY(waitForFinish());
    QCOMPARE(shownStatus(), shown);
    QCOMPARE(child<QLabel>(sourceMissing ? "label_7" : "msgLabel")->text(), line);
    QVERIFY(child("orgFilePath")->isEnabled());
    QVERIFY(child("startBtn")->isEnabled());
}

void TestFileCopy::stopDuringRun_data()
{
    QTest::addColumn<bool>("byCancelButton");
    QTest::newRow("window closed") << false;
    QTest::newRow("cancel button") << true;
}

void TestFileCopy::stopDuringRun()
{
    QFETCH(bool, byCancelButton);

    const int files = 3000;
    // Integer division puts 100 files in a folder, so file 2999 goes to src/d29/f2999.txt. The
    // number is large so that a stop right after the start falls within the run.
    for (int i = 0; i < files; ++i)
        write(dir->path(), QStringLiteral("src/d%1/f%2.txt").arg(i / 100).arg(i), "x");
    dialog->show();
    chooseBoth(dir->path() + QStringLiteral("/src"), dir->path() + QStringLiteral("/dst"));
    QTest::mouseClick(child<QPushButton>("startBtn"), Qt::LeftButton);
    if (byCancelButton)
        QTest::mouseClick(child<QPushButton>("cancelBtn"), Qt::LeftButton);
    else
        dialog->close();
    QVERIFY(!dialog->isVisible());

    // The stopped run still reports its finish to the hidden window; showing it presents the count.
    QVERIFY(waitForFinish());
    // A count equal to the number of files would mean that the run ended before the stop took
    // effect, leaving nothing tested about stopping.
    const int counted = child<QLabel>("msgLabel")->text().toInt();
    QVERIFY2(counted < files, "the run was not stopped");
    dialog->show();
    QCOMPARE(shownStatus(), (QStringList{"label_4", "msgLabel"}));
    QVERIFY(child("label_4")->isVisible());
    QVERIFY(child("orgFilePath")->isEnabled());
    QVERIFY(child("startBtn")->isEnabled());

    // A new start runs to the end.
    child<QLabel>("msgLabel")->clear();
    QTest::mouseClick(child<QPushButton>("startBtn"), Qt::LeftButton);
    QVERIFY(waitForFinish());
    // The second run counts the full 3000, so files that the stopped run had already copied are
    // counted again.
    QCOMPARE(child<QLabel>("msgLabel")->text(), QString::number(files));
}

void TestFileCopy::escapeLetsRunGoOn()
{
    const int files = 2000;
    for (int i = 0; i < files; ++i)
        write(dir->path(), QStringLiteral("src/d%1/f%2.txt").arg(i / 100).arg(i), "x");
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.data()));
    chooseBoth(dir->path() + QStringLiteral("/src"), dir->path() + QStringLiteral("/dst"));
    QTest::mouseClick(child<QPushButton>("startBtn"), Qt::LeftButton);
    // Escape makes a QDialog call reject(), which hides the window. Unlike the two ways out in
    // stopDuringRun(), this does not stop the run, and the full count of 2000 below shows it.
    QTest::keyClick(dialog.data(), Qt::Key_Escape);
    QVERIFY(!dialog->isVisible());
    QVERIFY(!child("progressBar")->isHidden()); // no close event: the status lines stay

    QVERIFY(waitForFinish());
    QCOMPARE(child<QLabel>("msgLabel")->text(), QString::number(files));
    dialog->show();
    QCOMPARE(shownStatus(), (QStringList{"label_4", "msgLabel"}));
}

// Widgets need the QApplication that this macro creates.
QTEST_MAIN(TestFileCopy)
#include "tst_filecopy.moc"
