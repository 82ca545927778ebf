#include "globalshortcut/globalshortcut.h"
#include "mainwindow/mainwindow.h"
#include "portal/portalscreenshot.h"
#include "screenshot/screengrabber.h"
#include "screenshot/screenshot.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

// The system-wide capture shortcut and the tray icon.
void MainWindow::setupDesktop()
{
    if (!desktopSettings.problem().isEmpty())
        showNotice(desktopSettings.problem());

    trayMenu = std::make_unique<QMenu>();
    trayMenu->setObjectName(QStringLiteral("trayMenu"));
    connect(trayMenu->addAction(tr("截图")), &QAction::triggered, this,
            &MainWindow::startCaptureFromAnywhere);
    connect(trayMenu->addAction(tr("显示窗口")), &QAction::triggered, this, &MainWindow::showFromTray);
    trayMenu->addSeparator();
    connect(trayMenu->addAction(tr("退出")), &QAction::triggered, this, &MainWindow::close);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/LumoMathQss/res/image/logo.ico")), this);
        trayIcon->setToolTip(windowTitle());
        trayIcon->setContextMenu(trayMenu.get());
        connect(trayIcon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                        showFromTray();
                });
        trayIcon->show();
    }

    if (desktopSettings.captureShortcut.isEmpty())
        return;
    globalShortcut = new GlobalShortcut(this);
    connect(globalShortcut, &GlobalShortcut::activated, this, &MainWindow::startCaptureFromAnywhere);
    connect(globalShortcut, &GlobalShortcut::registered, this, [this](const QString &shortcut) {
        if (trayIcon)
            trayIcon->setToolTip(tr("%1（截图：%2）").arg(windowTitle(), shortcut));
    });
    connect(globalShortcut, &GlobalShortcut::unavailable, this,
            [this](const QString &why, GlobalShortcut::Problem problem) {
                // A desktop without system-wide shortcuts is no fault of the user's: no box at every start.
                if (problem != GlobalShortcut::Problem::Unsupported)
                    showNotice(why);
                else if (trayIcon)
                    trayIcon->setToolTip(windowTitle() + QLatin1Char('\n') + why);
            });
    globalShortcut->setShortcut(desktopSettings.captureShortcut, tr("截取屏幕上的公式"));
}

// As "截图" does, unless a capture is already under way.
void MainWindow::startCaptureFromAnywhere()
{
    if (portalCapture)
        return;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<ScreenShot *>(w) && w->isVisible())
            return;
    on_pushButton_clicked();
}

void MainWindow::showFromTray()
{
    showNormal();
    raise();
    activateWindow();
}

// On Wayland the overlay works on a picture the desktop portal takes; the portal may ask the user.
void MainWindow::startPortalCapture()
{
    if (portalCapture)
        return;
    portalCapture = new PortalScreenshot(QDBusConnection::sessionBus(), this);
    connect(portalCapture, &PortalScreenshot::captured, this, [this](const QImage &picture) {
        portalCapture->deleteLater();
        portalCapture = nullptr;
        openCaptureOverlay(std::make_unique<PictureGrabber>(picture));
    });
    connect(portalCapture, &PortalScreenshot::failed, this, [this](const QString &why) {
        portalCapture->deleteLater();
        portalCapture = nullptr;
        showNormal();
        showNotice(why);
    });
    portalCapture->start();
}
