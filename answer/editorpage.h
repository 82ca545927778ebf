#ifndef LUMOMATH_EDITORPAGE_H
#define LUMOMATH_EDITORPAGE_H

#include <QString>
#include <QUrl>

// The page in the recognition panel's web view, which renders Markdown with typeset formulas
// through its JavaScript function MD_renderer({"md": text}).
class EditorPage
{
public:
    // The page built into the program (web/, under qrc:/LumoMathWeb/).
    static QUrl shippedPageUrl();
    // The page to load for the editorPageUrl setting; the built-in page when the setting is empty.
    static QUrl pageUrl(const QString &setting);
    // The script that renders markdown. The text goes in as a JSON string inside an object
    // literal, so quotes, backslashes, line breaks or script-like text arrive as data.
    static QString renderCall(const QString &markdown);
};

#endif
