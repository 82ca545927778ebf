#include "client/browseropener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QTimer>

namespace {

// An opener that runs the browser in the foreground ends only with it: past this time it is taken to
// have shown the page and is no longer watched (the browser, its child, keeps running either way).
const int kWatchOpenerMs = 30000;

} // namespace

void BrowserOpener::open(const QUrl &url)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    auto *opener = new QProcess(this);
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({url.toString(QUrl::FullyEncoded)});
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    connect(opener, &QProcess::errorOccurred, this, [this, opener, url](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        // No xdg-open: the desktop services find a browser another way ($BROWSER, a known one).
        if (!QDesktopServices::openUrl(url))
            emit failed(url);
        opener->deleteLater();
    });
    connect(opener, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            [this, opener, url](int code, QProcess::ExitStatus status) {
                if (status != QProcess::NormalExit || code != 0)
                    emit failed(url);
                opener->deleteLater();
            });
    QTimer::singleShot(kWatchOpenerMs, opener, [opener] { opener->disconnect(); });
    opener->start();
#else
    if (!QDesktopServices::openUrl(url))
        emit failed(url);
#endif
}
