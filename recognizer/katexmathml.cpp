/*
 * Converts LaTeX to MathML by running a built-in KaTeX script on a worker thread. The constructor
 * starts the thread and waits while the worker loads the script; its error text, empty on success,
 * then decides whether conversions are tried at all. Each conversion is a blocking call queued to
 * the worker, which cuts the math element out of the HTML that KaTeX returns.
 */
#include "katexmathml.h"

#include <QFile>
#include <QJSEngine>
#include <QThread>

// Registers the embedded script, which a static library does not do by itself. It has to run
// before load opens the file.
static void initKatexResource()
{
    Q_INIT_RESOURCE(katex);
}

// Owns the JavaScript engine; all its calls run in the worker thread.
class KatexWorker : public QObject
{
    Q_OBJECT

public:
    // Evaluates the script and finds katex.renderToString; returns why it failed, or nothing.
    Q_INVOKABLE QString load()
    {
        QFile file(QStringLiteral(":/recognizer/katex.min.js"));
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("the KaTeX script is not built in");
        // Created here and not in a constructor, so that the engine belongs to the worker thread.
        // As a child of the worker it is deleted after the QJSValue members that refer to it.
        engine = new QJSEngine(this);
        const QJSValue loaded = engine->evaluate(QString::fromUtf8(file.readAll()), file.fileName());
        if (loaded.isError())
            return QStringLiteral("the KaTeX script does not run: %1").arg(loaded.toString());
        katex = engine->globalObject().property(QStringLiteral("katex"));
        renderToString = katex.property(QStringLiteral("renderToString"));
        // Also catches a missing katex object, since a property of undefined is undefined.
        if (!renderToString.isCallable())
            return QStringLiteral("the KaTeX script defines no katex.renderToString");
        inlineOptions = makeOptions(false);
        displayOptions = makeOptions(true);
        return QString();
    }

    Q_INVOKABLE QString render(const QString &latex, bool display)
    {
        const QJSValue result =
            renderToString.callWithInstance(katex, {latex, display ? displayOptions : inlineOptions});
        if (result.isError())
            return QString();
        // KaTeX wraps the element in a span of its own; a formula it cannot read comes back as an
        // error span without one.
        const QString html = result.toString();
        // For a 20-character span tag followed by <math>x</math>, start is 20 and end is 27, so 27
        // + 7 - 20 = 14 characters are kept.
        const int start = html.indexOf(QLatin1String("<math"));
        const int end = html.lastIndexOf(QLatin1String("</math>"));
        if (start < 0 || end < start)
            return QString();
        return html.mid(start, end + int(qstrlen("</math>")) - start);
    }

private:
    // As the editor page renders: no trusted commands, bounded sizes and macro expansion.
    QJSValue makeOptions(bool display)
    {
        QJSValue options = engine->newObject();
        options.setProperty(QStringLiteral("output"), QStringLiteral("mathml"));
        options.setProperty(QStringLiteral("displayMode"), display);
        // Unreadable LaTeX then yields an error span instead of an exception; render answers both
        // with an empty string.
        options.setProperty(QStringLiteral("throwOnError"), false);
        options.setProperty(QStringLiteral("trust"), false);
        options.setProperty(QStringLiteral("strict"), QStringLiteral("ignore"));
        options.setProperty(QStringLiteral("maxSize"), 50);
        // Ends a macro that keeps expanding itself, which would otherwise hold the thread and
        // every caller waiting for it.
        options.setProperty(QStringLiteral("maxExpand"), 1000);
        return options;
    }

    QJSEngine *engine = nullptr;
    QJSValue katex;
    QJSValue renderToString;
    QJSValue inlineOptions;
    QJSValue displayOptions;
};

KatexMathMl::KatexMathMl() : thread(std::make_unique<QThread>()), worker(new KatexWorker)
{
    initKatexResource();
    thread->setObjectName(QStringLiteral("KaTeX"));
    // The worker has no parent, as moveToThread requires, and moves before the thread starts.
    worker->moveToThread(thread.get());
    // Deletes the worker, and with it the engine, in the thread they live in.
    QObject::connect(thread.get(), &QThread::finished, worker, &QObject::deleteLater);
    thread->start();
    // Blocks until load returns, so loadError is final before any other method can read it.
    QMetaObject::invokeMethod(worker, "load", Qt::BlockingQueuedConnection, Q_RETURN_ARG(QString, loadError));
}

KatexMathMl::~KatexMathMl()
{
    // The wait is needed because a QThread must not be destroyed while running. No toMathMl call
    // may be in progress or follow, as nothing would answer it.
    thread->quit();
    thread->wait();
}

bool KatexMathMl::isReady(QString *error) const
{
    if (error)
        *error = loadError;
    return loadError.isEmpty();
}

QString KatexMathMl::toMathMl(const QString &latex, bool display) const
{
    // After a failed load there is no function to call, so the worker is not asked. LaTeX of
    // exactly maxLatexLength characters is still converted.
    if (!loadError.isEmpty() || latex.size() > maxLatexLength)
        return QString();
    QString mathMl;
    // Simultaneous callers queue in the worker's event loop. Calling this from the worker thread
    // itself would deadlock.
    QMetaObject::invokeMethod(worker, "render", Qt::BlockingQueuedConnection, Q_RETURN_ARG(QString, mathMl),
                              Q_ARG(QString, latex), Q_ARG(bool, display));
    return mathMl;
}

#include "katexmathml.moc"
