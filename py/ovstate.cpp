/*
 * Provides the storage behind the OV_STATE_ macros, zeroed before any code runs.
 */
#include "py/ovstate.h"

ov_state_ctx_t ov_state_ctx;
