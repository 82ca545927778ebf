/*
 * Builds the box on the heap and returns it already shown, so callers can still name it but must
 * not delete it.
 */
#include "mainwindow/notice.h"

#include <QCoreApplication>

QMessageBox *showNotice(QWidget *parent, const QString &text, QMessageBox::Icon icon)
{
    auto *box = new QMessageBox(icon, QCoreApplication::translate("MainWindow", "温馨提示"), text,
                                QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    return box;
}
