// The status bar in the terminal title.
#include "supervisor/status_bar.h"

#include "py/builtin.h"
#include "py/ovprint.h"
#include "shared-bindings/supervisor/StatusBar.h"
#include "supervisor/background_callback.h"
#include "supervisor/serial.h"

// Typed from the start, so that supervisor.status_bar is a Status_Bar even
// where supervisor_status_bar_init has not run (the host's orvane).
constinit supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj = {
    {&supervisor_status_bar_type}, true, true, false};

const char *_current_executing_filename;
pyexec_result_t _exec_result;

static bool _suspended;
// Set by a forced request and cleared only when an update goes ahead, so a request made while
// suspended survives callbacks that run meanwhile.
static bool _forced_dirty;
static constinit background_callback_t status_bar_background_cb = {status_bar_background, nullptr, nullptr, nullptr};

static void serial_sink(void *, const char *str, size_t len) { serial_write_substring(str, uint32_t(len)); }
static constinit const ov_print_t serial_print = {nullptr, serial_sink};

void supervisor_execution_status() {
    if (_current_executing_filename != nullptr) {
        serial_write(_current_executing_filename);
    } else if ((_exec_result.return_code & PYEXEC_EXCEPTION) != 0 && _exec_result.exception_line > 0 &&
               _exec_result.exception != OV_OBJ_NULL) {
        ov_printf(&serial_print, "%d@%s %q", _exec_result.exception_line, _exec_result.exception_filename,
                  ov_obj_get_type_qstr(_exec_result.exception));
    } else {
        serial_write("Done");
    }
}

void supervisor_status_bar_init() {
    shared_module_supervisor_status_bar_obj.console = true;
    shared_module_supervisor_status_bar_obj.display = true;
    shared_module_supervisor_status_bar_obj.updated = false;
}

void supervisor_status_bar_update() {
    if (_suspended) {
        supervisor_status_bar_request_update(true);
        return;
    }
    // Cleared before the writing starts, so a forced request that arrives while the title is going
    // out is kept.
    _forced_dirty = false;
    supervisor_status_bar_obj_t *bar = &shared_module_supervisor_status_bar_obj;
    bar->updated = true;
    // Both calls hand back the previous setting, which is restored after the sequence, so the
    // choice of outputs made here lasts for this title only.
    bool console_was_disabled = serial_console_write_disable(!(bar->console && serial_connected()));
    bool display_was_disabled = serial_display_write_disable(!bar->display);
    serial_write("\x1b]0;");
    serial_write("\xf0\x9f\x90\x8d");
    supervisor_execution_status();
    serial_write(" | ");
    serial_write(ORVANE_GIT_TAG);
    serial_write("\x1b\\");
    serial_console_write_disable(console_was_disabled);
    serial_display_write_disable(display_was_disabled);
}

void supervisor_status_bar_request_update(bool force) {
    if (force) {
        _forced_dirty = true;
    }
    background_callback_add_core(&status_bar_background_cb);
}

void supervisor_status_bar_suspend() { _suspended = true; }

// A callback that ran during the suspension did nothing, so it has to be queued again here. It
// writes only if a forced request is waiting.
void supervisor_status_bar_resume() {
    _suspended = false;
    background_callback_add_core(&status_bar_background_cb);
}

void supervisor_status_bar_clear() {
    if (!_suspended) {
        serial_write("\x1b]0;\x1b\\");
    }
}

void status_bar_background(void *data) {
    (void)data;
    if (!_suspended && _forced_dirty) {
        supervisor_status_bar_update();
    }
}

bool shared_module_supervisor_status_bar_get_console(supervisor_status_bar_obj_t *self) { return self->console; }

void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool enabled) {
    if (self->console == enabled) {
        return;
    }
    // The old title is cleared while the flag still has its old value. After switching the console
    // off, the update below no longer reaches it, and the old status would stay in the terminal's
    // title.
    if (self->updated) {
        supervisor_status_bar_clear();
    }
    self->console = enabled;
    supervisor_status_bar_update();
}
