#ifndef LUMOMATH_PAGETESTSUPPORT_H
#define LUMOMATH_PAGETESTSUPPORT_H

#include <QFile>
#include <QVariant>
#include <QWebEnginePage>
#include <QtTest>

#include <memory>

// Runs script in page and returns its value; an invalid QVariant if no answer came in time.
inline QVariant evaluate(QWebEnginePage *page, const QString &script, int timeoutMs = 10000)
{
    struct Answer
    {
        bool done = false;
        QVariant value;
    };
    auto answer = std::make_shared<Answer>(); // outlives a late callback
    page->runJavaScript(script, [answer](const QVariant &value) {
        answer->value = value;
        answer->done = true;
    });
    if (!QTest::qWaitFor([&answer] { return answer->done; }, timeoutMs))
        return QVariant();
    return answer->value;
}

// Points deployment.ini in dir (as TestDeployment writes it) at the editor page built into the program.
inline bool useShippedEditorPage(const QString &dir)
{
    QFile ini(dir + QStringLiteral("/deployment.ini"));
    if (!ini.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = ini.readAll();
    ini.close();
    const QByteArray from = "editorPageUrl=https://www.example.test/editor.html";
    if (!text.contains(from))
        return false;
    text.replace(from, "editorPageUrl=qrc:/LumoMathWeb/editor.html");
    return ini.open(QIODevice::WriteOnly | QIODevice::Truncate) && ini.write(text) == text.size();
}

#endif
