#ifndef LUMOMATH_NOTICE_H
#define LUMOMATH_NOTICE_H

#include <QMessageBox>
#include <QString>

class QWidget;

// Shows a notice titled 温馨提示 that does not block: the call returns at once, the window stays
// usable, and the box deletes itself when closed. The text is shown as plain text, never read as
// markup (it may carry file names or texts from the service).
QMessageBox *showNotice(QWidget *parent, const QString &text,
                        QMessageBox::Icon icon = QMessageBox::Information);

#endif
