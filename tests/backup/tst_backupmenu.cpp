#include "filecopy.h"
#include "mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QtTest>

// Reaches the window's private state (declared a friend by MainWindow).
class MainWindowProbe
{
public:
    static QMenu *windowMenu(const MainWindow &w) { return w.windowMenu; }
};

class TestBackupMenu : public QObject
{
    Q_OBJECT

private slots:
    void menuEntryShowsTheOneBackupWindow();

private:
    static QList<FileCopy *> backupWindows()
    {
        QList<FileCopy *> found;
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
    entry->trigger();
    QVERIFY(dialog->isVisible());
    QCOMPARE(backupWindows(), created);
    QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("orgFilePath"))->text(),
             QStringLiteral("/chosen/before"));
}

QTEST_MAIN(TestBackupMenu)
#include "tst_backupmenu.moc"
