/*
 * Chooses the address the web view loads and builds the script call that hands it text; the
 * functions are static and keep no state.
 */
#include "answer/editorpage.h"

#include <QJsonDocument>
#include <QJsonObject>

QUrl EditorPage::shippedPageUrl()
{
    return QUrl(QStringLiteral("qrc:/LumoMathWeb/editor.html"));
}

QUrl EditorPage::pageUrl(const QString &setting)
{
    // A setting made only of blanks counts as empty too.
    if (setting.trimmed().isEmpty())
        return shippedPageUrl();
    return QUrl(setting, QUrl::TolerantMode);
}

QString EditorPage::renderCall(const QString &markdown)
{
    const QJsonObject request{{QStringLiteral("md"), markdown}};
    const QString argument = QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Indented));
    return QStringLiteral("MD_renderer(%1);").arg(argument);
}
