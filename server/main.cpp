// lumomath-service: the local HTTPS service that the LumoMath client signs in to, recharges with and
// sends pictures to. Usage: lumomath-service --config FILE | --user | --make-folder DIR | --help

#include "commandengine.h"
#include "recognizer.h"
#include "server/accountstore.h"
#include "server/httpfrontend.h"
#include "server/registrationlistener.h"
#include "server/serviceapi.h"
#include "server/servicecommands.h"
#include "server/serviceconfig.h"
#include "server/servicepages.h"
#include "server/userservice.h"
#ifdef LUMO_HAVE_FORMULA_ENGINE
#include "formulaengine.h"
#include "paragraphreader.h"
#endif

#include <QCoreApplication>
#include <QDir>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum ExitCode
{
    Stopped = 0,
    BadUsage = 1,
    BadSetup = 2,
    CannotListen = 3,
    AlreadyRunning = 4
};

// A user's service stops this long after the last LumoMath window let go of it: a window opened
// again soon after finds it running, and nothing stays behind for the rest of the session.
constexpr int userServiceIdleSeconds = 60;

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

// SIGINT and SIGTERM write to this pipe; a waiting thread reads it and stops the server. A handler
// rather than a blocked mask: libraries start threads of their own before main runs (the engine's
// maths library does), and those would take the signal with its default action.
int stopPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &wake, 1);
}

bool catchStopSignals()
{
    if (::pipe2(stopPipe, O_CLOEXEC) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

// Wakes the stop pipe once no LumoMath window has held the client lock for the idle time; ends
// early when finished is set.
void watchUserClients(const std::atomic<bool> &finished)
{
    int idleSeconds = 0;
    while (!finished) {
        for (int tick = 0; tick < 10 && !finished; ++tick)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (finished)
            return;
        idleSeconds = UserService::clientsPresent() ? 0 : idleSeconds + 1;
        if (idleSeconds >= userServiceIdleSeconds) {
            onStopSignal(0);
            return;
        }
    }
}

// Request bodies and pictures come and go in megabytes on several threads. glibc raises its mmap
// threshold once such a block is freed and from then on keeps their pages in per-thread arenas; a
// fixed threshold gives every block of a megabyte or more back to the system as soon as it is freed.
void returnLargeBlocksAtOnce()
{
#ifdef __GLIBC__
    constexpr int largeBlockBytes = 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, largeBlockBytes);
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    returnLargeBlocksAtOnce();
    if (!catchStopSignals())
        return fail(BadSetup, QStringLiteral("cannot set up the stop signals"));
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        std::printf("%s", ServiceCommands::helpText().toLocal8Bit().constData());
        return Stopped;
    }
    if (arguments.contains(QStringLiteral("--make-folder")))
        return ServiceCommands::makeFolder(arguments);

    const bool forUser = arguments.contains(QStringLiteral("--user"));
    QString configFile;
    QString error;
    UserService userService;
    if (forUser) {
        ::umask(077); // everything it makes is the user's alone
        if (!UserService::prepare(&error))
            return fail(BadSetup, error);
        if (!userService.lock(&error))
            return fail(AlreadyRunning, error);
        userService.withdraw(); // a crashed run's addresses
        configFile = UserService::settingsFile();
    } else {
        const int configAt = arguments.indexOf(QStringLiteral("--config"));
        if (configAt < 0 || configAt + 1 >= arguments.size())
            return fail(BadUsage,
                        QStringLiteral("usage: lumomath-service --config FILE (--help lists every option)"));
        configFile = arguments.at(configAt + 1);
    }

    ServiceConfig config;
    if (!ServiceConfig::load(configFile, &config, &error))
        return fail(BadSetup, error);
    const std::unique_ptr<AccountStore> store = AccountStore::open(config.database, &error);
    if (!store)
        return fail(BadSetup, error);
    std::shared_ptr<const RecognitionEngine> engine = loadEngine(config, &error);
    if (!engine)
        return fail(BadSetup, error);
    std::unique_ptr<const RecognitionEngine> paragraphs;
#ifdef LUMO_HAVE_FORMULA_ENGINE
    // The built-in engine reads the formulas among a paragraph's words too.
    if (config.recognizerCommand.isEmpty()) {
        paragraphs = ParagraphReader::load(engine, QString(), &error);
        if (!paragraphs)
            return fail(BadSetup, QStringLiteral("cannot load the paragraph reader: %1").arg(error));
    }
#endif
    const Recognizer recognizer(engine, std::move(paragraphs));
    if (!recognizer.isReady(&error))
        return fail(BadSetup, error);
    ServiceApi api(config, *store);
    api.setRecognizer(&recognizer);
    if (!api.seedDemoAccount(&error))
        return fail(BadSetup, error);
    ServicePages pages(config, api, *store);

    HttpFrontEnd frontEnd(api, pages);
    bool bound = frontEnd.bind(config, &error);
    if (!bound && forUser && config.port != 0 && error.startsWith(QLatin1String("cannot listen"))) {
        config.port = 0; // the user's port is taken (another user, another program): any free one
        bound = frontEnd.bind(config, &error);
    }
    if (!bound)
        return fail(error.startsWith(QLatin1String("cannot listen")) ? CannotListen : BadSetup, error);
    if (config.publicBaseUrl.isEmpty())
        api.setPublicBaseUrl(frontEnd.baseUrl());
    RegistrationListener registrationPage(pages);
    if (config.registrationPagePort >= 0 && !registrationPage.start(config.registrationPagePort, &error) &&
        !(forUser && config.registrationPagePort != 0 && registrationPage.start(0, &error)))
        return fail(CannotListen, error);
    if (forUser) {
        const QString webSite =
            config.registrationPagePort >= 0 ? registrationPage.baseUrl() : frontEnd.baseUrl();
        if (!userService.publish(frontEnd.baseUrl(), webSite, config, &error))
            return fail(BadSetup, error);
    }

    std::thread stopper([&frontEnd] {
        char wake = 0;
        while (::read(stopPipe[0], &wake, 1) < 0 && errno == EINTR) {
        }
        frontEnd.stop();
    });
    std::atomic<bool> finished{false};
    std::thread idleWatch;
    if (forUser)
        idleWatch = std::thread(watchUserClients, std::cref(finished));
    std::printf("listening on %s\n", frontEnd.baseUrl().toUtf8().constData());
    if (config.registrationPagePort >= 0)
        std::printf("registration page on %sregister.html\n",
                    registrationPage.baseUrl().toUtf8().constData());
    std::fflush(stdout);
    const bool served = frontEnd.run();
    if (!served) {
        // The server ended by itself: wake the waiting thread so it can be joined.
        onStopSignal(0);
    }
    stopper.join();
    finished = true;
    if (idleWatch.joinable())
        idleWatch.join();
    registrationPage.stop();
    if (forUser)
        userService.withdraw();
    return served ? Stopped : fail(CannotListen, QStringLiteral("the server stopped unexpectedly"));
}
