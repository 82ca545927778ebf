#include "testtree.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace TestTree;

namespace {

// Runs the command line in the work folder; false if it did not end in time. Its output in out and err.
bool runCommand(QProcess &p, const QString &workFolder, const QStringList &arguments, QString *out,
                QString *err)
{
    p.setWorkingDirectory(workFolder);
    p.start(QStringLiteral(LUMO_BACKUP_PROGRAM), arguments);
    const bool ended = p.waitForFinished(20000);
    *out = QString::fromLocal8Bit(p.readAllStandardOutput());
    *err = QString::fromLocal8Bit(p.readAllStandardError());
    return ended;
}

} // namespace

class TestBackupCommand : public QObject
{
    Q_OBJECT

private slots:
    void exitStatusAndMessage_data();
    void exitStatusAndMessage();
    void namesEscaped_data();
    void namesEscaped();
};

void TestBackupCommand::exitStatusAndMessage_data()
{
    QTest::addColumn<QStringList>("arguments"); // {D} stands for the work folder
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expectedOut");
    QTest::addColumn<QString>("expectedErr");

    const QString done = QStringLiteral("完成备份文件数：2");
    QTest::newRow("backup") << QStringList{"{D}/S", "{D}/T"} << 0 << done << "";
    QTest::newRow("relative paths") << QStringList{"S", "T"} << 0 << done << "";
    QTest::newRow("help") << QStringList{"--help"} << 0 << "SOURCE"
                          << "";

    QTest::newRow("no arguments") << QStringList{} << 2 << ""
                                  << "需要两个参数";
    QTest::newRow("three arguments") << QStringList{"S", "T", "U"} << 2 << ""
                                     << "需要两个参数";
    QTest::newRow("unknown option") << QStringList{"--fast", "S", "T"} << 2 << ""
                                    << "fast";
    QTest::newRow("empty source") << QStringList{"", "T"} << 2 << ""
                                  << "没有指定需要备份的路径";
    QTest::newRow("empty target") << QStringList{"S", ""} << 2 << ""
                                  << "没有指定备份的目标路径";
    QTest::newRow("same folder") << QStringList{"{D}/S", "{D}/S/"} << 2 << ""
                                 << "相同";
    QTest::newRow("target inside source") << QStringList{"S", "S/backup"} << 2 << ""
                                          << "备份的目标路径位于需要备份的路径之内";
    QTest::newRow("source inside target") << QStringList{"S/sub", "S"} << 2 << ""
                                          << "需要备份的路径位于备份的目标路径之内";
    QTest::newRow("target inside source, written with a trailing slash")
        << QStringList{"S/", "S/backup"} << 2 << ""
        << "备份的目标路径位于需要备份的路径之内";
    QTest::newRow("sibling extending the name") << QStringList{"S", "S-backup"} << 0 << done << "";
    QTest::newRow("source inside a sibling's name") << QStringList{"S", "S2/T"} << 0 << done << "";

    QTest::newRow("missing source") << QStringList{"nowhere", "T"} << 1 << ""
                                    << "备份错误，需要备份的路径不存在: {D}/nowhere";
    QTest::newRow("source is a file") << QStringList{"plain.txt", "T"} << 2 << ""
                                      << "需要备份的路径是文件，不是文件夹: {D}/plain.txt";
    QTest::newRow("target is a file") << QStringList{"S", "plain.txt"} << 2 << ""
                                      << "备份的目标路径是文件，不是文件夹: {D}/plain.txt";
    QTest::newRow("target under a file") << QStringList{"S", "plain.txt/T/U"} << 2 << ""
                                         << "备份的目标路径中的 {D}/plain.txt 是文件，不是文件夹";
}

void TestBackupCommand::exitStatusAndMessage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, expectedOut);
    QFETCH(QString, expectedErr);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    write(dir.path(), QStringLiteral("S/a.txt"), "a");
    write(dir.path(), QStringLiteral("S/sub/b.txt"), "b");
    write(dir.path(), QStringLiteral("plain.txt"), "p");
    for (QString &argument : arguments)
        argument.replace(QStringLiteral("{D}"), dir.path());
    expectedErr.replace(QStringLiteral("{D}"), dir.path());

    QProcess p;
    QString out, err;
    QVERIFY(runCommand(p, dir.path(), arguments, &out, &err));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == status, qPrintable(out + err));
    QVERIFY2(out.contains(expectedOut), qPrintable(out));
    QVERIFY2(err.contains(expectedErr), qPrintable(err));
    const QString target =
        arguments.size() == 2 ? QDir(dir.path()).absoluteFilePath(arguments.at(1)) : QString();
    if (status == 0 && !target.isEmpty())
        QCOMPARE(read(target + QStringLiteral("/sub/b.txt")), QByteArray("b"));
    if (status == 2) {
        QVERIFY(!QFileInfo::exists(dir.path() + QStringLiteral("/T")));
        QCOMPARE(read(dir.path() + QStringLiteral("/plain.txt")), QByteArray("p"));
    }
}

// Names the command prints never carry control characters to the terminal: a crafted name cannot
// rewrite the line or paint a result of its own.
void TestBackupCommand::namesEscaped_data()
{
    QTest::addColumn<QStringList>("arguments"); // {D} stands for the work folder, {N} for the name
    QTest::addColumn<QString>("expectedErr");

    QTest::newRow("missing source") << QStringList{"{D}/{N}", "T"} << "需要备份的路径不存在: {D}/{E}";
    QTest::newRow("file the target refuses")
        << QStringList{"S", "T"} << "未能复制到备份的目标路径: {D}/T/{E}";
    QTest::newRow("unknown option") << QStringList{"--{N}", "S", "T"} << "{E}";
}

void TestBackupCommand::namesEscaped()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expectedErr);

    const QString name = QStringLiteral("x\r\x1b[2K\u009b1m完成备份文件数：3\x7f\n");
    const QString escaped = QStringLiteral("x\\r\\x1b[2K\\x9b1m完成备份文件数：3\\x7f\\n");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    write(dir.path(), QStringLiteral("S/") + name, "a");
    // A link where the backup copy belongs, which the run does not follow.
    QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/T")));
    QVERIFY(
        QFile::link(dir.path() + QStringLiteral("/elsewhere"), dir.path() + QStringLiteral("/T/") + name));
    for (QString &argument : arguments)
        argument.replace(QStringLiteral("{D}"), dir.path()).replace(QStringLiteral("{N}"), name);
    expectedErr.replace(QStringLiteral("{D}"), dir.path()).replace(QStringLiteral("{E}"), escaped);

    QProcess p;
    QString out, err;
    QVERIFY(runCommand(p, dir.path(), arguments, &out, &err));
    QVERIFY2(p.exitCode() != 0, qPrintable(out));
    QVERIFY2(err.contains(expectedErr), qPrintable(err));
    for (const QChar c : out + err) {
        const ushort u = c.unicode();
        QVERIFY2(u == '\n' || (u >= 0x20 && u != 0x7f && !(u >= 0x80 && u < 0xa0)),
                 qPrintable(QStringLiteral("control character %1").arg(u, 0, 16)));
    }
}

QTEST_GUILESS_MAIN(TestBackupCommand)
#include "tst_backupcommand.moc"
