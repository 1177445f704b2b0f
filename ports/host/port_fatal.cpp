// Faults outside Python. The board restarts into safe mode with the reason;
// the host has no reset, so it reports the reason and ends the process.
#include <cstdlib>

#include "py/nlr.h"
#include "py/ovprint.h"

void nlr_jump_fail(void *val) {
    (void)val;
    ov_printf(&ov_plat_print, "%S\n", OV_ERROR_TEXT("NLR jump failed. Likely memory corruption."));
    abort();
}
