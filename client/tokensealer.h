#ifndef LUMOMATH_TOKENSEALER_H
#define LUMOMATH_TOKENSEALER_H

#include <QByteArray>

#include <optional>

// Seals a secret for the current user on this machine, so that the settings file never holds it
// in the clear. Each platform has its own sealer; none returns nothing, and the caller then
// stores nothing.
class TokenSealer
{
public:
    virtual ~TokenSealer() = default;

    // The sealed bytes, or nothing when sealing is impossible here (no secret store).
    virtual std::optional<QByteArray> seal(const QByteArray &plain) = 0;
    // The plain bytes, or nothing when the data cannot be opened (another user, machine or key).
    virtual std::optional<QByteArray> open(const QByteArray &sealed) = 0;

    // The sealer of this platform, made on first use and kept for the life of the process.
    static TokenSealer &platform();
};

// A platform without a protection facility: nothing can be sealed or opened.
class NoTokenSealer final : public TokenSealer
{
public:
    std::optional<QByteArray> seal(const QByteArray &) override { return std::nullopt; }
    std::optional<QByteArray> open(const QByteArray &) override { return std::nullopt; }
};

#endif
