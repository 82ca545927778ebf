#include "mainwindow.h"

#include "filecopy.h"

// The backup window lives, hidden, for the whole process; it keeps its folders, its status lines
// and a run that may still go on between showings.
void MainWindow::setupBackupDialog()
{
    fileCopyDialog = new FileCopy();
    fileCopyDialog->hide();
}

void MainWindow::openCopyFileWin()
{
    fileCopyDialog->show();
}
