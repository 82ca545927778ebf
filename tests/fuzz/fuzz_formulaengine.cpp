// Fuzz target over recognition as the local service runs it: the bytes of an uploaded picture go to
// the recognizer with the built-in formula engine, and a formula or a refusal comes back. Under
// libFuzzer, pngmutator.cpp keeps most inputs well-formed PNGs so that mutations reach the engine.

#include "formulaengine.h"
#include "recognizer.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void check(bool condition, const char *what, const Recognition &result)
{
    if (condition)
        return;
    std::fprintf(stderr, "broken: %s (outcome %d, latex \"%s\", message \"%s\")\n", what, int(result.outcome),
                 qPrintable(result.latex), qPrintable(result.message));
    std::abort();
}

// The recognizer, made once. KaTeX runs in a thread of its own, which needs an application object.
const Recognizer &recognizer()
{
    static int argc = 1;
    static char name[] = "fuzz_formulaengine";
    static char *argv[] = {name, nullptr};
    static const std::unique_ptr<QCoreApplication> application(
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv));
    static const std::unique_ptr<Recognizer> instance = [] {
        QString error;
        std::unique_ptr<FormulaEngine> engine = FormulaEngine::load(QStringLiteral(LUMO_MODEL_DIR), &error);
        auto made = engine ? std::make_unique<Recognizer>(std::move(engine)) : nullptr;
        if (!made || !made->isReady(&error)) {
            std::fprintf(stderr, "cannot set up the recognizer: %s\n", qPrintable(error));
            std::abort();
        }
        return made;
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Recognizer &service = recognizer();
    const QByteArray png = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const Recognition result = service.recognize(png);
    switch (result.outcome) {
    case Recognition::Outcome::Formula:
        check(!result.latex.isEmpty() && result.latex == result.latex.trimmed(), "formula without LaTeX",
              result);
        check(result.text == Recognizer::markdownFor(result.latex), "Markdown not made from the LaTeX",
              result);
        check(result.confidence >= 0 && result.confidence <= 1, "confidence outside 0..1", result);
        break;
    case Recognition::Outcome::NotAFormula:
    case Recognition::Outcome::NotAPicture:
    case Recognition::Outcome::TooLarge:
    case Recognition::Outcome::NothingFound:
        check(result.latex.isEmpty() && result.data.isEmpty(), "refusal with a formula", result);
        break;
    case Recognition::Outcome::EngineFailed:
        // The engine turns an exception of its image library into this refusal; a picture that
        // gets there is a case the engine does not handle.
        check(false, "the engine failed", result);
        break;
    }
    return 0;
}
