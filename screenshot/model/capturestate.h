#ifndef LUMOMATH_CAPTURESTATE_H
#define LUMOMATH_CAPTURESTATE_H

#include <QMetaType>

// Code of a capture tool, carried by the toolbar's and the overlay's clicked(STATE) signals.
enum STATE
{
    STATE_CUT = 0,
    STATE_LAMP = 1,
    STATE_OK = 2,
    STATE_CLOSE = 3,
};

Q_DECLARE_METATYPE(STATE)

#endif
