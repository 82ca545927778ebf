#include "client/desktopsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

// Ctrl+Alt+A, Alt+A and Ctrl+Alt+Z belong to the screenshot and recall keys of the chat programs
// common on Chinese desktops; with Shift and M (for math) this one is free there.
const char *const DesktopSettings::kDefaultCaptureShortcut = "Ctrl+Alt+Shift+M";

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("DesktopSettings", text);
}

} // namespace

DesktopSettings DesktopSettings::load(const QString &filePath)
{
    DesktopSettings settings;
    settings.captureShortcut = QString::fromLatin1(kDefaultCaptureShortcut);
    if (!QFileInfo(filePath).isFile())
        return settings;
    QSettings ini(filePath, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("desktop"));
    QStringList problems;
    if (ini.contains(QStringLiteral("historyLimit"))) {
        bool ok = false;
        const int limit = ini.value(QStringLiteral("historyLimit")).toString().trimmed().toInt(&ok);
        if (ok && limit >= 1 && limit <= kMaxHistoryLimit)
            settings.historyLimit = limit;
        else
            problems << tr("historyLimit 必须是 1 到 %1 之间的整数，已使用 %2")
                            .arg(kMaxHistoryLimit)
                            .arg(kDefaultHistoryLimit);
    }
    if (ini.contains(QStringLiteral("captureShortcut"))) {
        const QVariant value = ini.value(QStringLiteral("captureShortcut"));
        // "Ctrl+Alt+Shift+M" holds no comma, so a list means a malformed value.
        if (value.type() == QVariant::StringList)
            problems << tr("captureShortcut 格式有误，已使用 %1").arg(settings.captureShortcut);
        else
            settings.captureShortcut = value.toString().trimmed();
    }
    if (!problems.isEmpty())
        settings.problemText =
            tr("部署设置文件 %1 的 [desktop] 中：%2")
                .arg(QDir::toNativeSeparators(filePath), problems.join(QStringLiteral("；")));
    return settings;
}
