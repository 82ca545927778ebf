/*
 * Returns the window's own members unchanged; the menu pointers are lent, so a caller must not
 * delete them.
 */
#include "tests/support/mainwindowprobe.h"

#include "mainwindow/mainwindow.h"

#include <QMenu>

bool MainWindowProbe::dragging(const MainWindow &w)
{
    return w.dragging;
}

QMenu *MainWindowProbe::windowMenu(const MainWindow &w)
{
    return w.windowMenu;
}

QMenu *MainWindowProbe::trayMenu(const MainWindow &w)
{
    return w.trayMenu.get();
}
