/*
 * Obtains a screenshot from the portal as a decoded image or reports a sentence saying why not.
 * start() asks without a dialog, a refusal leads onResponse() to ask once more with one, and a
 * success passes the file URI to finishWithFile(). The interactive flag records which of the two
 * attempts is running, which is what ends the retrying.
 */
#include "portal/portalscreenshot.h"
#include "portal/portalrequest.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImageReader>
#include <QUrl>

namespace {

const char *const kInterface = "org.freedesktop.portal.Screenshot";
// A desktop of several 8K monitors stays below this; anything larger is not a screenshot.
constexpr qint64 kMaxPixels = 256LL * 1000 * 1000;

} // namespace

PortalScreenshot::PortalScreenshot(const QDBusConnection &bus, QObject *parent) : QObject(parent), bus(bus) {}

bool PortalScreenshot::sessionNeedsPortal()
{
    // The second test catches a program running through the X11 plugin inside a Wayland session,
    // where the platform name alone would not show it.
    return QGuiApplication::platformName() == QLatin1String("wayland") ||
           qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) ==
               0;
}

void PortalScreenshot::start()
{
    ask(false);
}

void PortalScreenshot::ask(bool withDialog)
{
    interactive = withDialog;
    // The old request may be the one whose signal led here, as in the retry from onResponse(), so
    // it must not be deleted directly.
    if (request)
        request->deleteLater();
    const QVariantMap options{{QStringLiteral("interactive"), withDialog}, {QStringLiteral("modal"), true}};
    request = new PortalRequest(bus, QLatin1String(kInterface), QStringLiteral("Screenshot"),
                                {QString(), options}, this);
    connect(request, &PortalRequest::responded, this, &PortalScreenshot::onResponse);
    connect(request, &PortalRequest::callFailed, this, &PortalScreenshot::onCallFailed);
}

void PortalScreenshot::onResponse(uint response, const QVariantMap &results)
{
    if (response == 0) {
        finishWithFile(results.value(QStringLiteral("uri")).toString());
        return;
    }
    // Any nonzero response to the silent attempt leads here, 1 included; a second refusal falls
    // through to the failure message.
    if (!interactive) {
        ask(true); // refused without a dialog: let the portal ask the user
        return;
    }
    emit failed(response == 1 ? tr("截图已取消。") : tr("桌面拒绝了截图请求，无法截图。"));
}

void PortalScreenshot::onCallFailed(const QString &errorName, const QString &message)
{
    Q_UNUSED(errorName)
    emit failed(tr("这是 Wayland 桌面，截图需要桌面的截图门户（xdg-desktop-portal），但它不可用：%1")
                    .arg(message.isEmpty() ? errorName : message));
}

void PortalScreenshot::finishWithFile(const QString &uri)
{
    const QUrl url(uri);
    if (!url.isLocalFile()) {
        emit failed(tr("截图门户没有给出可读取的图片文件。"));
        return;
    }
    QImageReader reader(url.toLocalFile());
    // The size is read before the pixels are decoded, so a huge picture is refused cheaply. The
    // product is computed in 64 bits: 60000 × 60000 would overflow an int. A size the reader
    // cannot tell is invalid and passes on to decoding.
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxPixels) {
        emit failed(tr("截图门户给出的图片过大。"));
        return;
    }
    const QImage picture = reader.read();
    if (picture.isNull()) {
        emit failed(tr("无法读取截图门户给出的图片：%1").arg(reader.errorString()));
        return;
    }
    emit captured(picture);
}
