#ifndef LUMOMATH_RECOGNITIONPANEL_H
#define LUMOMATH_RECOGNITIONPANEL_H

#include "answer/formulacopy.h"
#include "answer/recognitionresult.h"

#include <QFrame>
#include <QList>
#include <QPixmap>
#include <QStringList>

#include <memory>

class BusyIndicator;
class CaptureLauncher;
class PortalScreenshot;
class QAction;
class QLabel;
class QWebEngineView;
class ScreenGrabber;
class ServiceClient;

namespace Ui {
class RecognitionPanel;
}

// The recognition panel: the picture (captured, pasted or dropped), the send button, the result box
// with its copy forms, and the web view that typesets the answer. It listens to the service client
// for recognitions and for the failures of its own calls.
class RecognitionPanel final : public QFrame
{
    Q_OBJECT

public:
    explicit RecognitionPanel(QWidget *parent = nullptr);
    ~RecognitionPanel() override;

    // Starts listening to client and loads the editor page (the built-in one when editorPageUrl is empty).
    void attach(ServiceClient *client, const QString &editorPageUrl);
    // Paste and copy-again: shortcuts of the whole window, whichever panel is shown.
    QList<QAction *> windowActions() const;

    void showPicture(const QPixmap &picture);
    // Runs the editor page's render call on text, once the page has loaded.
    void render(const QString &text);
    // Puts an earlier result back as a recognition would: its sections, the rendering and the copy forms.
    void showEarlierResult(const QString &text, const QString &latex, const QString &mathml,
                           double confidence = -1);
    // A capture through the overlay, as the capture button starts it.
    void startCapture();
    bool isCapturing() const;
    QWebEngineView *editorView() const { return webView; }
    bool isEditorPageLoaded() const { return editorPageLoaded; }

signals:
    // The send button was pressed while signed out.
    void signInNeeded();
    // A recognition answer reached the panel, with the picture that was sent.
    void answered(const RecognitionResult &result, const QPixmap &sentPicture);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_pushButton_clicked();
    void on_aiBtn_clicked();

private:
    void setupDemoContent();
    void setupWebView(const QString &editorPageUrl);
    void setupCopyForms();
    void setupPictureIntake();
    void showRecognition(const RecognitionResult &result);
    void appendResultSection(const QString &name, const QString &content);
    void setupConfidenceHint();
    void showConfidenceHint(bool doubtful);
    void showResultMenu(const QPoint &pos);
    void copyFormula(FormulaCopy::Form form);
    void copyFormulaInLastForm();
    void pastePicture();
    bool takePicture(const QString &refusal, const QImage &picture);
    CaptureLauncher *launcher();
    void startPortalCapture();

    std::unique_ptr<Ui::RecognitionPanel> ui;
    ServiceClient *client = nullptr;
    QWebEngineView *webView = nullptr;
    bool editorPageLoaded = false;              // the web view holds a loaded page to render into
    QStringList pendingEditorScripts;           // render calls made before that, run once it has loaded
    BusyIndicator *busyIndicator = nullptr;     // beside aiBtn while a recognition is open
    CaptureLauncher *captureLauncher = nullptr; // opens the capture overlay once the window is away
    PortalScreenshot *portalCapture = nullptr;  // a portal capture in progress
    QList<QAction *> shortcuts;
    FormulaCopy lastFormula;                             // of the last recognition; empty at first
    FormulaCopy::Form lastCopyForm = FormulaCopy::Latex; // what Ctrl+Shift+C copies
    QPixmap sentPicture;                                 // the picture of the open recognition
    QLabel *confidenceHint = nullptr; // over the result box while it shows a doubtful reading
};

#endif
