#ifndef LUMOMATH_SERVICEACTION_H
#define LUMOMATH_SERVICEACTION_H

// The kind of a service call: sent in the "action" request header and echoed in the reply's "action".
// On the wire it is the integer; an answer may echo one that is none of these.
enum class ServiceAction : int
{
    Login = 1,
    Pay = 2,
    Logout = 4,
    AutoLogin = 5,
    Recognize = 6,
};

#endif
