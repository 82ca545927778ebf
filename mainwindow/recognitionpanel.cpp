#include "mainwindow/recognitionpanel.h"
#include "ui_recognitionpanel.h"

#include "answer/editorpage.h"
#include "answer/pictureintake.h"
#include "answer/recognitionpicture.h"
#include "client/serviceclient.h"
#include "mainwindow/busyindicator.h"
#include "mainwindow/notice.h"
#include "portal/portalscreenshot.h"
#include "protocol/serviceprotocol.h"
#include "screenshot/capturelauncher.h"
#include "screenshot/screengrabber.h"

#include <QAction>
#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QStackedLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <utility>

namespace {

// A quiet note in the result box's top right corner, over the text's end of line.
const char *const kConfidenceHintStyle = "#confidenceHint{background-color:#fff4e0; color:#a15c00;"
                                         "border:1px solid #f0c27a; border-radius:3px; font-size:12px;"
                                         "padding:1px 6px;}";
constexpr int kConfidenceHintMargin = 4;

const char *const kSectionHeading = "<p><b style='color:#2C3E50;font-size:18px;'>[%1]</b></p>";
const char *const kDemoFormula = "x=\\frac{-b \\pm \\sqrt{b^{2}-4 a c}}{2 a}";

const char *const kImageVScrollStyle =
    "QScrollBar{background-color:transparent; width:12px; margin:1px 2px 1px 0;}"
    "QScrollBar::handle{background-color:rgb(61,65,81); width:10px; border-radius:2px;}"
    "QScrollBar::handle:hover{background:#2aae67;}QScrollBar::add-line,QScrollBar::sub-line{border:none;}";
const char *const kTextVScrollStyle =
    "QScrollBar{background-color:transparent; width:12px; margin:1px;}"
    "QScrollBar::handle{background-color:rgb(61,65,81); width:10px; border-radius:2px;}"
    "QScrollBar::handle:hover{background:#2aae67;}QScrollBar::add-line,QScrollBar::sub-line{border:none;}";
const char *const kHScrollStyle =
    "QScrollBar{background-color:transparent; height:12px; margin:1px;}"
    "QScrollBar::handle{background-color:rgb(61,65,81); height:10px; border-radius:2px;}"
    "QScrollBar::handle:hover{background:#2aae67;}QScrollBar::add-line,QScrollBar::sub-line{border:none;}";

QString formLabel(FormulaCopy::Form form)
{
    switch (form) {
    case FormulaCopy::Markdown:
        return RecognitionPanel::tr("复制 Markdown");
    case FormulaCopy::Latex:
        return RecognitionPanel::tr("复制 LaTeX");
    case FormulaCopy::InlineMath:
        return RecognitionPanel::tr("复制为 $…$");
    case FormulaCopy::DisplayMath:
        return RecognitionPanel::tr("复制为 $$…$$");
    case FormulaCopy::BracketDisplay:
        return RecognitionPanel::tr("复制为 \\[…\\]");
    case FormulaCopy::MathML:
        return RecognitionPanel::tr("复制 MathML");
    }
    return QString();
}

} // namespace

RecognitionPanel::RecognitionPanel(QWidget *parent) : QFrame(parent), ui(new Ui::RecognitionPanel)
{
    ui->setupUi(this);
    ui->scrollAreaImage->verticalScrollBar()->setStyleSheet(QString::fromLatin1(kImageVScrollStyle));
    ui->editMarkdown->verticalScrollBar()->setStyleSheet(QString::fromLatin1(kTextVScrollStyle));
    ui->scrollAreaImage->horizontalScrollBar()->setStyleSheet(QString::fromLatin1(kHScrollStyle));
    ui->editMarkdown->horizontalScrollBar()->setStyleSheet(QString::fromLatin1(kHScrollStyle));
    ui->scrollAreaImage->setStyleSheet(QStringLiteral("background-color:#ffffff;"));

    ui->scrollAreaImage->setGeometry(0, 40, 610, 128);
    ui->webWidget->setGeometry(0, 168, 610, 125);
    ui->editMarkdown->setGeometry(0, 293, 610, 131);
    setupDemoContent();
    setupConfidenceHint();
    setupCopyForms();
    setupPictureIntake();
}

// The web view goes before the form it sits in.
RecognitionPanel::~RecognitionPanel()
{
    delete webView;
}

void RecognitionPanel::attach(ServiceClient *serviceClient, const QString &editorPageUrl)
{
    client = serviceClient;
    connect(client, &ServiceClient::recognised, this, &RecognitionPanel::showRecognition);
    // A failed recognition is told in the result box; the button comes back after every answer.
    connect(client, &ServiceClient::callFailed, this, [this](ServiceAction sent, const QString &text) {
        if (sent == ServiceAction::Recognize)
            ui->editMarkdown->setPlainText(text);
    });
    connect(client, &ServiceClient::callEnded, this, [this] { ui->aiBtn->setEnabled(true); });
    setupWebView(editorPageUrl);
}

QList<QAction *> RecognitionPanel::windowActions() const
{
    return shortcuts;
}

// Names may come from the service, so they are shown as text, never read as markup.
void RecognitionPanel::appendResultSection(const QString &name, const QString &content)
{
    ui->editMarkdown->appendHtml(QString::fromLatin1(kSectionHeading).arg(name.toHtmlEscaped()));
    ui->editMarkdown->appendPlainText(content);
}

void RecognitionPanel::setupDemoContent()
{
    const QPixmap demo(QStringLiteral(":/LumoMathQss/res/image/demo.png"));
    ui->label_pic->setPixmap(demo);
    ui->label_pic->resize(demo.size());

    const QString formula = QString::fromLatin1(kDemoFormula);
    appendResultSection(QStringLiteral("Markdown"), QLatin1Char('$') + formula + QStringLiteral("$\n"));
    appendResultSection(QStringLiteral("Latex"), formula);
}

void RecognitionPanel::setupWebView(const QString &editorPageUrl)
{
    Q_INIT_RESOURCE(editorpage); // the built-in page lives in a static library

    webView = new QWebEngineView();
    auto *layout = new QStackedLayout(ui->webWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(webView);
    webView->setContextMenuPolicy(Qt::NoContextMenu);

    // A render call that comes before the page is ready (a quick first answer) waits for it.
    connect(webView, &QWebEngineView::loadStarted, this, [this] { editorPageLoaded = false; });
    connect(webView, &QWebEngineView::loadFinished, this, [this] {
        editorPageLoaded = true;
        const QStringList waiting = std::exchange(pendingEditorScripts, {});
        for (const QString &script : waiting)
            webView->page()->runJavaScript(script);
    });
    webView->load(EditorPage::pageUrl(editorPageUrl));
}

void RecognitionPanel::render(const QString &text)
{
    const QString script = EditorPage::renderCall(text);
    if (editorPageLoaded)
        webView->page()->runJavaScript(script);
    else
        pendingEditorScripts.append(script);
}

CaptureLauncher *RecognitionPanel::launcher()
{
    if (!captureLauncher) {
        captureLauncher = new CaptureLauncher(window());
        connect(captureLauncher, &CaptureLauncher::pictureTaken, this, &RecognitionPanel::showPicture);
    }
    return captureLauncher;
}

void RecognitionPanel::on_pushButton_clicked()
{
    startCapture();
}

// Minimises the window and waits until it is off the screen (at least 300 ms); then the overlay
// opens, whose picture comes to showPicture. The window comes back if no overlay appears.
void RecognitionPanel::startCapture()
{
    if (PortalScreenshot::sessionNeedsPortal()) {
        // the overlay opens once the desktop portal has the picture
        launcher()->start([this] { startPortalCapture(); });
        return;
    }
    launcher()->start();
}

bool RecognitionPanel::isCapturing() const
{
    return portalCapture != nullptr;
}

// On Wayland the overlay works on a picture the desktop portal takes; the portal may ask the user.
void RecognitionPanel::startPortalCapture()
{
    if (portalCapture)
        return;
    portalCapture = new PortalScreenshot(QDBusConnection::sessionBus(), this);
    connect(portalCapture, &PortalScreenshot::captured, this, [this](const QImage &picture) {
        portalCapture->deleteLater();
        portalCapture = nullptr;
        launcher()->openOverlay(std::make_unique<PictureGrabber>(picture));
    });
    connect(portalCapture, &PortalScreenshot::failed, this, [this](const QString &why) {
        portalCapture->deleteLater();
        portalCapture = nullptr;
        window()->showNormal();
        showNotice(window(), why)->setObjectName(QStringLiteral("noticeBox"));
    });
    portalCapture->start();
}

void RecognitionPanel::showPicture(const QPixmap &picture)
{
    ui->label_pic->setPixmap(picture);
    // On a HiDPI screen the picture holds more pixels than it covers; the label takes its logical size.
    ui->label_pic->resize(picture.size() / picture.devicePixelRatio());
}

void RecognitionPanel::on_aiBtn_clicked()
{
    if (!client->isSignedIn()) {
        emit signInNeeded();
        return;
    }
    if (!busyIndicator) {
        busyIndicator =
            new BusyIndicator(ui->aiBtn, QStringLiteral(":/LumoMathQss/res/image/loading.gif"), this);
        busyIndicator->setObjectName(QStringLiteral("busyIndicator"));
        busyIndicator->setGeometry(ui->aiBtn->geometry().right() + 9, ui->aiBtn->y(), 25, 25);
    }
    ui->aiBtn->setEnabled(false); // until an answer arrives, whichever it is

    // The label as it is drawn, picture centred in it, not the stored pixmap.
    sentPicture = ui->label_pic->grab(ui->label_pic->rect());
    // A capture of several screens, or a picture drawn at a high pixel density, may hold more than
    // the service takes: it goes scaled down rather than refused.
    const RecognitionPicture::Encoded picture = RecognitionPicture::encode(sentPicture.toImage());
    if (picture.tooManyPixels)
        showNotice(window(), tr("图片超过 1600 万像素，已缩小后发送"))
            ->setObjectName(QStringLiteral("noticeBox"));
    else if (picture.scaled)
        showNotice(window(), tr("图片数据过大，已缩小后发送"))->setObjectName(QStringLiteral("noticeBox"));
    ui->editMarkdown->setPlainText(QStringLiteral("Loading..."));
    showConfidenceHint(false);
    client->recognise(picture.png);
}

void RecognitionPanel::showRecognition(const RecognitionResult &result)
{
    ui->editMarkdown->setPlainText(QString());
    ui->aiBtn->setEnabled(true);
    lastFormula = result.recognized
                      ? FormulaCopy(result.latex, result.mathml, result.markdown.value_or(QString()))
                      : FormulaCopy();
    showConfidenceHint(result.recognized && result.isDoubtful());
    emit answered(result, sentPicture);
    if (!result.recognized) {
        ui->editMarkdown->appendPlainText(result.notice);
        return;
    }
    for (const RecognitionResult::Section &section : result.sections)
        appendResultSection(section.name, section.content);
    if (result.markdown)
        render(*result.markdown);
    ui->editMarkdown->verticalScrollBar()->setValue(0);
}

void RecognitionPanel::showEarlierResult(const QString &text, const QString &latex, const QString &mathml,
                                         double confidence)
{
    ui->editMarkdown->setPlainText(QString());
    if (!text.isEmpty()) {
        appendResultSection(QStringLiteral("Markdown"), text);
        render(text);
    }
    if (!latex.isEmpty())
        appendResultSection(QStringLiteral("Latex"), latex);
    ui->editMarkdown->verticalScrollBar()->setValue(0);
    lastFormula = FormulaCopy(latex, mathml, text);
    showConfidenceHint(ServiceConfidence::isDoubtful(confidence));
}

// The hint is a child of the result box, so it moves with it and leaves the panel's layout alone.
void RecognitionPanel::setupConfidenceHint()
{
    confidenceHint = new QLabel(tr("识别结果可能有误，请核对"), ui->editMarkdown);
    confidenceHint->setObjectName(QStringLiteral("confidenceHint"));
    confidenceHint->setStyleSheet(QString::fromLatin1(kConfidenceHintStyle));
    confidenceHint->setAttribute(Qt::WA_TransparentForMouseEvents); // the text under it stays selectable
    confidenceHint->hide();
}

void RecognitionPanel::showConfidenceHint(bool doubtful)
{
    if (!doubtful) {
        confidenceHint->hide();
        return;
    }
    confidenceHint->adjustSize();
    // Clear of the scroll bar, which a long answer brings once it is laid out.
    const int scrollBar = ui->editMarkdown->verticalScrollBar()->sizeHint().width();
    confidenceHint->move(ui->editMarkdown->width() - scrollBar - confidenceHint->width() -
                             kConfidenceHintMargin,
                         kConfidenceHintMargin);
    confidenceHint->show();
    confidenceHint->raise();
}

void RecognitionPanel::setupCopyForms()
{
    ui->editMarkdown->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->editMarkdown, &QWidget::customContextMenuRequested, this, &RecognitionPanel::showResultMenu);

    auto *copyAgain = new QAction(tr("按上次的形式复制公式"), this);
    copyAgain->setObjectName(QStringLiteral("copyFormulaAction"));
    copyAgain->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    copyAgain->setShortcutContext(Qt::WindowShortcut);
    shortcuts.append(copyAgain);
    connect(copyAgain, &QAction::triggered, this, &RecognitionPanel::copyFormulaInLastForm);
}

// The copy forms of the last formula first, then the text box's own entries.
void RecognitionPanel::showResultMenu(const QPoint &pos)
{
    QMenu *menu = ui->editMarkdown->createStandardContextMenu(pos);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *first = menu->actions().value(0);
    for (FormulaCopy::Form form : FormulaCopy::kForms) {
        auto *action = new QAction(formLabel(form), menu);
        action->setEnabled(lastFormula.isAvailable(form));
        connect(action, &QAction::triggered, this, [this, form] { copyFormula(form); });
        menu->insertAction(first, action);
    }
    menu->insertSeparator(first);
    menu->popup(ui->editMarkdown->viewport()->mapToGlobal(pos));
}

void RecognitionPanel::copyFormula(FormulaCopy::Form form)
{
    if (!lastFormula.isAvailable(form))
        return;
    lastCopyForm = form;
    QGuiApplication::clipboard()->setText(lastFormula.text(form), QClipboard::Clipboard);
}

// Ctrl+Shift+C: the form last chosen from the menu; with no MathML in this result, the LaTeX.
void RecognitionPanel::copyFormulaInLastForm()
{
    if (lastFormula.isAvailable(lastCopyForm))
        QGuiApplication::clipboard()->setText(lastFormula.text(lastCopyForm), QClipboard::Clipboard);
    else if (lastFormula.isAvailable(FormulaCopy::Latex))
        QGuiApplication::clipboard()->setText(lastFormula.text(FormulaCopy::Latex), QClipboard::Clipboard);
}

// Ctrl+V anywhere in the window (edit fields keep their own paste) and drops on the picture area
// put a picture into label_pic exactly as a confirmed capture does.
void RecognitionPanel::setupPictureIntake()
{
    auto *paste = new QAction(tr("粘贴图片"), this);
    paste->setObjectName(QStringLiteral("pastePictureAction"));
    paste->setShortcut(QKeySequence::Paste);
    paste->setShortcutContext(Qt::WindowShortcut);
    shortcuts.append(paste);
    connect(paste, &QAction::triggered, this, &RecognitionPanel::pastePicture);

    // The result box pastes text; with only a picture on the clipboard, Ctrl+V there takes the picture.
    ui->editMarkdown->installEventFilter(this);

    QWidget *pictureArea = ui->scrollAreaImage->viewport();
    pictureArea->setAcceptDrops(true);
    pictureArea->installEventFilter(this);
}

void RecognitionPanel::pastePicture()
{
    const PictureIntake::Result result =
        PictureIntake::fromMimeData(QGuiApplication::clipboard()->mimeData());
    takePicture(result.refusal, result.picture);
}

bool RecognitionPanel::takePicture(const QString &refusal, const QImage &picture)
{
    if (picture.isNull()) {
        showNotice(window(), refusal)->setObjectName(QStringLiteral("noticeBox"));
        return false;
    }
    showPicture(QPixmap::fromImage(picture));
    return true;
}

bool RecognitionPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->editMarkdown && event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste)) {
        const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
        if (clipboard && !clipboard->hasText() && (clipboard->hasImage() || clipboard->hasUrls())) {
            event->ignore(); // left to the window's paste action
            return true;
        }
    }
    if (watched != ui->scrollAreaImage->viewport())
        return QFrame::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // Anything is let in, so that a drop of something else gets its notice.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const PictureIntake::Result result = PictureIntake::fromMimeData(drop->mimeData());
        if (result.accepted())
            drop->acceptProposedAction();
        else
            drop->ignore();
        takePicture(result.refusal, result.picture);
        return true;
    }
    default:
        return QFrame::eventFilter(watched, event);
    }
}
