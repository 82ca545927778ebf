/*
 * Chooses the token sealer at compile time and hands out the same static object on each call,
 * built on the first.
 */
#include "tokensealer.h"

#if defined(Q_OS_WIN)
#include "dpapitokensealer.h"
#elif defined(LUMO_HAVE_KEYCHAIN)
#include "keychaintokensealer.h"
#endif

TokenSealer &TokenSealer::platform()
{
#if defined(Q_OS_WIN)
    static DpapiTokenSealer sealer;
#elif defined(LUMO_HAVE_KEYCHAIN)
    static KeychainTokenSealer sealer;
#else
    static NoTokenSealer sealer;
#endif
    return sealer;
}
