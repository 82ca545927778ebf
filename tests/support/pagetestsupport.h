#ifndef LUMOMATH_PAGETESTSUPPORT_H
#define LUMOMATH_PAGETESTSUPPORT_H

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

#endif
