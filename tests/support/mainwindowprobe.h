#ifndef LUMOMATH_MAINWINDOWPROBE_H
#define LUMOMATH_MAINWINDOWPROBE_H

#include <QJsonObject>
#include <QString>
#include <QStringList>

class BusyIndicator;
class MainWindow;
class QMenu;
class QWebEnginePage;
class QWebEngineView;

// Reaches the window's private state for the tests (declared a friend by MainWindow).
class MainWindowProbe
{
public:
    // Shell
    static bool dragging(const MainWindow &w);
    static QMenu *windowMenu(const MainWindow &w);
    static QMenu *trayMenu(const MainWindow &w); // built whether or not the desktop has a tray

    // Service channel and account
    static void post(MainWindow &w, int action, const QJsonObject &body);
    static bool signedIn(const MainWindow &w);
    static QString token(const MainWindow &w);
    static QStringList account(const MainWindow &w); // name, user id, token, e-mail
    // Signs the window in without a service: fixed token, user id and e-mail.
    static void signIn(MainWindow &w);
    static int openServiceCalls(const MainWindow &w);
    static int openAvatarDownloads(const MainWindow &w);
    static int openPayCodeCalls(const MainWindow &w);

    // Recognition and the editor page
    static QWebEngineView *view(const MainWindow &w);
    static QWebEnginePage *page(const MainWindow &w);
    static bool pageLoaded(const MainWindow &w);
    static void render(MainWindow &w, const QString &text);
    static BusyIndicator *busyIndicator(const MainWindow &w);
    // Hands a recognition answer to the window's recognition branch, as the dispatcher does.
    static void recognitionReply(MainWindow &w, const QJsonObject &reply, bool success);
};

#endif
