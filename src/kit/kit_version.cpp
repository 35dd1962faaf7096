// The library's version, from the numbers its header declares.
#include "tamixkit/tamixkit.h"

#define TK_TEXT(x) #x
#define TK_NUMBER(x) TK_TEXT(x)

extern "C" const char* tk_version(void) {
    return TK_NUMBER(TAMIXKIT_VERSION_MAJOR) "." TK_NUMBER(TAMIXKIT_VERSION_MINOR) "." TK_NUMBER(
        TAMIXKIT_VERSION_PATCH);
}
