#ifndef LUMOMATH_DPAPITOKENSEALER_H
#define LUMOMATH_DPAPITOKENSEALER_H

#include "client/tokensealer.h"

// Windows: the Data Protection API in the current user's scope.
class DpapiTokenSealer final : public TokenSealer
{
public:
    std::optional<QByteArray> seal(const QByteArray &plain) override;
    std::optional<QByteArray> open(const QByteArray &sealed) override;
};

#endif
