// py/ovstate.h: the single global interpreter state.
// Three parts in one record: the thread part (C and Python stacks, heap lock,
// namespaces, handler chains, the pending exception), the VM part (rebuilt for
// every program run) and the memory part (the heap). The collector scans the
// words from thread.dict_locals through vm.vfs_mount_table as roots, then four
// words from vm.vfs_mount_table (which covers the open qstr chunk): the field
// order below is therefore part of the collector's contract.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/qstr.h"

enum : uint8_t {
    WARNINGS_DEFAULT = 0,
    WARNINGS_ERROR = 1,
    WARNINGS_IGNORE = 2,
    WARNINGS_ALWAYS = 3,
    WARNINGS_MODULE = 4,
    WARNINGS_ONCE = 5,
};

inline constexpr size_t OV_SYS_MUTABLE_PATH = 0;
inline constexpr size_t OV_SYS_MUTABLE_NUM = 1;
inline constexpr size_t OV_READLINE_HIST_SIZE = 8;
inline constexpr size_t OV_MAP_LOOKUP_CACHE_SIZE = 128;

struct ov_vfs_mount_t;

struct ov_state_thread_t {
    char *stack_top;
    size_t stack_limit;
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    uint16_t gc_lock_depth;
    // ---- roots from here on ----
    ov_obj_dict_t *dict_locals;
    ov_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    volatile ov_obj_t ov_pending_exception;
    ov_obj_t stop_iteration_arg;
    size_t warnings_action;
};

struct ov_state_vm_t {
    const qstr_pool_t *last_pool;
    ov_obj_traceback_t ov_emergency_traceback_obj;
    ov_obj_exception_t ov_emergency_exception_obj;
    ov_obj_exception_t ov_kbd_exception;
    ov_obj_exception_t ov_reload_exception;
    ov_obj_dict_t ov_loaded_modules_dict;
    ov_obj_dict_t dict_main;
    ov_obj_dict_t *ov_module_builtins_override_dict;
    const char *cwd_path;
    const char *readline_hist[OV_READLINE_HIST_SIZE];
    ov_obj_list_t ov_sys_argv_obj;
    ov_obj_t rtc_time_source;
    ov_obj_dict_t *asyncio_loop_globals;  // the Python event loop's module dict (_asyncio.Task)
    ov_obj_t sys_mutable[OV_SYS_MUTABLE_NUM];
    ov_vfs_mount_t *vfs_cur;
    ov_vfs_mount_t *vfs_mount_table;
    // ---- the last four root words start at vfs_mount_table ----
    char *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;
    size_t ov_optimise_value;
    uint8_t map_lookup_cache[OV_MAP_LOOKUP_CACHE_SIZE];
};

struct ov_state_mem_t {
    ov_state_mem_area_t area;
    bool gc_stack_overflow;
    size_t gc_block_stack[ORVANE_ALLOC_GC_STACK_SIZE];
    ov_state_mem_area_t *gc_area_stack[ORVANE_ALLOC_GC_STACK_SIZE];
    uint16_t gc_auto_collect_enabled;
    ov_state_mem_area_t *gc_last_free_area;
};

struct ov_state_ctx_t {
    ov_state_thread_t thread;
    ov_state_vm_t vm;
    ov_state_mem_t mem;
};
static_assert(offsetof(ov_state_ctx_t, thread) < offsetof(ov_state_ctx_t, vm),
              "the root range runs from the thread part into the VM part");
static_assert(offsetof(ov_state_vm_t, qstr_last_chunk) == offsetof(ov_state_vm_t, vfs_mount_table) + sizeof(void *),
              "the open qstr chunk is one of the four words after vfs_mount_table");

extern ov_state_ctx_t ov_state_ctx;

#define OV_STATE_THREAD(x) (ov_state_ctx.thread.x)
#define OV_STATE_VM(x) (ov_state_ctx.vm.x)
#define OV_STATE_MEM(x) (ov_state_ctx.mem.x)
