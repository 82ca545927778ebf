#ifndef LUMOMATH_QTTRANSLATIONS_H
#define LUMOMATH_QTTRANSLATIONS_H

class QCoreApplication;

// Loads Qt's own Chinese texts (qtbase_zh_CN.qm from Qt's translations folder), so that the standard
// dialogs match the program's language: "确定", "取消" and the folder chooser's texts. The program's
// own texts are written in Chinese and need no translation. False when the file is not there; the
// dialogs then keep Qt's English texts.
bool installQtTranslations(QCoreApplication &app);

#endif
