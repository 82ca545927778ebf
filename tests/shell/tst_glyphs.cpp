#include "client/appdirectory.h"
#include "mainwindow/mainwindow.h"
#include "tests/support/mainwindowprobe.h"
#include "tests/support/pagetestsupport.h"
#include "tests/support/windowtest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDirIterator>
#include <QGlyphRun>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QtTest>

namespace {

// A text as some widget shows it, in the font it draws with.
struct ShownText
{
    QString where;
    QString text;
    QFont font;
};

QString plain(const QString &text)
{
    return Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

// Every text a widget tree shows: window titles, labels, buttons, line edits and their
// placeholders, text boxes, list entries, tool tips and menu entries.
QList<ShownText> textsOf(QWidget *root)
{
    QList<ShownText> texts;
    QList<QWidget *> widgets{root};
    widgets += root->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        w->ensurePolished(); // style sheet fonts apply from here on
        const QString where = QStringLiteral("%1 (%2)").arg(w->objectName(), w->metaObject()->className());
        const auto add = [&](const QString &what, const QString &text) {
            if (!text.trimmed().isEmpty())
                texts.append({where + QLatin1Char(' ') + what, plain(text), w->font()});
        };
        if (w->isWindow())
            add(QStringLiteral("title"), w->windowTitle());
        add(QStringLiteral("tool tip"), w->toolTip());
        if (auto *label = qobject_cast<QLabel *>(w))
            add(QStringLiteral("text"), label->text());
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            add(QStringLiteral("text"), button->text());
        if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            if (edit->echoMode() == QLineEdit::Normal)
                add(QStringLiteral("text"), edit->text());
            add(QStringLiteral("placeholder"), edit->placeholderText());
        }
        if (auto *edit = qobject_cast<QPlainTextEdit *>(w)) {
            add(QStringLiteral("text"), edit->toPlainText());
            add(QStringLiteral("placeholder"), edit->placeholderText());
        }
        if (auto *box = qobject_cast<QGroupBox *>(w))
            add(QStringLiteral("title"), box->title());
        if (auto *list = qobject_cast<QListWidget *>(w)) {
            for (int i = 0; i < list->count(); ++i)
                add(QStringLiteral("entry"), list->item(i)->text());
        }
        for (QAction *action : w->actions()) {
            add(QStringLiteral("action"), action->text());
            add(QStringLiteral("action tool tip"), action->toolTip());
        }
    }
    return texts;
}

// The characters of text that have no glyph in the font the layout resolves them to (the widget's
// font or the fallback font chosen for the character), as "U+XXXX 'c' in Family".
QStringList missingGlyphs(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    // Drawn as a widget draws it, so a failure in shaping or painting shows up too.
    QImage canvas(qMax(1, int(layout.boundingRect().width())), qMax(1, int(layout.boundingRect().height())),
                  QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    layout.draw(&painter, QPointF());
    painter.end();

    QStringList missing;
    const QVector<uint> codes = text.toUcs4();
    int position = 0;
    for (uint code : codes) {
        const int length = QChar::requiresSurrogates(code) ? 2 : 1;
        const QChar::Category category = QChar::category(code);
        const bool drawn = category != QChar::Separator_Space && category != QChar::Separator_Line &&
                           category != QChar::Separator_Paragraph && category != QChar::Other_Control &&
                           category != QChar::Other_Format;
        if (drawn) {
            const QList<QGlyphRun> runs = layout.glyphRuns(position, length);
            bool found = !runs.isEmpty();
            QString family;
            for (const QGlyphRun &run : runs) {
                family = run.rawFont().familyName();
                found = found && run.rawFont().supportsCharacter(code) && !run.glyphIndexes().contains(0);
            }
            if (!found)
                missing.append(
                    QStringLiteral("U+%1 '%2' in %3")
                        .arg(code, 4, 16, QLatin1Char('0'))
                        .arg(QString::fromUcs4(&code, 1), family.isEmpty() ? font.family() : family));
        }
        position += length;
    }
    return missing;
}

void verifyGlyphs(const QList<ShownText> &texts)
{
    QStringList failures;
    for (const ShownText &shown : texts) {
        const QStringList missing = missingGlyphs(shown.text, shown.font);
        if (!missing.isEmpty())
            failures.append(QStringLiteral("%1 \"%2\": %3").arg(shown.where, shown.text, missing.join(", ")));
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
}

bool hasCjk(const QList<ShownText> &texts)
{
    for (const ShownText &shown : texts) {
        for (const QChar c : shown.text) {
            if (c.script() == QChar::Script_Han)
                return true;
        }
    }
    return false;
}

// The string literals of a C++ source file (comments skipped), with the usual escapes undone.
QStringList stringLiterals(const QString &source)
{
    QStringList literals;
    // Comments, raw strings (delimiter, text), strings (text) and character literals.
    static const QRegularExpression token(
        QStringLiteral("//[^\\n]*|/\\*.*?\\*/"
                       "|R\"([^(]*)\\((.*?)\\)\\1\"|\"((?:[^\"\\\\\\n]|\\\\.)*)\"|'(?:[^'\\\\\\n]|\\\\.)*'"),
        QRegularExpression::DotMatchesEverythingOption);
    for (auto it = token.globalMatch(source); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedLength(2) > 0)
            literals.append(m.captured(2));
        else if (m.capturedStart(3) >= 0)
            literals.append(m.captured(3).replace(QStringLiteral("\\n"), QStringLiteral("\n")));
    }
    return literals;
}

} // namespace

// Every text the program shows has a glyph in the font it is drawn with: the main window with its
// panels, the window menu, the backup dialog and the notices, and every Chinese text in the client's
// sources. A machine with no font for Chinese fails here instead of showing empty boxes.
class TestGlyphs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void mainWindowAndBackupDialog();
    void notices();
    void editorPagePlaceholder();
    void everyTextInTheSources_data();
    void everyTextInTheSources();

private:
    QTemporaryDir appDir;
};

void TestGlyphs::initTestCase()
{
    QVERIFY(appDir.isValid());
    AppDirectory::setPathForTests(appDir.path()); // no deployment.ini: its notice shows too
}

void TestGlyphs::mainWindowAndBackupDialog()
{
    MainWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QList<ShownText> texts = textsOf(&w);
    texts += textsOf(MainWindowProbe::windowMenu(w));
    // The form checks' messages in the sign-in panel.
    widget<QPushButton>(w, "btnLogin")->click();
    for (const QString &password : {QString(), QStringLiteral("12345")}) {
        widget<QLineEdit>(w, "userId")->setText(password.isEmpty() ? QString() : QStringLiteral("someone"));
        widget<QLineEdit>(w, "userPwd")->setText(password);
        widget<QPushButton>(w, "pushButton_Login")->click();
        texts += textsOf(widget<QLabel>(w, "labelLoginMessage"));
    }
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->inherits("FileCopy"))
            texts += textsOf(top);
    }
    QVERIFY(hasCjk(texts));
    verifyGlyphs(texts);
}

void TestGlyphs::notices()
{
    MainWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The settings notice of a window without deployment.ini, shown once the window is up.
    QMessageBox *settingsNotice = nullptr;
    QTRY_VERIFY((settingsNotice = w.findChild<QMessageBox *>()) && settingsNotice->isVisible());
    QList<ShownText> texts = textsOf(settingsNotice);
    settingsNotice->close();

    // The not-signed-in notice.
    onNextMessageBox(&w, [&texts](QMessageBox *box) {
        texts += textsOf(box);
        box->accept();
    });
    widget<QPushButton>(w, "btnPay")->click();
    QVERIFY(texts.size() > 2);
    QVERIFY(hasCjk(texts));
    verifyGlyphs(texts);
}

// The page's own placeholder, in the families its style sheet asks for.
void TestGlyphs::editorPagePlaceholder()
{
    MainWindow w;
    QTRY_VERIFY_WITH_TIMEOUT(recognitionPanelOf(w).isEditorPageLoaded(), 20000);
    const QVariantList shown =
        evaluate(recognitionPanelOf(w).editorView()->page(),
                 QStringLiteral("(() => { const p = document.querySelector('.placeholder');"
                                " return p ? [p.textContent, getComputedStyle(p).fontFamily] : []; })()"))
            .toList();
    QCOMPARE(shown.size(), 2);
    QFont font;
    QStringList families;
    for (const QString &family : shown.at(1).toString().split(QLatin1Char(',')))
        families.append(family.trimmed().remove(QLatin1Char('"')));
    font.setFamilies(families);
    const QList<ShownText> texts{{QStringLiteral("editor page placeholder"), shown.at(0).toString(), font}};
    QVERIFY(hasCjk(texts));
    verifyGlyphs(texts);
}

void TestGlyphs::everyTextInTheSources_data()
{
    QTest::addColumn<QString>("file");
    const QString root = qEnvironmentVariable("LUMO_SOURCE_DIR");
    QVERIFY(!root.isEmpty());
    // The service's own texts too: its messages and price options show in the window.
    for (const char *folder :
         {"app", "mainwindow", "service", "recognition", "screenshot", "backup", "server"}) {
        QDirIterator it(root + QLatin1Char('/') + QLatin1String(folder), {"*.cpp", "*.h", "*.ui"},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QTest::newRow(qPrintable(path.mid(root.size() + 1))) << path;
        }
    }
}

void TestGlyphs::everyTextInTheSources()
{
    QFETCH(QString, file);
    QFile source(file);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(source.readAll());
    QStringList texts;
    if (file.endsWith(QLatin1String(".ui"))) {
        static const QRegularExpression string(QStringLiteral("<string[^>]*>([^<]*)</string>"));
        for (auto it = string.globalMatch(content); it.hasNext();)
            texts.append(plain(QTextDocumentFragment::fromHtml(it.next().captured(1)).toPlainText()));
    } else {
        texts = stringLiterals(content);
    }
    // Drawn in the application's font and in the families the style sheets name.
    QList<ShownText> shown;
    for (const QString &text : texts) {
        bool ascii = true;
        for (const QChar c : text)
            ascii = ascii && c.unicode() < 0x80;
        if (ascii)
            continue;
        shown.append({QStringLiteral("literal"), plain(text), QApplication::font()});
        shown.append({QStringLiteral("literal in 黑体"), plain(text), QFont(QStringLiteral("黑体"))});
    }
    verifyGlyphs(shown);
}

QTEST_MAIN(TestGlyphs)
#include "tst_glyphs.moc"
