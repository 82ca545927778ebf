#include "client/appdirectory.h"
#include "client/deploymentsettings.h"
#include "client/loginconfig.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Seals by reversing the bytes, so a stored token can be read back without a secret store.
class ReversingSealer final : public TokenSealer
{
public:
    std::optional<QByteArray> seal(const QByteArray &plain) override { return reversed(plain); }
    std::optional<QByteArray> open(const QByteArray &sealed) override { return reversed(sealed); }

private:
    static QByteArray reversed(QByteArray bytes)
    {
        std::reverse(bytes.begin(), bytes.end());
        return bytes;
    }
};

bool writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QString configHome()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME");
}

QString perUserFolder()
{
    return configHome() + QLatin1Char('/') + QCoreApplication::applicationName();
}

QString systemFolder()
{
    return qEnvironmentVariable("XDG_CONFIG_DIRS") + QLatin1Char('/') + QCoreApplication::applicationName();
}

} // namespace

// Where config.ini and deployment.ini live: beside the executable for a portable copy, in the per-user
// configuration folder when the executable's folder cannot be written (an installed copy). The
// read-only folder is real: a read-only bind mount in a private mount namespace when running as root
// (for whom permission bits stop nothing), a folder without write permission otherwise.
class TestSettingsPlace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void portableCopyKeepsBothBesideTheExecutable();
    void installedCopyKeepsTheSignInPerUser();
    void installedCopyFindsDeployment_data();
    void installedCopyFindsDeployment();

private:
    QTemporaryDir root;
    QString readOnly;     // holds "empty/" and "withdeployment/", both read-only
    QString writable;     // a portable copy's folder
    bool mounted = false; // readOnly is a bind mount of its own
};

void TestSettingsPlace::initTestCase()
{
    QVERIFY(root.isValid());
    readOnly = root.filePath(QStringLiteral("installed"));
    writable = root.filePath(QStringLiteral("portable"));
    QVERIFY(QDir().mkpath(readOnly + QStringLiteral("/empty")));
    QVERIFY(writeFile(readOnly + QStringLiteral("/withdeployment/deployment.ini"), "[service]\n"));
    QVERIFY(QDir().mkpath(writable));

    const QByteArray path = QFile::encodeName(readOnly);
    if (geteuid() == 0) {
        // main() gave the process its own mount namespace; nothing here leaks out of it.
        QVERIFY2(mount(path.constData(), path.constData(), nullptr, MS_BIND | MS_REC, nullptr) == 0,
                 strerror(errno));
        mounted = true;
        QVERIFY2(mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0,
                 strerror(errno));
    } else {
        QVERIFY(chmod(path.constData(), 0555) == 0);
        QVERIFY(chmod((path + "/empty").constData(), 0555) == 0);
        QVERIFY(chmod((path + "/withdeployment").constData(), 0555) == 0);
    }
    // The folders really refuse writes, whoever runs the test.
    for (const QString &folder :
         {readOnly + QStringLiteral("/empty"), readOnly + QStringLiteral("/withdeployment")}) {
        QFile probe(folder + QStringLiteral("/probe"));
        QVERIFY2(!probe.open(QIODevice::WriteOnly), qPrintable(folder));
    }
}

void TestSettingsPlace::cleanupTestCase()
{
    const QByteArray path = QFile::encodeName(readOnly);
    if (mounted) {
        umount2(path.constData(), MNT_DETACH);
    } else if (!readOnly.isEmpty()) {
        chmod(path.constData(), 0755);
        chmod((path + "/empty").constData(), 0755);
        chmod((path + "/withdeployment").constData(), 0755);
    }
}

void TestSettingsPlace::init()
{
    QDir(configHome()).removeRecursively();
    QDir(qEnvironmentVariable("XDG_CONFIG_DIRS")).removeRecursively();
    QDir(qEnvironmentVariable("XDG_DATA_HOME")).removeRecursively();
    QFile::remove(writable + QStringLiteral("/config.ini"));
}

void TestSettingsPlace::portableCopyKeepsBothBesideTheExecutable()
{
    AppDirectory::setPathForTests(writable);
    // Even with per-user files present, a portable copy reads and writes only its own folder.
    QVERIFY(writeFile(perUserFolder() + QStringLiteral("/deployment.ini"), "[service]\n"));
    QVERIFY(writeFile(perUserFolder() + QStringLiteral("/config.ini"), "[General]\nu=elsewhere\n"));

    QVERIFY(AppDirectory::isPortable());
    QCOMPARE(DeploymentSettings::defaultFilePath(), writable + QStringLiteral("/deployment.ini"));
    QCOMPARE(LoginConfig::filePath(), writable + QStringLiteral("/config.ini"));

    ReversingSealer sealer;
    QVERIFY(LoginConfig({}, sealer)
                .saveLoginConfig(QStringLiteral("u-1"), QStringLiteral("tok-1"),
                                 QStringLiteral("a@example.test"), 1));
    QVERIFY(QFileInfo::exists(writable + QStringLiteral("/config.ini")));
    QSettings perUser(perUserFolder() + QStringLiteral("/config.ini"), QSettings::IniFormat);
    QCOMPARE(perUser.value(QStringLiteral("u")).toString(), QStringLiteral("elsewhere"));
    QCOMPARE(LoginConfig({}, sealer).readAutoLogin().value(QLatin1String("user_id")).toString(),
             QStringLiteral("u-1"));
}

void TestSettingsPlace::installedCopyKeepsTheSignInPerUser()
{
    AppDirectory::setPathForTests(readOnly + QStringLiteral("/empty"));
    QVERIFY(!AppDirectory::isPortable());
    QVERIFY(!QFileInfo::exists(perUserFolder())); // made on first save
    QCOMPARE(LoginConfig::filePath(), perUserFolder() + QStringLiteral("/config.ini"));

    // Nothing stored yet: no automatic sign-in, and reading makes no file.
    ReversingSealer sealer;
    QCOMPARE(LoginConfig({}, sealer).readAutoLogin().value(QLatin1String("auto")).toInt(), 0);

    QVERIFY(LoginConfig({}, sealer)
                .saveLoginConfig(QStringLiteral("u-2"), QStringLiteral("tok-2"),
                                 QStringLiteral("b@example.test"), 1));
    QFile stored(perUserFolder() + QStringLiteral("/config.ini"));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    const QByteArray text = stored.readAll();
    QVERIFY(text.startsWith("[General]\nu=u-2\nt="));
    QVERIFY(!text.contains("tok-2")); // sealed, as beside the executable

    const QJsonObject request = LoginConfig({}, sealer).readAutoLogin();
    QCOMPARE(request.value(QLatin1String("user_id")).toString(), QStringLiteral("u-2"));
    QCOMPARE(request.value(QLatin1String("token")).toString(), QStringLiteral("tok-2"));
    QCOMPARE(request.value(QLatin1String("auto")).toInt(), 1);
    QVERIFY(!QFileInfo::exists(readOnly + QStringLiteral("/empty/config.ini")));
}

void TestSettingsPlace::installedCopyFindsDeployment_data()
{
    QTest::addColumn<QString>("executableFolder");
    QTest::addColumn<bool>("perUser");
    QTest::addColumn<bool>("system");
    QTest::addColumn<QString>("expected"); // "beside", "perUser" or "system"

    QTest::newRow("beside the executable first") << "withdeployment" << true << true << "beside";
    QTest::newRow("then the per-user folder") << "empty" << true << true << "perUser";
    QTest::newRow("then the system's folder") << "empty" << false << true << "system";
    QTest::newRow("none: the per-user place is named") << "empty" << false << false << "perUser";
    QTest::newRow("none, the user's own service listening") << "empty" << false << false << "localService";
}

void TestSettingsPlace::installedCopyFindsDeployment()
{
    QFETCH(QString, executableFolder);
    QFETCH(bool, perUser);
    QFETCH(bool, system);
    QFETCH(QString, expected);

    const QString folder = readOnly + QLatin1Char('/') + executableFolder;
    AppDirectory::setPathForTests(folder);
    if (perUser)
        QVERIFY(writeFile(perUserFolder() + QStringLiteral("/deployment.ini"), "[service]\n"));
    if (system)
        QVERIFY(writeFile(systemFolder() + QStringLiteral("/deployment.ini"), "[service]\n"));

    const QString localService = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                 QStringLiteral("/lumomath/service");
    if (expected == QLatin1String("localService"))
        QVERIFY(writeFile(localService + QStringLiteral("/deployment.ini"), "[service]\n"));
    QCOMPARE(AppDirectory::usesLocalService(), !perUser && !system);
    const QString place = expected == QLatin1String("beside")         ? folder
                          : expected == QLatin1String("perUser")      ? perUserFolder()
                          : expected == QLatin1String("localService") ? localService
                                                                      : systemFolder();
    QCOMPARE(DeploymentSettings::defaultFilePath(), place + QStringLiteral("/deployment.ini"));

    // A missing file is reported with the place it was looked for.
    if (expected == QLatin1String("perUser") && !perUser && !system) {
        const DeploymentSettings settings = DeploymentSettings::load(DeploymentSettings::defaultFilePath());
        QVERIFY(!settings.isValid());
        QVERIFY2(settings.problem().contains(perUserFolder()), qPrintable(settings.problem()));
    }
}

// As root, a mount namespace of the test's own (made while the process still has one thread) keeps
// the read-only bind mount inside it. Where no namespace can be made (a container without the right),
// the test runs again as the unprivileged user "nobody", for whom a folder's mode is enough.
static bool isolateMounts(char *argv[])
{
    if (geteuid() != 0)
        return true;
    if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        return true;
    std::fprintf(stderr, "no mount namespace (%s): running as nobody\n", strerror(errno));
    std::vector<char *> args{const_cast<char *>("setpriv"), const_cast<char *>("--reuid=65534"),
                             const_cast<char *>("--regid=65534"), const_cast<char *>("--clear-groups")};
    for (char **arg = argv; *arg; ++arg)
        args.push_back(*arg);
    args.push_back(nullptr);
    execvp("setpriv", args.data());
    std::fprintf(stderr, "cannot run setpriv: %s\n", strerror(errno));
    return false;
}

int main(int argc, char *argv[])
{
    if (!isolateMounts(argv))
        return 1;
    QTemporaryDir config; // private configuration folders: per-user and the system's
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.filePath(QStringLiteral("home"))));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(config.filePath(QStringLiteral("system"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(config.filePath(QStringLiteral("data"))));
    QCoreApplication app(argc, argv);
    TestSettingsPlace test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingsplace.moc"
