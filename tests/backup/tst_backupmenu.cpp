/*
 * Checks the backup entry in the main window's menu and the window it opens, using real widgets.
 * One test triggers the entry, closes the backup window and reopens it, expecting the same
 * FileCopy with its input kept. The other starts a copy run, closes the main window and lets the
 * event loop end, then checks that the copying has stopped. Both find the backup window among the
 * application's top-level widgets, as it has no parent to search from.
 */
#include "backup/filecopy.h"
#include "mainwindow/mainwindow.h"
#include "tests/support/mainwindowprobe.h"

#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

class TestBackupMenu : public QObject
{
    Q_OBJECT

private slots:
    void menuEntryShowsTheOneBackupWindow();
    void closingTheMainWindowEndsTheProgram();

private:
    static QList<FileCopy *> backupWindows()
    {
        QList<FileCopy *> found;
        // Hidden windows are listed too, so the dialog is found before it is first shown.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<FileCopy *>(w))
                found << dialog;
        return found;
    }
};

void TestBackupMenu::menuEntryShowsTheOneBackupWindow()
{
    MainWindow window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Created hidden and without a parent by the main window.
    const QList<FileCopy *> created = backupWindows();
    QCOMPARE(created.size(), 1);
    FileCopy *dialog = created.first();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->parentWidget(), nullptr);

    // value(0) gives null for an empty menu, which the next check reports instead of crashing.
    QAction *entry = MainWindowProbe::windowMenu(window)->actions().value(0);
    QVERIFY(entry);
    QCOMPARE(entry->text(), QStringLiteral("文件备份"));
    entry->trigger();
    QVERIFY(dialog->isVisible());

    // Closed and chosen again: the same window, still holding what was entered.
    dialog->findChild<QLineEdit *>(QStringLiteral("orgFilePath"))->setText(QStringLiteral("/chosen/before"));
    dialog->close();
    QVERIFY(!dialog->isVisible());
    entry->trigger();
    // Choosing the entry while the window is open must neither hide it nor create another.
    entry->trigger();
    QVERIFY(dialog->isVisible());
    QCOMPARE(backupWindows(), created);
    QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("orgFilePath"))->text(),
             QStringLiteral("/chosen/before"));
}

// Also with the backup window open and a run going on: the run is stopped and waited for.
void TestBackupMenu::closingTheMainWindowEndsTheProgram()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Spread over 30 folders of 100 files, d0 to d29; enough work for the run to be unfinished
    // when the window closes.
    const int files = 3000;
    for (int i = 0; i < files; ++i) {
        const QString folder = dir.path() + QStringLiteral("/src/d%1").arg(i / 100);
        QVERIFY(QDir().mkpath(folder));
        QFile f(folder + QStringLiteral("/f%1.txt").arg(i));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    const auto copied = [&dir] {
        int n = 0;
        for (QDirIterator it(dir.path() + QStringLiteral("/dst"), QDir::Files, QDirIterator::Subdirectories);
             it.hasNext(); it.next())
            ++n;
        return n;
    };

    const QList<FileCopy *> before = backupWindows(); // kept by earlier main windows
    MainWindow window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Becomes null when the dialog is deleted, which is checked after the event loop.
    QPointer<FileCopy> dialog;
    for (FileCopy *w : backupWindows())
        if (!before.contains(w))
            dialog = w;
    QVERIFY(dialog);
    MainWindowProbe::windowMenu(window)->actions().value(0)->trigger();
    QVERIFY(dialog->isVisible());
    dialog->findChild<QLineEdit *>(QStringLiteral("orgFilePath"))
        ->setText(dir.path() + QStringLiteral("/src"));
    dialog->findChild<QLineEdit *>(QStringLiteral("distFilePath"))
        ->setText(dir.path() + QStringLiteral("/dst"));
    QVERIFY(QMetaObject::invokeMethod(dialog, "on_startBtn_clicked"));

    // Deferred so that the close happens inside exec(); a quit requested before the loop starts
    // would be lost.
    QTimer::singleShot(0, &window, &QWidget::close);
    // Turns a hang into exit code 1 after ten seconds.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    giveUp.start(10000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(dialog.isNull());
    const int atExit = copied();
    QVERIFY2(atExit < files, "the run was not stopped");
    // A worker still copying would raise the count during this pause.
    QThread::msleep(200);
    QCOMPARE(copied(), atExit);
}

QTEST_MAIN(TestBackupMenu)
#include "tst_backupmenu.moc"
