#include "mainwindow/mainwindow.h"

#include "backup/filecopy.h"

#include <QApplication>

// The backup window lives, hidden, for the whole process; it keeps its folders, its status lines
// and a run that may still go on between showings.
void MainWindow::setupBackupDialog()
{
    fileCopyDialog = new FileCopy();
    fileCopyDialog->hide();
    // Closing the main window ends the program, also while the backup window is open (else the
    // process would go on, and after Escape even without any window). A run still going is then
    // stopped and waited for by the window's destructor before the process exits.
    fileCopyDialog->setAttribute(Qt::WA_QuitOnClose, false);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        delete fileCopyDialog;
        fileCopyDialog = nullptr;
    });
}

void MainWindow::openCopyFileWin()
{
    fileCopyDialog->show();
}
