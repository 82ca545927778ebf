/*
 * Exercises the result box, the picture area and the history window by handing prepared replies to
 * the main window's service client and working its widgets, found by object name. Clipboard checks
 * go through xclip, a separate process, so they cover what other programs really receive or offer.
 * init() points XDG_DATA_HOME at a new folder before it builds the window, which gives each test
 * its own history database. The tests then follow a reply or picture from its arrival to the menu,
 * label, clipboard or table where it should show.
 */
#include "history/historystore.h"
#include "history/window/historywindow.h"
#include "mainwindow/mainwindow.h"
#include "tests/peer/testpictures.h"
#include "tests/support/mainwindowprobe.h"
#include "tests/support/windowtest.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

namespace {

// Text that is not valid JSON becomes an empty object and is still handed over as a success, so a
// slip in a test's literal shows up as an empty result, not as a parse error.
void recognise(MainWindow &w, const char *reply)
{
    answerRecognition(serviceClientOf(w), QJsonDocument::fromJson(reply).object(), true);
}

void refuse(MainWindow &w)
{
    answerRecognition(serviceClientOf(w), {{QStringLiteral("msg"), QStringLiteral("no")}}, false);
}

// One fraction as Markdown text, LaTeX and MathML, so that all six copy entries have something to
// copy. In these raw strings the double backslash is JSON's own escape: \\frac reaches the window
// as \frac.
const char *const kReply =
    R"({"text":"$\\frac{a}{b}$","latex_styled":"\\frac{a}{b}",)"
    R"("data":[{"type":"mathml","value":"<math><mfrac><mi>a</mi><mi>b</mi></mfrac></math>"}]})";

// A single colour is enough, because the tests compare sizes or one sample pixel. It also lets
// lossy formats such as JPEG be used.
QImage testPicture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(20, 120, 220));
    return image;
}

// A format that Qt has no writer for leaves the result empty. WebP depends on an image plugin
// being installed.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Runs a program to its end while this process keeps serving its own clipboard.
QByteArray run(const QString &program, const QStringList &arguments, const QByteArray &input = QByteArray())
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return QByteArray("<not started>");
    // Null and empty differ here: the default argument is null and leaves the program's input
    // open, while an empty but non-null array is still written and followed by end of input.
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    QElapsedTimer clock;
    clock.start();
    // Reading the clipboard makes xclip ask this process for the data when it owns the selection.
    // A blocking waitForFinished() would keep that request unanswered until its timeout, so the
    // loop keeps processing events.
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 10000)
        QTest::qWait(10);
    return process.readAllStandardOutput();
}

// The clipboard as another program reads it.
QString clipboardSeenByOthers()
{
    return QString::fromUtf8(run(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"}));
}

// Another program (xclip) takes the clipboard with `bytes` as `type`; it serves it until replaced.
void offerOnClipboard(const QByteArray &bytes, const QString &type, const QString &qtFormat)
{
    // type is the target name offered to X11 and qtFormat the name under which Qt lists it. They
    // differ for text, where UTF8_STRING appears as text/plain.
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", type, "-i"});
    QVERIFY(xclip.waitForStarted(5000));
    xclip.write(bytes);
    // xclip reads its input to the end before it offers anything, so the channel must be closed.
    xclip.closeWriteChannel();
    // xclip leaves a child behind that owns the selection; the parent ends once it is set.
    QVERIFY(xclip.waitForFinished(10000));
    // The change of owner reaches Qt as an event. Pasting before it arrives could still read the
    // previous contents.
    QTRY_VERIFY(QGuiApplication::clipboard()->mimeData()->hasFormat(qtFormat));
}

QString takeNotice(MainWindow &w)
{
    QMessageBox *box = nullptr;
    QElapsedTimer clock;
    clock.start();
    // The wait runs the event loop so that a notice shown a little later is found too. After five
    // seconds the marker text stands in for it and appears in failure messages.
    while (!(box = w.findChild<QMessageBox *>(QStringLiteral("noticeBox"))) && clock.elapsed() < 5000)
        QTest::qWait(10);
    if (!box)
        return QStringLiteral("<no notice>");
    const QString text = box->text();
    // dropRefusesOthers() takes two notices in a row. If the first box stayed, the second search
    // could return its text again.
    delete box;
    return text;
}

// As a plain click on a row does (selectRow() extends from an earlier anchor).
void selectOnly(QTableWidget *table, int row)
{
    // The Rows flag widens the cell in column 0 to its whole row, and ClearAndSelect drops what
    // was selected before.
    table->selectionModel()->select(table->model()->index(row, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

} // namespace

// The result box's copy forms, pasting and dropping pictures, and the history window, on Xvfb with
// the clipboard read and written by other programs.
class TestResultAndPicture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void copyEntriesComeFirstAndFollowTheLastRecognition();
    void eachFormReachesTheClipboard_data();
    void eachFormReachesTheClipboard();
    void shortcutCopiesInTheLastChosenForm();
    void markdownEntryCopiesTheTextAsItCame();
    void doubtfulReadingShowsAHint_data();
    void doubtfulReadingShowsAHint();
    void historyMarksDoubtfulRows();
    void pasteTakesPictures_data();
    void pasteTakesPictures();
    void pasteRefusesOthers_data();
    void pasteRefusesOthers();
    void dropTakesPictures_data();
    void dropTakesPictures();
    void dropRefusesOthers();
    void historyWindow();
    void loadedRowBecomesTheCurrentRecognition();
    void deleteRemovesEverySelectedRow_data();
    void deleteRemovesEverySelectedRow();
    void historyToolTipShowsTheLatexAsText();
    void damagedHistoryIsSetAsideWithANotice();

private:
    QMenu *openResultMenu();
    QLabel *picture() { return window->findChild<QLabel *>(QStringLiteral("label_pic")); }
    bool drop(QMimeData *data);

    // init() replaces the folder, which deletes the previous one. By then cleanup() has already
    // destroyed the window that used it.
    std::unique_ptr<QTemporaryDir> dataHome;
    MainWindow *window = nullptr;
};

void TestResultAndPicture::initTestCase()
{
    // Some tests build the path of history.sqlite themselves from this folder name. If the
    // application name differed, they would look in the wrong place.
    QVERIFY(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                .endsWith(QStringLiteral("/tst_resultandpicture")));
}

// Each case with its own data folder, so its history starts empty.
void TestResultAndPicture::init()
{
    dataHome = std::make_unique<QTemporaryDir>();
    QVERIFY(dataHome->isValid());
    // This comes before the window is built, so that nothing the window looks up can still lead to
    // the previous test's folder.
    qputenv("XDG_DATA_HOME", dataHome->path().toLocal8Bit());
    window = new MainWindow;
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    QTRY_VERIFY(window->isActiveWindow()); // window shortcuts need it
}

void TestResultAndPicture::cleanup()
{
    delete window;
    window = nullptr;
}

// Opens the menu as a right click at (30, 20) would and returns it, or null if none appears. The
// caller closes the menu, because the next call looks for the active popup and could otherwise get
// the old one.
QMenu *TestResultAndPicture::openResultMenu()
{
    auto *box = window->findChild<QPlainTextEdit *>(QStringLiteral("editMarkdown"));
    // A scrolling text widget takes its mouse and context menu events through its viewport, so the
    // event is sent there with viewport coordinates.
    QWidget *viewport = box->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(30, 20), viewport->mapToGlobal(QPoint(30, 20)));
    QApplication::sendEvent(viewport, &event);
    QMenu *menu = nullptr;
    // QTRY_VERIFY contains a plain return, which does not compile in a function that returns a
    // pointer. The lambda gives it a void function to leave, and on failure menu stays null.
    [&] { QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget()))); }();
    return menu;
}

void TestResultAndPicture::copyEntriesComeFirstAndFollowTheLastRecognition()
{
    const QStringList forms{"复制 Markdown", "复制 LaTeX",     "复制为 $…$",
                            "复制为 $$…$$",  "复制为 \\[…\\]", "复制 MathML"};
    // Separators have no text of their own, so they are written as "--" to make their position
    // part of the comparison.
    auto entries = [](QMenu *menu) {
        QStringList texts;
        for (QAction *a : menu->actions())
            texts << (a->isSeparator() ? QStringLiteral("--") : a->text());
        return texts;
    };
    // Nothing recognised yet (the demo is no recognition): all six there, all disabled.
    QMenu *menu = openResultMenu();
    QVERIFY(menu);
    QStringList texts = entries(menu);
    // Six forms and the separator after them make seven items. What follows them is Qt's business
    // and is only counted.
    QCOMPARE(texts.mid(0, 7), forms + QStringList{"--"});
    QVERIFY(texts.size() > 9); // the standard entries follow
    for (int i = 0; i < 6; ++i)
        QVERIFY(!menu->actions().at(i)->isEnabled());
    menu->close();

    // A result with only LaTeX: the Markdown and MathML entries stay disabled.
    recognise(*window, R"({"latex_styled":"x"})");
    menu = openResultMenu();
    // Entries 1 to 4 are LaTeX, $…$, $$…$$ and \[…\], which can all be built from the LaTeX alone.
    // Entry 0 needs the service's text and entry 5 its MathML.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(menu->actions().at(i)->isEnabled(), i != 0 && i != 5);
    menu->close();

    // A paragraph with only text: the Markdown entry alone.
    recognise(*window, R"({"text":"面积 $a$ 与 $b$"})");
    menu = openResultMenu();
    for (int i = 0; i < 6; ++i)
        QCOMPARE(menu->actions().at(i)->isEnabled(), i == 0);
    menu->close();

    // A refused recognition leaves nothing to copy.
    refuse(*window);
    menu = openResultMenu();
    // The paragraph recognised before had enabled entry 0, so this also shows that a refusal
    // discards the earlier result.
    for (int i = 0; i < 6; ++i)
        QVERIFY(!menu->actions().at(i)->isEnabled());
    menu->close();
}

void TestResultAndPicture::eachFormReachesTheClipboard_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("copied");
    // The row name is the expected menu label and the number its position. The delimiters are
    // added to the bare LaTeX, so \frac{a}{b} becomes $$\frac{a}{b}$$ in entry 3.
    QTest::newRow("复制 Markdown") << 0 << "$\\frac{a}{b}$";
    QTest::newRow("复制 LaTeX") << 1 << "\\frac{a}{b}";
    QTest::newRow("复制为 $…$") << 2 << "$\\frac{a}{b}$";
    QTest::newRow("复制为 $$…$$") << 3 << "$$\\frac{a}{b}$$";
    QTest::newRow("复制为 \\[…\\]") << 4 << "\\[\\frac{a}{b}\\]";
    QTest::newRow("复制 MathML") << 5 << "<math><mfrac><mi>a</mi><mi>b</mi></mfrac></math>";
}

void TestResultAndPicture::eachFormReachesTheClipboard()
{
    QFETCH(int, entry);
    QFETCH(QString, copied);
    recognise(*window, kReply);
    QMenu *menu = openResultMenu();
    QAction *action = menu->actions().at(entry);
    // Comparing the label first makes a reordered menu fail here, with a clearer message than a
    // wrong clipboard text would give.
    QCOMPARE(action->text(), QString::fromUtf8(QTest::currentDataTag()));
    QVERIFY(action->isEnabled());
    action->trigger();
    menu->close();
    QCOMPARE(clipboardSeenByOthers(), copied);
}

void TestResultAndPicture::shortcutCopiesInTheLastChosenForm()
{
    recognise(*window, kReply);
    // The placeholder makes a shortcut that copies nothing visible as "before".
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(clipboardSeenByOthers(), QStringLiteral("\\frac{a}{b}")); // LaTeX at first

    QMenu *menu = openResultMenu();
    menu->actions().at(4)->trigger(); // \[…\]
    menu->close();
    // The menu entry has just put the very text expected below on the clipboard. Without
    // overwriting it, the check would pass even if the shortcut did nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(clipboardSeenByOthers(), QStringLiteral("\\[\\frac{a}{b}\\]"));

    // The next result keeps the chosen form.
    recognise(*window, R"({"latex_styled":"e^{i\\pi}"})");
    // No placeholder is needed this time: the expected formula differs from the one copied before
    // it.
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(clipboardSeenByOthers(), QStringLiteral("\\[e^{i\\pi}\\]"));

    // After a refusal there is nothing to copy: the clipboard stays as it was.
    refuse(*window);
    // Set after the refusal, so the text still being there means that the shortcut wrote nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(clipboardSeenByOthers(), QStringLiteral("kept"));
}

// A paragraph's text, formulas and line breaks as they came, not a formula made from it.
void TestResultAndPicture::markdownEntryCopiesTheTextAsItCame()
{
    // The sample mixes prose, inline formulas, a blank line and a display formula over several
    // lines. It is put into the reply object directly, which spares a second layer of JSON
    // escapes.
    const QString text = QStringLiteral("圆的面积是 $A=\\pi r^2$，周长是 $2\\pi r$。\n\n$$\nA=\\pi r^2\n$$");
    answerRecognition(serviceClientOf(*window), {{QStringLiteral("text"), text}}, true);
    QMenu *menu = openResultMenu();
    QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("复制 Markdown"));
    menu->actions().at(0)->trigger();
    menu->close();
    QCOMPARE(clipboardSeenByOthers(), text);
}

void TestResultAndPicture::doubtfulReadingShowsAHint_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("hint");
    QTest::newRow("low") << QByteArray(R"({"latex_styled":"x","confidence":0.2})") << true << true;
    QTest::newRow("just below the mark")
        << QByteArray(R"({"latex_styled":"x","confidence":0.49})") << true << true;
    // The mark itself is not doubtful: 0.49 brings the hint and 0.5 does not. A reply without a
    // confidence counts as undoubted, and a refusal shows no hint however low its number.
    QTest::newRow("at the mark") << QByteArray(R"({"latex_styled":"x","confidence":0.5})") << true << false;
    QTest::newRow("high") << QByteArray(R"({"latex_styled":"x","confidence":0.9})") << true << false;
    QTest::newRow("an older service: none") << QByteArray(R"({"latex_styled":"x"})") << true << false;
    QTest::newRow("refused") << QByteArray(R"({"msg":"no","confidence":0.1})") << false << false;
}

// The hint sits in the result box's corner while it shows a reading the service doubts, and goes with
// the next answer; the box's text is the answer alone.
void TestResultAndPicture::doubtfulReadingShowsAHint()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, success);
    QFETCH(bool, hint);
    auto *box = window->findChild<QPlainTextEdit *>(QStringLiteral("editMarkdown"));
    auto *label = box->findChild<QLabel *>(QStringLiteral("confidenceHint"));
    QVERIFY(label);
    QVERIFY(!label->isVisible()); // not over the demo
    answerRecognition(serviceClientOf(*window), QJsonDocument::fromJson(reply).object(), success);
    QCOMPARE(label->isVisible(), hint);
    if (hint) {
        QCOMPARE(label->text(), QStringLiteral("识别结果可能有误，请核对"));
        QVERIFY(box->rect().contains(label->geometry())); // inside the box, clear of its scroll bar
        // The scroll bar may be hidden while the text is short, so its size hint gives the width
        // to keep free. In a box 400 wide with a bar of 15, the hint's right edge must stay below
        // 385.
        QVERIFY(label->geometry().right() < box->width() - box->verticalScrollBar()->sizeHint().width());
        QCOMPARE(box->toPlainText(), QStringLiteral("[Latex]\nx"));
    }
    // A confident answer follows in all rows, so where the hint was showing it has to disappear.
    recognise(*window, R"({"latex_styled":"y","confidence":0.95})");
    QVERIFY(!label->isVisible());
}

// A doubted reading is marked in the history, and brings its hint back when loaded from there.
void TestResultAndPicture::historyMarksDoubtfulRows()
{
    // The table lists the newest first, so these become row 2 (a), row 1 (b) and row 0 (c). Only b
    // has a confidence below 0.5, and c has none.
    recognise(*window, R"({"latex_styled":"a","text":"$a$","confidence":0.9})");
    recognise(*window, R"({"latex_styled":"b","text":"$b$","confidence":0.1})");
    recognise(*window, R"({"latex_styled":"c","text":"$c$"})");
    MainWindowProbe::windowMenu(*window)->actions().value(1)->trigger();
    auto *history = window->findChild<HistoryWindow *>(QStringLiteral("historyWindow"));
    QVERIFY(history);
    QVERIFY(QTest::qWaitForWindowExposed(history));
    auto *table = history->findChild<QTableWidget *>(QStringLiteral("entryTable"));
    QCOMPARE(table->rowCount(), 3);
    const QString hint = QStringLiteral("识别结果可能有误，请核对");
    // Row 0 is c, which came without a confidence, so its background serves as the look of an
    // unmarked row.
    const QBrush plain = table->item(0, 2)->background();
    for (int row = 0; row < 3; ++row) {
        const bool doubtful = table->item(row, 2)->text() == QLatin1String("b");
        QCOMPARE(table->item(row, 2)->toolTip().contains(hint), doubtful);
        QCOMPARE(table->item(row, 2)->background() != plain, doubtful);
    }
    auto *label = window->findChild<QLabel *>(QStringLiteral("confidenceHint"));
    selectOnly(table, 1); // b
    history->findChild<QPushButton *>(QStringLiteral("loadButton"))->click();
    // Loading b brings the hint back although the last recognition, c, had none. The confidence
    // must therefore have been kept with the row.
    QVERIFY(label->isVisible());
    selectOnly(table, 2); // a
    history->findChild<QPushButton *>(QStringLiteral("loadButton"))->click();
    QVERIFY(!label->isVisible());
}

void TestResultAndPicture::pasteTakesPictures_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QString>("type");
    QTest::newRow("png") << QByteArray("png") << "image/png";
    QTest::newRow("jpeg") << QByteArray("jpeg") << "image/jpeg";
    QTest::newRow("bmp") << QByteArray("bmp") << "image/bmp";
    QTest::newRow("webp") << QByteArray("webp") << "image/webp";
}

void TestResultAndPicture::pasteTakesPictures()
{
    QFETCH(QByteArray, format);
    QFETCH(QString, type);
    // Image types go by the same name in X11 and in Qt, so type is passed for both.
    offerOnClipboard(encoded(testPicture(QSize(123, 45)), format.constData()), type, type);
    QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    // Unequal sides would reveal swapped width and height. There is no wait, so the paste has to
    // be finished when keyClick() returns.
    QCOMPARE(picture()->pixmap(Qt::ReturnByValue).size(), QSize(123, 45));
    QCOMPARE(picture()->size(), QSize(123, 45)); // sized as a confirmed capture is
    QVERIFY(!window->findChild<QMessageBox *>(QStringLiteral("noticeBox")));
}

void TestResultAndPicture::pasteRefusesOthers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("qtFormat");
    QTest::addColumn<QString>("reason");
    QTest::newRow("text") << QByteArray("x^2") << "UTF8_STRING"
                          << "text/plain"
                          << "不是图片";
    // 4001 x 4000 is 16,004,000 pixels, just above the 16 million that the notice names as 1600 万.
    QTest::newRow("picture over 16 megapixels") << pngClaiming(4001, 4000) << "image/png"
                                                << "image/png"
                                                << "1600 万像素";
}

void TestResultAndPicture::pasteRefusesOthers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, type);
    QFETCH(QString, qtFormat);
    QFETCH(QString, reason);
    // The picture shown at the start serves as the reference: a refused paste must leave its size
    // as it was.
    const QSize before = picture()->pixmap(Qt::ReturnByValue).size();
    offerOnClipboard(bytes, type, qtFormat);
    QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    const QString notice = takeNotice(*window);
    QVERIFY2(notice.contains(reason), qPrintable(notice));
    QCOMPARE(picture()->pixmap(Qt::ReturnByValue).size(), before);
}

// Plays a drag onto the picture area and tells whether it was taken. The data stays the caller's,
// and both events are handled before this returns, so a QMimeData on the caller's stack will do.
bool TestResultAndPicture::drop(QMimeData *data)
{
    QWidget *area = window->findChild<QScrollArea *>(QStringLiteral("scrollAreaImage"))->viewport();
    const QPoint at = area->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &enter);
    // In a real drag, a target that refuses the enter event gets no drop, so the sequence stops
    // here too.
    if (!enter.isAccepted())
        return false;
    QDropEvent dropEvent(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &dropEvent);
    return dropEvent.isAccepted();
}

void TestResultAndPicture::dropTakesPictures_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<bool>("asFile");
    // Makes eight rows, such as "png file" and "png data": four formats, once as a file's address
    // and once as the bytes themselves.
    for (const char *format : {"png", "jpeg", "bmp", "webp"}) {
        QTest::addRow("%s file", format) << QByteArray(format) << true;
        QTest::addRow("%s data", format) << QByteArray(format) << false;
    }
}

void TestResultAndPicture::dropTakesPictures()
{
    QFETCH(QByteArray, format);
    QFETCH(bool, asFile);
    const QByteArray bytes = encoded(testPicture(QSize(77, 33)), format.constData());
    QMimeData data;
    if (asFile) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("dropped.") + QString::fromLatin1(format));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing writes out what QFile has buffered, so the window finds the whole picture when
        // it opens the path.
        file.close();
        data.setUrls({QUrl::fromLocalFile(path)});
        // The drop happens inside this branch because the folder and its file vanish when dir goes
        // out of scope. The size check after it then relies on a picture that was already read.
        QVERIFY(drop(&data));
    } else {
        data.setData(QStringLiteral("image/") + QString::fromLatin1(format), bytes);
        QVERIFY(drop(&data));
    }
    QCOMPARE(picture()->pixmap(Qt::ReturnByValue).size(), QSize(77, 33));
}

void TestResultAndPicture::dropRefusesOthers()
{
    const QSize before = picture()->pixmap(Qt::ReturnByValue).size();
    QMimeData text;
    text.setText(QStringLiteral("not a picture"));
    // Both refusals are judged twice, by the event left unaccepted and by the notice that gives
    // the reason.
    QVERIFY(!drop(&text));
    QVERIFY(takeNotice(*window).contains(QStringLiteral("不是图片")));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.png"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 20000 x 20000 is 400 million pixels, far over the limit of 16 million.
    file.write(pngClaiming(20000, 20000));
    file.close();
    QMimeData huge;
    huge.setUrls({QUrl::fromLocalFile(path)});
    QVERIFY(!drop(&huge));
    QVERIFY(takeNotice(*window).contains(QStringLiteral("1600 万像素")));
    QCOMPARE(picture()->pixmap(Qt::ReturnByValue).size(), before);
}

void TestResultAndPicture::historyWindow()
{
    recognise(*window, R"({"text":"first $a$","latex_styled":"a"})");
    recognise(*window, kReply);
    // This reply is passed as a success but carries neither text nor LaTeX, and the table below
    // must show two rows, not three.
    recognise(*window, R"({"msg":"refused"})"); // not kept
    const QString file = dataHome->filePath(QStringLiteral("tst_resultandpicture/history.sqlite"));
    QVERIFY(QFile::exists(file));

    // value(1) returns null when the menu is too short, where at(1) would fail an assertion. The
    // label check then pins down that the second entry is the history, which other tests rely on.
    QAction *entry = MainWindowProbe::windowMenu(*window)->actions().value(1);
    QVERIFY(entry);
    QCOMPARE(entry->text(), QStringLiteral("识别历史"));
    entry->trigger();
    auto *history = window->findChild<HistoryWindow *>(QStringLiteral("historyWindow"));
    QVERIFY(history);
    QVERIFY(QTest::qWaitForWindowExposed(history));
    auto *table = history->findChild<QTableWidget *>(QStringLiteral("entryTable"));
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("\\frac{a}{b}")); // newest first
    QCOMPARE(table->item(1, 2)->text(), QStringLiteral("a"));

    // The word "first" occurs in the Markdown text and not in the LaTeX column, so the search has
    // to cover the stored text as well.
    history->findChild<QLineEdit *>(QStringLiteral("searchEdit"))->setText(QStringLiteral("first"));
    QCOMPARE(table->rowCount(), 1);
    selectOnly(table, 0);
    history->findChild<QPushButton *>(QStringLiteral("copyButton"))->click();
    QCOMPARE(clipboardSeenByOthers(), QStringLiteral("a"));
    history->findChild<QPushButton *>(QStringLiteral("loadButton"))->click();
    // Loading shows both stored forms under their headings, where a row with LaTeX alone would
    // show one.
    QCOMPARE(window->findChild<QPlainTextEdit *>(QStringLiteral("editMarkdown"))->toPlainText(),
             QStringLiteral("[Markdown]\nfirst $a$\n[Latex]\na"));
    // The loaded formula is what the copy entries use now.
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(clipboardSeenByOthers(), QStringLiteral("a"));

    history->findChild<QLineEdit *>(QStringLiteral("searchEdit"))->clear();
    QCOMPARE(table->rowCount(), 2);
    // With the search cleared the list is whole again, and row 1 is the older entry, a.
    selectOnly(table, 1);
    history->findChild<QPushButton *>(QStringLiteral("deleteButton"))->click();
    QCOMPARE(table->rowCount(), 1);

    // Clearing asks first; "No" keeps everything.
    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        // The click below does not return while the question is open, so the answer has to be
        // arranged first. The timer fires inside the dialog's own event loop and presses the
        // button there.
        QTimer::singleShot(200, history, [answer] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                box->button(answer)->click();
        });
        history->findChild<QPushButton *>(QStringLiteral("clearButton"))->click();
        // "No" comes first in the loop, so one row is still left for "Yes" to remove.
        QCOMPARE(table->rowCount(), answer == QMessageBox::No ? 1 : 0);
    }
}

void TestResultAndPicture::deleteRemovesEverySelectedRow_data()
{
    QTest::addColumn<QList<int>>("selected"); // rows, newest first
    QTest::addColumn<QStringList>("left");
    // The replies arrive as a, b, c and are listed as c, b, a. Removing row 1 therefore leaves c
    // and a, and removing rows 0 and 2 leaves b.
    QTest::newRow("one") << QList<int>{1} << QStringList{"c", "a"};
    QTest::newRow("two apart") << QList<int>{0, 2} << QStringList{"b"};
    QTest::newRow("all three") << QList<int>{0, 1, 2} << QStringList{};
}

void TestResultAndPicture::deleteRemovesEverySelectedRow()
{
    QFETCH(QList<int>, selected);
    QFETCH(QStringList, left);
    for (const char *reply :
         {R"({"latex_styled":"a"})", R"({"latex_styled":"b"})", R"({"latex_styled":"c"})"})
        recognise(*window, reply);
    MainWindowProbe::windowMenu(*window)->actions().value(1)->trigger();
    auto *history = window->findChild<HistoryWindow *>(QStringLiteral("historyWindow"));
    QVERIFY(history);
    auto *table = history->findChild<QTableWidget *>(QStringLiteral("entryTable"));
    QCOMPARE(table->rowCount(), 3);
    // As Ctrl+click adds rows to the selection.
    for (int row : selected)
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    auto *remove = history->findChild<QPushButton *>(QStringLiteral("deleteButton"));
    QVERIFY(remove->isEnabled());
    // With rows 0 and 2 selected, removing row 0 moves the other one up to row 1. The result below
    // shows whether both chosen entries went and b stayed.
    remove->click();

    QStringList shown;
    for (int row = 0; row < table->rowCount(); ++row)
        shown << table->item(row, 2)->text();
    QCOMPARE(shown, left);
    // Gone from the file too, not only from the list.
    history->findChild<QLineEdit *>(QStringLiteral("searchEdit"))->setText(QStringLiteral("x"));
    // Changing the search and clearing it makes the window list its entries again, so a row
    // dropped from the view alone would return and the count would be too high.
    history->findChild<QLineEdit *>(QStringLiteral("searchEdit"))->clear();
    QCOMPARE(table->rowCount(), left.size());
}

// LaTeX from the service that looks like markup is shown in the tool tip as written: no heading, no
// picture loaded from a local file.
void TestResultAndPicture::historyToolTipShowsTheLatexAsText()
{
    // Holds what a rich-text label would change: tags, a local image, an entity that would turn
    // into &, a line break with spaces after it, and a bare < sign.
    const QString latex = QStringLiteral(
        "<h1>Big</h1><img src=\"file:///usr/share/pixmaps/debian-logo.png\"> a &amp; b\n  \\x<y");
    // QJsonDocument escapes the quotes, backslashes and line break. The temporary bytes live until
    // the full statement ends, so the pointer stays valid during the call.
    recognise(*window, QJsonDocument(QJsonObject{{QStringLiteral("latex_styled"), latex}})
                           .toJson(QJsonDocument::Compact)
                           .constData());
    MainWindowProbe::windowMenu(*window)->actions().value(1)->trigger();
    auto *history = window->findChild<HistoryWindow *>(QStringLiteral("historyWindow"));
    QVERIFY(history);
    QVERIFY(QTest::qWaitForWindowExposed(history));
    auto *table = history->findChild<QTableWidget *>(QStringLiteral("entryTable"));
    QCOMPARE(table->rowCount(), 1);

    // Hovering the formula shows the tool tip, as a pause of the mouse does.
    const QPoint at = table->visualItemRect(table->item(0, 2)).center();
    // The event carries the position twice, in the viewport's coordinates to find the cell and in
    // global ones to place the tip.
    QHelpEvent hover(QEvent::ToolTip, at, table->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table->viewport(), &hover);
    // Qt shows tool tips in a top-level label of its own with this object name, so it is searched
    // for among the application's top-level widgets.
    const auto shownTip = [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible())
                return qobject_cast<QLabel *>(w);
        // The cast gives both returns the type QLabel *, which the lambda needs to deduce its
        // result.
        return static_cast<QLabel *>(nullptr);
    };
    QLabel *tip = nullptr;
    QTRY_VERIFY((tip = shownTip()));
    // The text as the label reads it: rich text when it looks like markup, else plain.
    QTextDocument shown;
    // This repeats QLabel's own choice for AutoText. Text escaped as HTML and text marked as plain
    // both pass, as long as the reader sees the original characters.
    if (tip->textFormat() == Qt::RichText ||
        (tip->textFormat() == Qt::AutoText && Qt::mightBeRichText(tip->text())))
        shown.setHtml(tip->text());
    else
        shown.setPlainText(tip->text());
    // Had the tags been interpreted, they would be missing here, and &amp; would read as &.
    QCOMPARE(shown.toPlainText(), latex);
}

// A row loaded from the history brings its picture and is the formula every copy form uses, MathML
// included; the count is of the rows the search lists.
void TestResultAndPicture::loadedRowBecomesTheCurrentRecognition()
{
    const QImage picture = testPicture(QSize(60, 24));
    const QString mathml = QStringLiteral("<math><mfrac><mi>a</mi><mi>b</mi></mfrac></math>");
    {
        // The inner block destroys this store before the window records a recognition in the same
        // database.
        HistoryStore store(dataHome->filePath(QStringLiteral("tst_resultandpicture/history.sqlite")));
        QVERIFY(store.isOpen());
        // The times lie a minute apart, so the order of the two rows is certain. This one has a
        // picture and MathML, and the next has neither.
        QVERIFY(store.add(QDateTime::currentDateTimeUtc().addSecs(-60), encoded(picture, "PNG"),
                          QStringLiteral("\\frac{a}{b}"), QStringLiteral("$\\frac{a}{b}$"), mathml) > 0);
        QVERIFY(store.add(QDateTime::currentDateTimeUtc(), {}, QStringLiteral("y"), QStringLiteral("$y$")) >
                0);
    }
    recognise(*window, R"({"latex_styled":"x"})"); // the current one before: LaTeX only, no MathML

    MainWindowProbe::windowMenu(*window)->actions().value(1)->trigger();
    auto *history = window->findChild<HistoryWindow *>(QStringLiteral("historyWindow"));
    QVERIFY(history);
    auto *table = history->findChild<QTableWidget *>(QStringLiteral("entryTable"));
    auto *count = history->findChild<QLabel *>(QStringLiteral("countLabel"));
    // Two rows were added through the store and one came from the recognition above.
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(count->text(), QStringLiteral("共 3 条"));
    // Of the three formulas, just the fraction contains "frac", and the count label has to follow
    // the filter.
    history->findChild<QLineEdit *>(QStringLiteral("searchEdit"))->setText(QStringLiteral("frac"));
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(count->text(), QStringLiteral("共 1 条"));
    selectOnly(table, 0);
    history->findChild<QPushButton *>(QStringLiteral("loadButton"))->click();

    const QImage shown =
        window->findChild<QLabel *>(QStringLiteral("label_pic"))->pixmap(Qt::ReturnByValue).toImage();
    QCOMPARE(shown.size(), picture.size());
    // PNG keeps colours exactly and the picture has one colour, so a single pixel inside its 60 by
    // 24 area can be compared for equality.
    QCOMPARE(shown.pixelColor(10, 10), picture.pixelColor(10, 10));
    QMenu *menu = openResultMenu();
    QAction *copyMathml = menu->actions().at(5);
    // The recognition before had no MathML, so this entry is enabled only if the loaded row has
    // replaced it as the current result.
    QVERIFY(copyMathml->isEnabled());
    copyMathml->trigger();
    menu->close();
    QCOMPARE(clipboardSeenByOthers(), mathml);
}

void TestResultAndPicture::damagedHistoryIsSetAsideWithANotice()
{
    const QString folder = dataHome->filePath(QStringLiteral("tst_resultandpicture"));
    // mkpath() also succeeds when the folder exists, so it does not matter whether the window has
    // already made it.
    QVERIFY(QDir().mkpath(folder));
    QFile damaged(folder + QStringLiteral("/history.sqlite"));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    // Any content that is not a database will do. These bytes are looked for again at the end, to
    // show that the user's file was kept.
    damaged.write("not a database, but somebody's bytes");
    damaged.close();

    recognise(*window, kReply);
    const QString notice = takeNotice(*window);
    QVERIFY2(notice.contains(QStringLiteral("已损坏")), qPrintable(notice));
    // The suffix after the dash varies, hence the pattern. Exactly one match means that the damage
    // was dealt with once.
    const QStringList aside = QDir(folder).entryList({QStringLiteral("history.sqlite.damaged-*")});
    QCOMPARE(aside.size(), 1);
    // The notice has to give the file's new name, so that the user can find it.
    QVERIFY2(notice.contains(aside.first()), qPrintable(notice));
    QFile kept(folder + QLatin1Char('/') + aside.first());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The damaged file must come through byte for byte, moved aside and not rewritten.
    QCOMPARE(kept.readAll(), QByteArray("not a database, but somebody's bytes"));

    // The new history holds the recognition that found the damage.
    MainWindowProbe::windowMenu(*window)->actions().value(1)->trigger();
    auto *history = window->findChild<HistoryWindow *>(QStringLiteral("historyWindow"));
    QVERIFY(history);
    QCOMPARE(history->findChild<QTableWidget *>(QStringLiteral("entryTable"))->rowCount(), 1);
}

// Supplies main() with a QApplication and runs the private slots. The moc file is included after
// it because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestResultAndPicture)
#include "tst_resultandpicture.moc"
