#pragma once

#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QString>

// Typesets the quadratic formula x = (-b ± √(b²-4ac)) / 2a in display style
// (TeX metrics, KaTeX fonts when installed) as one outline path, so that it
// scales to any picture size without hinting artefacts.
class FormulaPainter
{
public:
    FormulaPainter();

    // withRootIndex writes the left side as x₁,₂ instead of x.
    QPainterPath path(bool withRootIndex) const;
    // Dark ink centred on an opaque white picture of the given size.
    QImage render(const QSize &size, bool withRootIndex) const;

private:
    QFont m_roman;
    QFont m_italic;
};
