// The supervisor's state that outlives an interpreter.
#include "supervisor/run_state.h"

#include "supervisor/port_heap.h"

supervisor_next_code_info_t *next_code_configuration;
char *prev_traceback_string;

void supervisor_next_code_clear() {
    if (next_code_configuration != nullptr) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
    }
}
