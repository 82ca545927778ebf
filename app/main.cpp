#include "mainwindow/mainwindow.h"
#include "mainwindow/qttranslations.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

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

} // namespace

int main(int argc, char *argv[])
{
    previousHandler = qInstallMessageHandler(startupMessageHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(previousHandler);
    installQtTranslations(app);

    MainWindow window;
    window.show();
    return app.exec();
}
