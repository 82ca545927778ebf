/*
 * Picks one sealer at compile time; callers share that static object through the base class and
 * must not delete it.
 */
#include "client/tokensealer.h"

#if defined(Q_OS_WIN)
#include "client/dpapitokensealer.h"
#elif defined(LUMO_HAVE_KEYCHAIN)
#include "client/keychaintokensealer.h"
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
