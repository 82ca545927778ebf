#include "client/appdirectory.h"
#include "client/localservice.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/qttranslations.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

QtMessageHandler previousHandler = nullptr;

// Qt aborts when no platform plugin can start (no display, plugin missing). Say so plainly and
// leave with status 1 instead of a crash report.
void startupMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr,
                     "LumoMath cannot start: %s\n"
                     "It needs a graphical desktop: check that DISPLAY (or WAYLAND_DISPLAY) is set, "
                     "or run it under Xvfb.\n",
                     qPrintable(message));
        std::_Exit(1);
    }
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// How long the first start may take to make the user's service (certificates, settings) and for
// it to load its recognizer and listen.
const int kLocalServiceStartMs = 30000;

// The web engine refuses to run as root without its sandbox switch, which only a test or a
// container sets on purpose: say so in a window rather than a console line nobody sees.
bool refusedAsRoot()
{
#ifdef Q_OS_UNIX
    if (::geteuid() != 0 || !qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX") ||
        QCoreApplication::arguments().contains(QStringLiteral("--no-sandbox")))
        return false;
    const QString text =
        QCoreApplication::translate("main", "LumoMath 不能以 root 身份运行：内嵌的网页排版引擎拒绝在 root "
                                            "下启动。请以普通用户身份打开 LumoMath。");
    std::fprintf(stderr, "%s\n", qPrintable(text));
    QMessageBox box(QMessageBox::Critical, QStringLiteral("LumoMath"), text, QMessageBox::Ok);
    box.exec();
    return true;
#else
    return false;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    previousHandler = qInstallMessageHandler(startupMessageHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(previousHandler);
    installQtTranslations(app);
    if (refusedAsRoot())
        return 1;

    // An installed copy whose settings name no service uses this user's own, started here.
    LocalService localService;
    if (AppDirectory::usesLocalService()) {
        QString error;
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/lumomath-service");
        if (!localService.start(program, kLocalServiceStartMs, &error)) {
            std::fprintf(stderr, "LumoMath: the local service did not start: %s\n", qPrintable(error));
            QMessageBox::warning(nullptr, QStringLiteral("LumoMath"),
                                 QCoreApplication::translate("main", "本机服务未能启动：%1").arg(error));
        }
    }

    MainWindow window;
    window.show();
    return app.exec();
}
