// py/objarray.h: array.array, bytearray and memoryview.
//
// The three types share one record, a typed packed array of machine values
// (py/binary.h gives the type codes and the codec):
//   typecode  the type code character, 1 for bytearray; for a memoryview bit 7
//             (OV_OBJ_ARRAY_TYPECODE_FLAG_RW) marks a writable view
//   free      arrays and bytearrays: spare items allocated after len;
//             memoryviews: the offset, in items, of the view's first item
//   len       items in use (in the view)
//   items     arrays and bytearrays: a heap block that is never scanned for
//             pointers; memoryviews: the start of the viewed buffer
// A memoryview keeps the start of the buffer and an offset, not a pointer to
// its first item, because only a pointer to the start of a heap block keeps
// that block alive.
//
// Growth never frees the old items block: when the block cannot grow in
// place the items move to a new block and the old one is left to the
// collector, since a memoryview may still look at it. Such a view keeps
// showing the old contents; writes through it no longer reach the array.
// Shrinking only raises the spare count, so a view never sees freed memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/objfun.h"

inline constexpr unsigned OV_OBJ_ARRAY_TYPECODE_FLAG_RW = 0x80;
inline constexpr unsigned OV_OBJ_ARRAY_FREE_SIZE_BITS = 24;
inline constexpr size_t OV_OBJ_ARRAY_FREE_MAX = (size_t(1) << OV_OBJ_ARRAY_FREE_SIZE_BITS) - 1;

struct ov_obj_array_t {
    ov_obj_base_t base;
    size_t typecode : 8;
    size_t free : OV_OBJ_ARRAY_FREE_SIZE_BITS;
    size_t len;
    void *items;
};
static_assert(ov_record<ov_obj_array_t> && sizeof(ov_obj_array_t) == 4 * sizeof(void *));

extern const ov_obj_type_t ov_type_array;
// Declared here like every type; py/objstr.cpp sees the same record with room
// for every slot.
extern const ov_obj_type_t ov_type_bytearray;
extern const ov_obj_type_t ov_type_memoryview;

// A new array of n zero items of an array type code (not checked).
ov_obj_t ov_obj_new_array(char typecode, size_t n);
// A bytearray holding a copy of the n bytes (zeros when bytes is null).
ov_obj_t ov_obj_new_bytearray(size_t n, const void *bytes);
// A bytearray over existing memory, which it uses as its items until it
// grows. The memory must stay valid as long as the bytearray (a heap block
// start, or memory that is never freed).
ov_obj_t ov_obj_new_bytearray_by_ref(size_t n, void *items);
// A view of n items from the start of items; typecode may carry the RW bit.
// items should be the start of a heap block or memory that is never freed.
ov_obj_t ov_obj_new_memoryview(unsigned typecode, size_t n, void *items);

// self.append(arg) and self.extend(arg) of an array or bytearray; both return
// None. They are also entries 1-2 of the method table shared with str.
ov_obj_t ov_obj_array_append(ov_obj_t self, ov_obj_t arg);
ov_obj_t ov_obj_array_extend(ov_obj_t self, ov_obj_t arg);
OV_DECLARE_CONST_FUN_OBJ_2(ov_obj_array_append_obj);
OV_DECLARE_CONST_FUN_OBJ_2(ov_obj_array_extend_obj);

// The buffer slot of the three types: an array answers with its items and
// type code; a memoryview answers from its offset and refuses write requests
// unless writable.
int ov_obj_array_get_buffer(ov_obj_t self, ov_buffer_info_t *info, unsigned flags);
