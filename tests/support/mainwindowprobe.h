#ifndef LUMOMATH_MAINWINDOWPROBE_H
#define LUMOMATH_MAINWINDOWPROBE_H

class MainWindow;
class QMenu;

// Reaches what only the window itself holds (declared a friend by MainWindow); the panels and the
// service client are driven through their own interfaces (windowtest.h).
class MainWindowProbe
{
public:
    static bool dragging(const MainWindow &w);
    static QMenu *windowMenu(const MainWindow &w);
    static QMenu *trayMenu(const MainWindow &w); // built whether or not the desktop has a tray
};

#endif
