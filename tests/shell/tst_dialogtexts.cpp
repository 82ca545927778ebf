// Qt's standard dialogs speak the program's language once its translations are installed.

#include "mainwindow/qttranslations.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

class TestDialogTexts : public QObject
{
    Q_OBJECT

private slots:
    void standardButtonsAreChinese();
};

void TestDialogTexts::standardButtonsAreChinese()
{
    QMessageBox before(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("x"),
                       QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(before.button(QMessageBox::Ok)->text(), QStringLiteral("OK")); // Qt's own, untranslated

    QVERIFY(installQtTranslations(*qApp));
    QMessageBox box(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("x"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    QVERIFY(box.button(QMessageBox::Ok)->text().startsWith(QStringLiteral("确定")));
    QVERIFY(box.button(QMessageBox::Cancel)->text().startsWith(QStringLiteral("取消")));

    // The folder chooser, as the backup dialog opens it when the desktop has no chooser of its own.
    QFileDialog chooser(nullptr, QStringLiteral("t"));
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::Directory);
    const auto *buttons = chooser.findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    QVERIFY(buttons->button(QDialogButtonBox::Cancel)->text().startsWith(QStringLiteral("取消")));
}

QTEST_MAIN(TestDialogTexts)
#include "tst_dialogtexts.moc"
