/*
 * Builds the two kinds of result; fields not passed in keep their defaults, so confidence stays at
 * -1.
 */
#include "recognitionengine.h"

Recognition Recognition::formula(const QString &latex)
{
    Recognition result;
    result.outcome = Outcome::Formula;
    result.latex = latex;
    return result;
}

Recognition Recognition::refused(Outcome outcome, const QString &message)
{
    Recognition result;
    result.outcome = outcome;
    result.message = message;
    return result;
}
