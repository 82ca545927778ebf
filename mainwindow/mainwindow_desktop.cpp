/*
 * Lets the user start a capture or bring the window back from outside it. The tray menu's capture
 * entry and the system-wide shortcut both lead to startCaptureFromAnywhere, which refuses to start
 * a second capture. The tray icon's tooltip also reports whether the shortcut was registered, so
 * code using the icon must allow for a desktop without a tray.
 */
#include "globalshortcut/globalshortcut.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/notice.h"
#include "screenshot/screenshot.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

// The system-wide capture shortcut and the tray icon.
void MainWindow::setupDesktop()
{
    if (!desktopSettings.problem().isEmpty())
        showNotice(this, desktopSettings.problem())->setObjectName(QStringLiteral("noticeBox"));

    // Built even when there is no system tray; the icon below only borrows the menu, which
    // trayMenu owns.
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
                    // Other reasons, such as the right click that opens the context menu, must not
                    // raise the window.
                    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                        showFromTray();
                });
        trayIcon->show();
    }

    // An empty shortcut turns the system-wide capture off: no GlobalShortcut is created.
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
                    showNotice(this, why)->setObjectName(QStringLiteral("noticeBox"));
                else if (trayIcon)
                    trayIcon->setToolTip(windowTitle() + QLatin1Char('\n') + why);
            });
    // Called after the connections above, so that an outcome signalled during this call is not
    // missed.
    globalShortcut->setShortcut(desktopSettings.captureShortcut, tr("截取屏幕上的公式"));
}

// As "截图" does, unless a capture is already under way.
void MainWindow::startCaptureFromAnywhere()
{
    if (ui->mathPanel->isCapturing())
        return;
    // A visible overlay also counts as a capture under way, even when the panel no longer reports
    // one.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<ScreenShot *>(w) && w->isVisible())
            return;
    ui->mathPanel->startCapture();
}

void MainWindow::showFromTray()
{
    // showNormal() restores a minimised or hidden window; raising and activating then bring it
    // forward and ask for the keyboard focus.
    showNormal();
    raise();
    activateWindow();
}
