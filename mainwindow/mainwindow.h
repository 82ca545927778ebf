#ifndef LUMOMATH_MAINWINDOW_H
#define LUMOMATH_MAINWINDOW_H

#include "deploymentsettings.h"
#include "desktopsettings.h"
#include "formulacopy.h"
#include "historystore.h"

#include <QJsonObject>
#include <QMainWindow>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <memory>

class BrowserOpener;
class BusyIndicator;
class CaptureLauncher;
class FileCopy;
class GlobalShortcut;
class HistoryWindow;
class PaymentWatch;
class PortalScreenshot;
class QSystemTrayIcon;
class ScreenGrabber;
struct RecognitionResult;
class QMenu;
class QMouseEvent;
class QNetworkAccessManager;
class QListWidgetItem;
class QNetworkReply;
class QPushButton;
class QWebEngineView;

namespace Ui {
class MainWindow;
}

// The program's only window: frameless, fixed 760x470, a navigation column on the left and
// three panels (recognition, sign-in, recharge) of which one is shown at a time.
// Its slots are split by concern over mainwindow_*.cpp.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    // recognition panel (mainwindow_recognition.cpp)
    void on_pushButton_clicked();
    void receiveData(QPixmap data);
    // service channel (mainwindow_service.cpp)
    void httpPostFinished(QNetworkReply *reply);
    // account (mainwindow_account.cpp)
    void loadedIamge(QNetworkReply *reply);
    void showHeadImage(QString img_path);
    // recharge (mainwindow_recharge.cpp)
    void replyPayCodeImage(QNetworkReply *reply);
    // web view (mainwindow_render.cpp)
    void getMarkDownIamgeUrl(QString latex);
    // shell and navigation (mainwindow.cpp)
    void on_btnMathGet_clicked();
    void setBtnsBackGround(QPushButton *btn);
    void httpRequestPost(int action, QJsonObject json);
    void auto_login();
    void createPayItems(QJsonObject json);
    void openCopyFileWin();
    void on_btnLogin_clicked();
    void on_btnPay_clicked();
    void on_pushButton_Register_clicked();
    void on_pushButton_Login_clicked();
    void on_btnExit_clicked();
    void on_closeWinBtn_clicked();
    void on_minWinBtn_clicked();
    void on_aiBtn_clicked(); // mainwindow_recognition.cpp
    void on_payBox_itemClicked(QListWidgetItem *item);
    void on_payCloseBtn_clicked();
    void on_payOkBtn_clicked();
    void on_winMenuBtn_clicked();
    // copying the formula (mainwindow_copy.cpp)
    void showResultMenu(const QPoint &pos);
    void copyFormulaInLastForm();
    // pasting and dropping pictures (mainwindow_picture.cpp)
    void pastePicture();
    // history (mainwindow_history.cpp)
    void openHistoryWin();
    void loadFromHistory(const HistoryStore::Entry &entry);
    // system-wide shortcut, tray icon, capture through the desktop portal (mainwindow_desktop.cpp)
    void startCaptureFromAnywhere();
    void showFromTray();

private:
    // Construction steps contributed by each concern, called in order by the constructor.
    void setupDemoContent();   // mainwindow_recognition.cpp
    void setupWindowMenu();    // mainwindow.cpp
    void setupBackupDialog();  // mainwindow_backup.cpp
    void setupWebView();       // mainwindow_render.cpp
    void setupCopyForms();     // mainwindow_copy.cpp
    void setupPictureIntake(); // mainwindow_picture.cpp
    void setupHistory();       // mainwindow_history.cpp
    void setupDesktop();       // mainwindow_desktop.cpp

    // The overlay for one capture, fed by `grabber` (the root window when null) (mainwindow_recognition.cpp).
    void openCaptureOverlay(std::unique_ptr<ScreenGrabber> grabber);
    void startPortalCapture(); // mainwindow_desktop.cpp
    // A short non-blocking notice titled 温馨提示 (mainwindow_picture.cpp).
    void showNotice(const QString &text);
    void showRegisterAddress(const QUrl &page);

    // A result section: the bracketed bold heading, then the content as plain text
    // (mainwindow_recognition.cpp).
    void appendResultSection(const QString &name, const QString &content);
    void copyFormula(FormulaCopy::Form form);                        // mainwindow_copy.cpp
    bool takePicture(const QString &refusal, const QImage &picture); // mainwindow_picture.cpp
    void recordInHistory(const RecognitionResult &result);           // mainwindow_history.cpp
    HistoryStore *historyStore();

    // Tells a signed-out user to sign in first, then shows the sign-in panel (mainwindow.cpp).
    void showNotSignedInNotice();

    // Shows a failed call in the panel that made it (mainwindow_service.cpp).
    void showCallFailure(int sentAction, const QString &text);

    // The recharge branch of the reply dispatcher (mainwindow_recharge.cpp).
    void payReply(const QJsonObject &reply, bool success);

    // Service channel and account (mainwindow_service.cpp, mainwindow_account.cpp).
    void loadDeploymentSettings();
    void signInReply(const QJsonObject &reply, bool success);
    void signOutHere();
    void recognitionReply(const QJsonObject &reply, bool success); // mainwindow_recognition.cpp

    Ui::MainWindow *ui;
    QNetworkAccessManager *serviceManager = nullptr;
    QNetworkAccessManager *avatarManager = nullptr;
    QNetworkAccessManager *payCodeManager = nullptr;
    QPoint dragOrigin;
    bool dragging = false;
    QWebEngineView *webView = nullptr;
    QMenu *windowMenu = nullptr;
    FileCopy *fileCopyDialog = nullptr;
    bool signedIn = false;
    QString accountToken;
    QString accountUserName;
    QString accountUserId;
    QString accountEmail;
    DeploymentSettings deployment; // service addresses and signing values, read once at start

    // Recognition panel (mainwindow_render.cpp, mainwindow_recognition.cpp).
    bool editorPageLoaded = false;              // the web view holds a loaded page to render into
    QStringList pendingEditorScripts;           // render calls made before that, run once it has loaded
    BusyIndicator *busyIndicator = nullptr;     // beside aiBtn while a recognition is open
    CaptureLauncher *captureLauncher = nullptr; // opens the capture overlay once the window is away

    // Additions beyond the panels: copy forms, history, shortcut, tray.
    DesktopSettings desktopSettings;
    FormulaCopy lastFormula;                             // of the last recognition; empty at first
    FormulaCopy::Form lastCopyForm = FormulaCopy::Latex; // what Ctrl+Shift+C copies
    QPixmap sentPicture;                                 // the picture of the open recognition
    std::unique_ptr<HistoryStore> history;               // opened on first use
    HistoryWindow *historyWindow = nullptr;
    BrowserOpener *browserOpener = nullptr; // made on the first registration click
    PaymentWatch *paymentWatch = nullptr;   // made on the first payment code
    GlobalShortcut *globalShortcut = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    std::unique_ptr<QMenu> trayMenu;
    PortalScreenshot *portalCapture = nullptr; // a portal capture in progress

    friend class MainWindowProbe; // tests reach private state through this
};

#endif
