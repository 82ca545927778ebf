#include "mainwindow.h"

void MainWindow::setupBackupDialog() {}

void MainWindow::openCopyFileWin() {}
