#include "answer/recognitionresult.h"
#include "history/window/historywindow.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/notice.h"
#include "mainwindow/recognitionpanel.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStandardPaths>

namespace {

const QSize kThumbnailSize(240, 80);

QByteArray thumbnailPng(const QPixmap &picture)
{
    if (picture.isNull())
        return {};
    QPixmap thumbnail = picture;
    thumbnail.setDevicePixelRatio(1.0);
    if (thumbnail.width() > kThumbnailSize.width() || thumbnail.height() > kThumbnailSize.height())
        thumbnail = thumbnail.scaled(kThumbnailSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    thumbnail.save(&buffer, "PNG");
    return png;
}

} // namespace

// The entry after "文件备份" in the window menu.
void MainWindow::setupHistory()
{
    auto *historyAction = new QAction(tr("识别历史"), this);
    windowMenu->addAction(historyAction);
    connect(historyAction, &QAction::triggered, this, &MainWindow::openHistoryWin);
}

// Opened on first use, so a program that never recognises anything never touches the file.
HistoryStore *MainWindow::historyStore()
{
    if (!history) {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        history = std::make_unique<HistoryStore>(QDir(folder).filePath(QStringLiteral("history.sqlite")),
                                                 desktopSettings.historyLimit);
        if (!history->setAsidePath().isEmpty())
            showNotice(this, tr("识别历史文件已损坏，已改名保存为 %1，并开始新的识别历史。")
                                 .arg(QDir::toNativeSeparators(history->setAsidePath())))
                ->setObjectName(QStringLiteral("noticeBox"));
        else if (!history->isOpen())
            showNotice(this, tr("无法打开识别历史：%1").arg(history->errorText()))
                ->setObjectName(QStringLiteral("noticeBox"));
    }
    return history.get();
}

// Only what the service recognised goes in: the time, a thumbnail of the picture sent, the LaTeX and
// the text. Nothing of the account.
void MainWindow::recordInHistory(const RecognitionResult &result, const QPixmap &sentPicture)
{
    const QString text = result.markdown.value_or(QString());
    if (!result.recognized || (result.latex.isEmpty() && text.isEmpty()))
        return;
    HistoryStore *store = historyStore();
    if (store->add(QDateTime::currentDateTimeUtc(), thumbnailPng(sentPicture), result.latex, text,
                   result.mathml, result.confidence) &&
        historyWindow && historyWindow->isVisible())
        historyWindow->refresh();
}

void MainWindow::openHistoryWin()
{
    if (!historyWindow) {
        historyWindow = new HistoryWindow(historyStore(), this);
        historyWindow->setObjectName(QStringLiteral("historyWindow"));
        connect(historyWindow, &HistoryWindow::loadRequested, this, &MainWindow::loadFromHistory);
    } else {
        historyWindow->refresh();
    }
    historyWindow->show();
    historyWindow->raise();
    historyWindow->activateWindow();
}

// Puts an earlier result back into the recognition panel: its picture, its sections, the rendering
// and the formula every copy entry uses.
void MainWindow::loadFromHistory(const HistoryStore::Entry &entry)
{
    ui->btnMathGet->click();
    QPixmap picture;
    if (picture.loadFromData(entry.thumbnailPng, "PNG"))
        receiveData(picture);
    ui->mathPanel->showEarlierResult(entry.text, entry.latex, entry.mathml, entry.confidence);
}
