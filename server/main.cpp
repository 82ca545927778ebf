// lumomath-service: the local HTTPS service that the LumoMath client signs in to, recharges with and
// sends pictures to. Usage: lumomath-service --config FILE

#include "accountstore.h"
#include "commandengine.h"
#include "httpfrontend.h"
#include "recognizer.h"
#include "serviceapi.h"
#include "serviceconfig.h"
#include "servicepages.h"
#ifdef LUMO_HAVE_FORMULA_ENGINE
#include "formulaengine.h"
#endif

#include <QCoreApplication>
#include <QDir>

#include <csignal>
#include <cstdio>
#include <thread>

namespace {

enum ExitCode
{
    Stopped = 0,
    BadUsage = 1,
    BadSetup = 2,
    CannotListen = 3
};

int fail(int code, const QString &message)
{
    std::fprintf(stderr, "lumomath-service: %s\n", message.toLocal8Bit().constData());
    return code;
}

#ifdef LUMO_HAVE_FORMULA_ENGINE
// The model folder beside the program, or where an installation puts it.
QString installedModelFolder()
{
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QStringList candidates{programDir.filePath(QStringLiteral("recognizer-model")),
                                 programDir.filePath(QStringLiteral("../share/lumomath/recognizer-model"))};
    for (const QString &folder : candidates) {
        if (QFileInfo(folder).isDir())
            return QDir::cleanPath(folder);
    }
    return QDir::cleanPath(candidates.first());
}
#endif

// The operator's program when one is set, otherwise the built-in engine with its model, loaded once.
std::unique_ptr<const RecognitionEngine> loadEngine(const ServiceConfig &config, QString *error)
{
    if (!config.recognizerCommand.isEmpty()) {
        return std::make_unique<CommandEngine>(config.recognizerCommand.first(),
                                               config.recognizerCommand.mid(1),
                                               config.recognizerTimeoutSeconds * 1000);
    }
#ifdef LUMO_HAVE_FORMULA_ENGINE
    const QString folder = config.recognizerModel.isEmpty() ? installedModelFolder() : config.recognizerModel;
    QString why;
    std::unique_ptr<FormulaEngine> engine = FormulaEngine::load(folder, &why);
    if (!engine)
        *error = QStringLiteral("cannot load the recognizer model from %1 (recognizer/model): %2")
                     .arg(folder, why);
    return engine;
#else
    *error = QStringLiteral("this build has no built-in recognizer: set recognizer/command");
    return nullptr;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    // SIGINT and SIGTERM are taken by a waiting thread that stops the server; block them before any
    // other thread starts so that every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int configAt = arguments.indexOf(QStringLiteral("--config"));
    if (configAt < 0 || configAt + 1 >= arguments.size())
        return fail(BadUsage, QStringLiteral("usage: lumomath-service --config FILE"));

    ServiceConfig config;
    QString error;
    if (!ServiceConfig::load(arguments.at(configAt + 1), &config, &error))
        return fail(BadSetup, error);
    const std::unique_ptr<AccountStore> store = AccountStore::open(config.database, &error);
    if (!store)
        return fail(BadSetup, error);
    std::unique_ptr<const RecognitionEngine> engine = loadEngine(config, &error);
    if (!engine)
        return fail(BadSetup, error);
    const Recognizer recognizer(std::move(engine));
    if (!recognizer.isReady(&error))
        return fail(BadSetup, error);
    ServiceApi api(config, *store);
    api.setRecognizer(&recognizer);
    if (!api.seedDemoAccount(&error))
        return fail(BadSetup, error);
    ServicePages pages(config, api, *store);

    HttpFrontEnd frontEnd(api, pages);
    if (!frontEnd.bind(config, &error))
        return fail(error.startsWith(QLatin1String("cannot listen")) ? CannotListen : BadSetup, error);
    if (config.publicBaseUrl.isEmpty())
        api.setPublicBaseUrl(frontEnd.baseUrl());

    std::thread stopper([&frontEnd, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        frontEnd.stop();
    });
    std::printf("listening on %s\n", frontEnd.baseUrl().toUtf8().constData());
    std::fflush(stdout);
    const bool served = frontEnd.run();
    if (!served) {
        // The server ended by itself: wake the waiting thread so it can be joined.
        pthread_kill(stopper.native_handle(), SIGTERM);
    }
    stopper.join();
    return served ? Stopped : fail(CannotListen, QStringLiteral("the server stopped unexpectedly"));
}
