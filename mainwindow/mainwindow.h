#ifndef LUMOMATH_MAINWINDOW_H
#define LUMOMATH_MAINWINDOW_H

#include "client/desktopsettings.h"
#include "history/historystore.h"

#include <QJsonObject>
#include <QMainWindow>
#include <QPixmap>
#include <QPoint>
#include <QString>

#include <memory>

class FileCopy;
class GlobalShortcut;
class HistoryWindow;
class QImage;
class QMenu;
class QMouseEvent;
class QNetworkReply;
class QPushButton;
class QSystemTrayIcon;
class ServiceClient;
struct AccountSession;
struct RecognitionResult;

namespace Ui {
class MainWindow;
}

// The program's only window, frameless at a fixed 760x470: the title strip, the navigation column
// with the account's name and avatar, and three panels (recognition, sign-in, recharge) of which
// one is shown at a time. The panels do their own work over the one ServiceClient; the frame
// switches between them and holds the window menu, the tray icon and the system-wide shortcut.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    ServiceClient *serviceClient() const { return client; }

public slots:
    // The window's long-standing entry points; each hands its work to the client or a panel.
    void httpRequestPost(int action, QJsonObject json);
    void getMarkDownIamgeUrl(QString latex);
    void receiveData(QPixmap data);
    void auto_login();
    void showHeadImage(QString img_path);
    void httpPostFinished(QNetworkReply *reply);
    void loadedIamge(QNetworkReply *reply);
    void replyPayCodeImage(QNetworkReply *reply);
    void createPayItems(QJsonObject json);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private slots:
    void setBtnsBackGround(QPushButton *btn);
    void on_btnMathGet_clicked();
    void on_btnLogin_clicked();
    void on_btnPay_clicked();
    void on_btnExit_clicked();
    void on_closeWinBtn_clicked();
    void on_minWinBtn_clicked();
    void on_winMenuBtn_clicked();
    void openCopyFileWin();
    void openHistoryWin();
    void startCaptureFromAnywhere();
    void showFromTray();

private:
    void setupWindowMenu();
    void setupBackupDialog();
    void setupHistory();
    void setupDesktop();
    void attachPanels();

    // The navigation column follows the account.
    void showAccount(const AccountSession &session);
    void showAvatar(const QImage &avatar);
    void showSignedOut();
    // Tells a signed-out user to sign in first, then shows the sign-in panel.
    void showNotSignedInNotice();

    HistoryStore *historyStore();
    void recordInHistory(const RecognitionResult &result, const QPixmap &sentPicture);
    void loadFromHistory(const HistoryStore::Entry &entry);

    std::unique_ptr<Ui::MainWindow> ui;
    ServiceClient *client = nullptr;
    QPoint dragOrigin;
    bool dragging = false;
    QMenu *windowMenu = nullptr;
    FileCopy *fileCopyDialog = nullptr;
    DesktopSettings desktopSettings;
    std::unique_ptr<HistoryStore> history; // opened on first use
    HistoryWindow *historyWindow = nullptr;
    GlobalShortcut *globalShortcut = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    std::unique_ptr<QMenu> trayMenu;

    friend class MainWindowProbe; // tests reach private state through this
};

#endif
