// shared-bindings/msgpack/__init__.h: the msgpack module: MessagePack values
// written to and read from any stream, a few bytes at a time, so that no
// whole message is ever held in memory.
#pragma once

#include "py/obj.h"

extern const ov_obj_module_t msgpack_module;

// Writes obj to stream_obj (which must support writing). default_handler is
// None or a function called for values the format has no type for; its
// result is packed without it. Bytes already written stay written when a
// value fails.
void common_hal_msgpack_pack(ov_obj_t obj, ov_obj_t stream_obj, ov_obj_t default_handler);
// Reads one value from stream_obj (which must support reading). ext_hook is
// None (extensions become ExtType objects) or a function called with the code
// and the data bytes; arrays become lists when use_list, else tuples.
ov_obj_t common_hal_msgpack_unpack(ov_obj_t stream_obj, ov_obj_t ext_hook, bool use_list);
