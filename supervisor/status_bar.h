// supervisor/status_bar.h: what the board is doing, in the terminal's title.
//
// The status is one operating-system-command sequence: "\x1b]0;", the snake
// U+1F40D, the run state, " | ", the version tag and "\x1b\\". It is written
// directly when a file or the REPL starts and ends, and through a background
// callback after a forced request (end of boot, the host raising DTR, a
// resume). While suspended (boot.py, the raw REPL) nothing is written; a
// request meanwhile is kept for the resume. Suspend and resume do not nest.
#pragma once

#include "py/obj.h"
#include "shared/runtime/pyexec.h"

// The object behind supervisor.status_bar (the supervisor module gives it its
// type): show the status in the console's title / on a display, and whether
// a status has been written yet.
struct supervisor_status_bar_obj_t {
    ov_obj_base_t base;
    bool console;
    bool display;
    bool updated;
};
extern supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj;

// Console and display on, nothing written yet; the background callback ready.
void supervisor_status_bar_init();
// Write the status now (a suspended bar keeps a forced request instead).
void supervisor_status_bar_update();
// Queue the background callback; with force, it will write the status.
void supervisor_status_bar_request_update(bool force);
void supervisor_status_bar_suspend();
// Clears the suspension and queues the background callback.
void supervisor_status_bar_resume();
// An empty title, unless suspended.
void supervisor_status_bar_clear();
// The background callback: a forced request is written unless suspended.
void status_bar_background(void *data);

bool shared_module_supervisor_status_bar_get_console(supervisor_status_bar_obj_t *self);
// No change when equal; otherwise a status already written is cleared, the
// flag stored and the status written again.
void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool enabled);

// The run state the status shows, kept by the supervisor's run loop: the file
// being run ("REPL" while the friendly REPL runs) or null, and the result of
// the last file run.
extern const char *_current_executing_filename;
extern pyexec_result_t _exec_result;
// Writes the run state to the console: the running file, else "%d@%s %q"
// (line, file, exception type) after a run that ended in an exception with a
// known line, else "Done".
void supervisor_execution_status();
