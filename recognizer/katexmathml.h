#pragma once

#include <QString>

#include <memory>

class QThread;
class KatexWorker;

// MathML made from LaTeX by KaTeX's own MathML output, run in Qt's JavaScript engine. The engine
// lives in a thread of its own, so callers on any thread take turns; one conversion takes a few
// milliseconds.
class KatexMathMl
{
public:
    // Longer LaTeX is not converted: no formula read from a picture comes near it.
    static constexpr int maxLatexLength = 10000;

    // Starts the thread and loads the KaTeX script built into the library.
    KatexMathMl();
    ~KatexMathMl();
    KatexMathMl(const KatexMathMl &) = delete;
    KatexMathMl &operator=(const KatexMathMl &) = delete;

    // False, with the reason, if the script could not be loaded.
    bool isReady(QString *error = nullptr) const;
    // The <math> element for latex, as a block when display is set; empty if KaTeX cannot read it.
    QString toMathMl(const QString &latex, bool display) const;

private:
    std::unique_ptr<QThread> thread;
    KatexWorker *worker = nullptr; // lives in thread
    QString loadError;
};
