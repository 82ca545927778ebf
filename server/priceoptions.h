#pragma once

#include <QString>

// A recharge option: the amount in yuan and the number of recognitions it buys.
struct PriceOption
{
    int fee;
    int recognitions;

    QString text() const { return QStringLiteral("%1次 ¥%2").arg(recognitions).arg(fee); }
};

inline constexpr PriceOption priceOptions[] = {{10, 100}, {20, 250}, {50, 700}, {100, 1500}};

// The option that costs FEE, or null.
inline const PriceOption *findPriceOption(int fee)
{
    for (const PriceOption &option : priceOptions) {
        if (option.fee == fee)
            return &option;
    }
    return nullptr;
}
