// Not part of any test program: the test keys.LiteralNameIsRefused compiles it
// and expects the compiler to refuse the literal name below.
#include "settings/app_settings.h"

int ReadsALiteralName()
{
    return GetInteger(Settings(), "MaxAttempts");
}
