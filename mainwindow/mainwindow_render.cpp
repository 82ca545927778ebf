#include "answer/editorpage.h"
#include "mainwindow/mainwindow.h"
#include "ui_mainwindow.h"

#include <QStackedLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <utility>

void MainWindow::setupWebView()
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
    webView->load(EditorPage::pageUrl(deployment.editorPageUrl));
}

void MainWindow::getMarkDownIamgeUrl(QString latex)
{
    const QString script = EditorPage::renderCall(latex);
    if (editorPageLoaded)
        webView->page()->runJavaScript(script);
    else
        pendingEditorScripts.append(script);
}
