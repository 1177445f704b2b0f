// py/emitbc.cpp: the bytecode emitter.
//
// The buffer holds the code info (signature, size, info section, line table,
// cells) followed by the opcodes; the two areas are written independently, at
// code_info_offset and bytecode_offset, and only meet in the emit pass.
#include <bit>
#include <cassert>
#include <cstring>

#include "py/emit.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/ovstate.h"
#include "py/runtime.h"

// ---- state shared by the scopes ------------------------------------------------

void ov_emit_common_init(ov_emit_common_t *common, qstr source_file) {
    common->pass = OV_PASS_SCOPE;
    common->ct_cur_child = 0;
    common->children = nullptr;
    ov_map_init(&common->qstr_map, 0);
    common->const_obj_list = ov_obj_new_list(0, nullptr);
    // The first name entered gets index 0, because indices follow the order of insertion. The
    // source file must therefore be added before anything else can reach the map.
    size_t idx = ov_emit_common_use_qstr(common, source_file);
    assert(idx == 0);
    (void)idx;
}

size_t ov_emit_common_use_qstr(ov_emit_common_t *common, qstr q) {
    ov_map_elem_t *e = ov_map_lookup(&common->qstr_map, ov_obj_new_qstr(q), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    if (e->value == OV_OBJ_NULL) {
        // The lookup has already inserted the key, so `used` counts it: the third distinct name
        // sees used == 3 and gets index 2. A null value marks a fresh entry. Once stored, an index
        // stays the same, so later passes encode the same operand for the same name.
        e->value = ov_obj_new_small_int(ov_int_t(common->qstr_map.used - 1));
    }
    return size_t(ov_obj_small_int_value(e->value));
}

// Equality for sharing a constant: 1, 1.0 and True stay apart (type), and so
// do 0.0 and -0.0 (sign), also inside tuples.
static bool const_obj_is_same(ov_obj_t a, ov_obj_t b) {
    if (a == b) {
        return true;
    }
    const ov_obj_type_t *type = ov_obj_get_type(a);
    if (type != ov_obj_get_type(b)) {
        return false;
    }
    if (type == &ov_type_tuple) {
        const ov_obj_tuple_t *ta = ov_obj_to_ptr<const ov_obj_tuple_t>(a);
        const ov_obj_tuple_t *tb = ov_obj_to_ptr<const ov_obj_tuple_t>(b);
        if (ta->len != tb->len) {
            return false;
        }
        for (size_t i = 0; i < ta->len; ++i) {
            if (!const_obj_is_same(ta->items[i], tb->items[i])) {
                return false;
            }
        }
        return true;
    }
    if (type == &ov_type_float) {
        float fa = ov_obj_float_value(a);
        float fb = ov_obj_float_value(b);
        // XOR leaves the top bit set exactly when the signs differ. 0.0 is 0x00000000 and -0.0 is
        // 0x80000000, so the shift yields 1 and they stay separate, although a numeric comparison
        // calls them equal.
        if ((std::bit_cast<uint32_t>(fa) ^ std::bit_cast<uint32_t>(fb)) >> 31) {
            return false;
        }
    }
    return ov_obj_equal(a, b);
}

size_t ov_emit_common_use_const_obj(ov_emit_common_t *common, ov_obj_t o) {
    size_t len;
    ov_obj_t *items;
    // The search is linear and the list only grows, so an index handed out in one pass stays valid
    // in the next. `len`, read before the append, is the new constant's index.
    ov_obj_list_get(common->const_obj_list, &len, &items);
    for (size_t i = 0; i < len; ++i) {
        if (const_obj_is_same(items[i], o)) {
            return i;
        }
    }
    ov_obj_list_append(common->const_obj_list, o);
    return len;
}

void ov_emit_common_fill_constants(const ov_emit_common_t *common, ov_module_constants_t *constants) {
    size_t n_obj;
    ov_obj_t *items;
    ov_obj_list_get(common->const_obj_list, &n_obj, &items);
    const ov_map_t *map = &common->qstr_map;
    ov_module_constants_alloc(constants, map->used, n_obj);
    // The hash table has gaps, so the walk covers `alloc` slots and skips the empty ones. The
    // position in the output comes from the index stored as the value, not from the slot; the
    // indices run densely from 0 to used - 1, so each table entry is filled once.
    for (size_t i = 0; i < map->alloc; ++i) {
        if (ov_map_slot_is_filled(map, i)) {
            size_t idx = size_t(ov_obj_small_int_value(map->table[i].value));
            constants->qstr_table[idx] = qstr_short_t(ov_obj_qstr_value(map->table[i].key));
        }
    }
    for (size_t i = 0; i < n_obj; ++i) {
        constants->obj_table[i] = items[i];
    }
}

// ---- the emitter's life --------------------------------------------------------

emit_t *emit_bc_new(ov_emit_common_t *emit_common) {
    // Zero filling matters: n_info and n_cell are compared at the end of a pass before any pass
    // has set them.
    emit_t *emit = m_new0(emit_t, 1);
    emit->emit_common = emit_common;
    return emit;
}

void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    emit->max_num_labels = max_num_labels;
    // At least one element is requested, so a scope without labels still has a real block. The
    // entries start uninitialised; the stack-size pass fills them before the code-size pass reads
    // any.
    emit->label_offsets = static_cast<size_t *>(m_malloc_without_collect((max_num_labels > 0 ? max_num_labels : 1) * sizeof(size_t)));
}

void emit_bc_free(emit_t *emit) {
    // The code buffer is not released here, because a completed emit pass has handed it to the
    // scope's code unit.
    m_free(emit->label_offsets);
    m_free(emit);
}

// ---- writing -------------------------------------------------------------------

// Outside the emit pass only the offsets move. In the emit pass a write past
// the sizes of the previous pass also goes to scratch: end_pass then sees the
// size change and asks for another pass with a buffer that fits.
static uint8_t *emit_get_cur_to_write_code_info(emit_t *emit, size_t n) {
    assert(n <= sizeof(emit->dummy_data));
    size_t at = emit->code_info_offset;
    // The offset advances even when the bytes land in scratch, so at the end of the pass it is the
    // true size needed, whatever the buffer could hold.
    emit->code_info_offset += n;
    if (emit->pass < OV_PASS_EMIT || at + n > emit->code_info_size) {
        return emit->dummy_data;
    }
    return emit->code_base + at;
}

static void emit_write_code_info_bytes(emit_t *emit, const uint8_t *bytes, size_t n) {
    // Space is taken one byte at a time, so the sequence may be longer than the scratch area,
    // which limits a single reservation.
    for (size_t i = 0; i < n; ++i) {
        *emit_get_cur_to_write_code_info(emit, 1) = bytes[i];
    }
}

static void emit_write_code_info_uint(emit_t *emit, ov_uint_t v) {
    uint8_t buf[OV_BC_UINT_MAX_BYTES];
    // The encoding goes to a local buffer first, because its length must be known before space can
    // be reserved.
    size_t n = ov_bc_encode_uint(buf, v);
    memcpy(emit_get_cur_to_write_code_info(emit, n), buf, n);
}

static void emit_write_code_info_qstr(emit_t *emit, qstr q) {
    emit_write_code_info_uint(emit, ov_uint_t(ov_emit_common_use_qstr(emit->emit_common, q)));
}

static uint8_t *emit_get_cur_to_write_bytecode(emit_t *emit, size_t n) {
    assert(n <= sizeof(emit->dummy_data));
    // Dead code moves no offset and lands in scratch, so callers can write through the pointer
    // without checking whether the code is reachable.
    if (emit->suppress) {
        return emit->dummy_data;
    }
    size_t at = emit->bytecode_offset;
    emit->bytecode_offset += n;
    if (emit->pass < OV_PASS_EMIT || at + n > emit->bytecode_size) {
        return emit->dummy_data;
    }
    // Opcodes follow the code info directly: with code_info_size 20, bytecode offset 5 is byte 25
    // of the buffer. A wrong code_info_size would shift every opcode, which is why a size change
    // forces another emit pass.
    return emit->code_base + emit->code_info_size + at;
}

static void emit_write_bytecode_raw_byte(emit_t *emit, uint8_t b) { *emit_get_cur_to_write_bytecode(emit, 1) = b; }

// A count the source decides (call arguments, unpacking targets, closed-over
// cells, cell slots, handlers left by a jump) that does not fit its bits: the
// unit cannot be encoded, and the emit pass ends in "bytecode overflow" like a
// jump that is too long.
static size_t emit_byte_count(emit_t *emit, size_t n, size_t max = 0xff) {
    if (n > max) {
        emit->overflow = true;
    }
    // `max` doubles as a mask, so it must be one less than a power of two. A count of 300 with the
    // default limit becomes 44; the flag set above keeps that truncated value from ending up in a
    // finished unit.
    return n & max;
}

static void emit_write_bytecode_byte(emit_t *emit, int stack_adj, uint8_t op) {
    // The depth is adjusted even when the opcode itself is suppressed, so the count stays in step
    // with the source structure across dead code.
    ov_emit_bc_adjust_stack_size(emit, stack_adj);
    emit_write_bytecode_raw_byte(emit, op);
}

// An opcode whose stack effect is fixed: the effect comes from the opcode list.
template <uint8_t op>
static void emit_op(emit_t *emit) {
    // An opcode whose effect depends on its operand is rejected at compile time; its caller has to
    // compute the adjustment and use one of the writers below.
    static_assert(ov_bc_is_opcode(op) && ov_bc_stack_effect(op) != OV_BC_STACK_VARIES);
    emit_write_bytecode_byte(emit, ov_bc_stack_effect(op), op);
}

static void emit_write_bytecode_byte_uint(emit_t *emit, int stack_adj, uint8_t op, ov_uint_t v) {
    emit_write_bytecode_byte(emit, stack_adj, op);
    uint8_t buf[OV_BC_UINT_MAX_BYTES];
    size_t n = ov_bc_encode_uint(buf, v);
    memcpy(emit_get_cur_to_write_bytecode(emit, n), buf, n);
}

static void emit_write_bytecode_byte_sint(emit_t *emit, int stack_adj, uint8_t op, ov_int_t v) {
    emit_write_bytecode_byte(emit, stack_adj, op);
    uint8_t buf[OV_BC_UINT_MAX_BYTES + 1];
    size_t n = ov_bc_encode_sint(buf, v);
    // A 31-bit small int needs at most five groups.
    assert(n <= OV_BC_UINT_MAX_BYTES);
    memcpy(emit_get_cur_to_write_bytecode(emit, n), buf, n);
}

static void emit_write_bytecode_byte_qstr(emit_t *emit, int stack_adj, uint8_t op, qstr q) {
    // The name is registered in every pass and even in dead code, before the writer decides
    // whether the bytes count. Index numbering therefore does not depend on the pass.
    emit_write_bytecode_byte_uint(emit, stack_adj, op, ov_uint_t(ov_emit_common_use_qstr(emit->emit_common, q)));
}

static void emit_write_bytecode_byte_obj(emit_t *emit, int stack_adj, uint8_t op, ov_obj_t o) {
    emit_write_bytecode_byte_uint(emit, stack_adj, op, ov_uint_t(ov_emit_common_use_const_obj(emit->emit_common, o)));
}

// The operand is the next child number; in the emit pass the child table gets
// the code unit. Dead code counts too, so that every pass numbers alike.
static void emit_write_bytecode_byte_child(emit_t *emit, int stack_adj, uint8_t op, ov_raw_code_t *rc) {
    ov_emit_common_t *common = emit->emit_common;
    emit_write_bytecode_byte_uint(emit, stack_adj, op, common->ct_cur_child);
    // The child table must already exist when the emit pass starts. Starting a pass does not reset
    // the counter, which runs on across scopes, so the caller has to set it to the same value
    // before each repetition.
    if (emit->pass == OV_PASS_EMIT) {
        common->children[common->ct_cur_child] = rc;
    }
    ++common->ct_cur_child;
}

// Jumps. Until code sizes are known (scope and stack-size passes) every jump
// is taken to be long. Later the offset comes from the label's offset in this
// pass (backward) or in the previous one (forward); a short form is used when
// the offset fits it, counted from the end of the 2-byte instruction, else the
// long form, counted from the end of the 3-byte one.
static void emit_write_bytecode_byte_label(emit_t *emit, int stack_adj, uint8_t op, size_t label) {
    ov_emit_bc_adjust_stack_size(emit, stack_adj);
    if (emit->suppress) {
        return;
    }
    // The break-from-for flag shares the word with the label number and has to go before the
    // number is used as an index.
    label &= ~OV_EMIT_BREAK_FROM_FOR;
    const bool is_signed = ov_bc_jump_is_signed(op);
    bool is_long = true;
    ov_int_t offset = 0;
    if (emit->pass >= OV_PASS_CODE_SIZE) {
        assert(label < emit->max_num_labels);
        // With the instruction at 40, a label at 50 gives 50 - 42 = 8 and a label at 10 gives -32.
        // A forward label still holds the previous pass's offset, which can only be too large, so
        // at worst a long form is chosen where a short one would do.
        offset = ov_int_t(emit->label_offsets[label]) - ov_int_t(emit->bytecode_offset + 2);
        if (is_signed ? (OV_BC_JUMP_SHORT_SIGNED_MIN <= offset && offset <= OV_BC_JUMP_SHORT_SIGNED_MAX)
                      : (0 <= offset && offset <= OV_BC_JUMP_SHORT_UNSIGNED_MAX)) {
            is_long = false;
        } else {
            // The long instruction ends one byte later, so the distance shrinks by one: from 100
            // to a label at 400 it is 298 measured from byte 102, and 297 from byte 103.
            offset -= 1;
        }
    }
    // The whole instruction is reserved at once, so it lies either entirely in the buffer or
    // entirely in scratch.
    uint8_t *c = emit_get_cur_to_write_bytecode(emit, is_long ? 3 : 2);
    c[0] = op;
    if (!is_long) {
        c[1] = uint8_t(is_signed ? offset + 64 : offset);
    } else {
        ov_int_t v = is_signed ? offset + OV_BC_JUMP_LONG_SIGNED_BIAS : offset;
        // Range is judged only in the emit pass: the first two passes use a dummy offset of 0, and
        // the code-size pass still works with distances that may shrink.
        if (emit->pass == OV_PASS_EMIT) {
            assert(is_signed || offset >= 0);  // forward-only jumps never go back
            if (v < 0 || v > OV_BC_JUMP_LONG_MAX) {
                emit->overflow = true;
            }
        }
        // The low seven bits go first, with the top bit set to mark the long form, then the next
        // eight. An unsigned 297 gives 0xa9 and 0x02, read back as 2 * 128 + 41.
        c[1] = uint8_t(0x80 | (v & 0x7f));
        c[2] = uint8_t((v >> 7) & 0xff);
    }
}

// ---- passes --------------------------------------------------------------------

void ov_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope) {
    emit->pass = pass;
    emit->stack_size = 0;
    emit->suppress = false;
    emit->scope = scope;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    emit->bytecode_offset = 0;
    emit->code_info_offset = 0;
    emit->overflow = false;
    emit->label_moved = false;

    ov_bc_signature_t sig;
    // The stack part is the highest depth recorded so far, so it is complete only once the
    // stack-size pass has ended. Locals and stack share one state array; with neither, the minimum
    // of one slot below applies.
    sig.n_state = size_t(scope->num_locals) + scope->stack_size;
    if (sig.n_state == 0) {
        sig.n_state = 1;
    }
    sig.n_exc_stack = scope->exc_stack_size;
    // A yield sets the generator flag while the body is compiled, after this line has run. The
    // signature is right in later passes because the flag stays in the scope.
    sig.scope_flags = scope->scope_flags;
    sig.n_pos_args = scope->num_pos_args;
    sig.n_kwonly_args = scope->num_kwonly_args;
    sig.n_def_pos_args = scope->num_def_pos_args;
    uint8_t buf[OV_BC_SIGNATURE_MAX_BYTES > OV_BC_SIZE_MAX_BYTES ? OV_BC_SIGNATURE_MAX_BYTES : OV_BC_SIZE_MAX_BYTES];
    emit_write_code_info_bytes(emit, buf, ov_bc_encode_signature(buf, &sig));

    // The sizes are those of the previous pass; an emit pass whose own sizes
    // turn out different is repeated.
    if (pass >= OV_PASS_CODE_SIZE) {
        // The stack-size pass leaves this field out, so its code info is shorter. That does no
        // harm, because buffer sizes are taken from the code-size pass onwards.
        emit_write_code_info_bytes(emit, buf, ov_bc_encode_size(buf, emit->n_info, emit->n_cell));
    }

    // The info section is measured from here, after the size field, since that field stores the
    // section's length and cannot include itself.
    emit->code_info_start = emit->code_info_offset;
    emit_write_code_info_qstr(emit, scope->simple_name);
    // Argument names are written in slot order, positional before keyword-only, so two positional
    // and one keyword-only parameter fill slots 0, 1 and 2. The identifier table may be in another
    // order, hence the search per slot. A slot without a matching parameter keeps the placeholder
    // name.
    for (size_t slot = 0; slot < size_t(scope->num_pos_args) + scope->num_kwonly_args; ++slot) {
        qstr name = OV_QSTR__star_;
        for (size_t i = 0; i < scope->id_info_len; ++i) {
            const id_info_t *id = &scope->id_info[i];
            if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == slot) {
                name = id->qst;
                break;
            }
        }
        emit_write_code_info_qstr(emit, name);
    }
}

bool ov_emit_bc_end_pass(emit_t *emit) {
    if (emit->pass == OV_PASS_SCOPE) {
        return true;
    }
    // Each push must have been matched by a pop over the whole scope. A wrong stack adjustment
    // anywhere in this file tends to show up here.
    assert(emit->stack_size == 0);

    // Measured before the cell bytes are appended, so it covers the names and the line table only;
    // the cells are counted separately.
    size_t n_info = emit->code_info_offset - emit->code_info_start;
    size_t n_cell = 0;
    const scope_t *scope = emit->scope;
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        const id_info_t *id = &scope->id_info[i];
        // Each cell variable contributes one byte holding its local slot, in identifier-table
        // order. These bytes must come last, after the line table is complete.
        if (id->kind == ID_INFO_KIND_CELL) {
            *emit_get_cur_to_write_code_info(emit, 1) = uint8_t(emit_byte_count(emit, id->local_num));
            ++n_cell;
        }
    }
    // The comparison has to precede the two assignments: the old values are the ones already
    // written into this pass's size field.
    const bool prelude_changed = n_info != emit->n_info || n_cell != emit->n_cell;
    emit->n_info = n_info;
    emit->n_cell = n_cell;

    if (emit->pass == OV_PASS_CODE_SIZE) {
        // From here on both sizes act as the buffer layout and as write limits for the emit pass.
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        emit->code_base = static_cast<uint8_t *>(m_malloc_without_collect(emit->code_info_size + emit->bytecode_size));
    } else if (emit->pass == OV_PASS_EMIT) {
        // Equal totals are not enough. A label can move, or the info section can change, while the
        // sums match, leaving stale offsets or a stale size field in the buffer.
        if (emit->code_info_offset != emit->code_info_size || emit->bytecode_offset != emit->bytecode_size ||
            prelude_changed || emit->label_moved) {
            // The old total describes the block as allocated, so it must be read before the sizes
            // are overwritten. When the code shrank, the same block is reused.
            size_t old_total = emit->code_info_size + emit->bytecode_size;
            emit->code_info_size = emit->code_info_offset;
            emit->bytecode_size = emit->bytecode_offset;
            if (emit->code_info_size + emit->bytecode_size > old_total) {
                // Not expected (code shrinks), but never write past the buffer.
                m_free(emit->code_base);
                emit->code_base =
                    static_cast<uint8_t *>(m_malloc_without_collect(emit->code_info_size + emit->bytecode_size));
            }
            // False tells the caller to run the emit pass again, now with the new sizes and label
            // offsets.
            return false;
        }
        // Overflow is looked at only after the layout has settled, because an earlier attempt may
        // have measured a jump against a stale label.
        if (emit->overflow) {
            ov_raise_RuntimeError(OV_ERROR_TEXT("bytecode overflow"));
        }
        // The code unit takes over the buffer and the child table as they are; neither may be
        // changed or released by the emitter afterwards.
        ov_emit_glue_assign_bytecode(scope->raw_code, emit->code_base, emit->emit_common->children,
                                     scope->scope_flags);
    }
    return true;
}

void ov_emit_bc_adjust_stack_size(emit_t *emit, int delta) {
    // Depth is not tracked in the scope pass, so it stays at 0 there and the balance check at the
    // end of the pass is skipped to match.
    if (emit->pass == OV_PASS_SCOPE) {
        return;
    }
    assert(emit->stack_size + delta >= 0);
    emit->stack_size += delta;
    // The scope keeps the highest depth reached, never lowering it. Raising and then lowering the
    // depth is thus a way to reserve room without emitting anything.
    if (emit->stack_size > emit->scope->stack_size) {
        emit->scope->stack_size = uint16_t(emit->stack_size);
    }
}

void ov_emit_bc_set_source_line(emit_t *emit, size_t line) {
    if (OV_STATE_VM(ov_optimise_value) >= 3) {
        return;
    }
    // The table only moves forward. Code for an earlier or equal line adds no entry and is
    // attributed to the last line recorded.
    if (line <= emit->last_source_line) {
        return;
    }
    size_t bytes = emit->bytecode_offset - emit->last_source_line_offset;
    size_t lines = line - emit->last_source_line;
    while (bytes > 0 || lines > 0) {
        uint8_t buf[2];
        emit_write_code_info_bytes(emit, buf, ov_bc_encode_line_entry(buf, &bytes, &lines));
    }
    emit->last_source_line_offset = emit->bytecode_offset;
    emit->last_source_line = line;
}

void ov_emit_bc_label_assign(emit_t *emit, size_t label) {
    // A label may be reached by a jump, so the code after it counts as live again. This happens
    // even in the scope pass, which records no offset.
    emit->suppress = false;
    if (emit->pass == OV_PASS_SCOPE) {
        return;
    }
    label &= ~OV_EMIT_BREAK_FROM_FOR;
    assert(label < emit->max_num_labels);
    if (emit->pass > OV_PASS_STACK_SIZE) {
        // Code only shrinks, so a label can only move back. In an emit pass a
        // move means forward jumps used a stale offset: emit again.
        assert(emit->label_offsets[label] >= emit->bytecode_offset);
        if (emit->pass == OV_PASS_EMIT && emit->label_offsets[label] != emit->bytecode_offset) {
            emit->label_moved = true;
        }
    }
    // Backward jumps later in this pass read this fresh value; forward jumps read it in the next
    // pass.
    emit->label_offsets[label] = emit->bytecode_offset;
}

// ---- constants and names -------------------------------------------------------

void ov_emit_bc_load_const_tok(emit_t *emit, ov_token_kind_t tok) {
    switch (tok) {
        case OV_TOKEN_KW_FALSE:
            emit_op<OV_BC_LOAD_CONST_FALSE>(emit);
            break;
        case OV_TOKEN_KW_NONE:
            emit_op<OV_BC_LOAD_CONST_NONE>(emit);
            break;
        case OV_TOKEN_KW_TRUE:
            emit_op<OV_BC_LOAD_CONST_TRUE>(emit);
            break;
        default:
            assert(tok == OV_TOKEN_ELLIPSIS);
            // Ellipsis has no opcode of its own and goes through the shared constant table.
            emit_write_bytecode_byte_obj(emit, 1, OV_BC_LOAD_CONST_OBJ, ov_const_ellipsis);
            break;
    }
}
static_assert(int(OV_TOKEN_KW_FALSE) + 66 == int(OV_BC_LOAD_CONST_FALSE) && int(OV_TOKEN_KW_TRUE) + 66 == int(OV_BC_LOAD_CONST_TRUE));

void ov_emit_bc_load_const_small_int(emit_t *emit, ov_int_t value) {
    assert(ov_small_int_fits(value));
    const ov_int_t lo = -OV_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS;
    const ov_int_t hi = ov_int_t(OV_BC_LOAD_CONST_SMALL_INT_MULTI_NUM) - OV_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS;
    // Small values are folded into the opcode and take one byte: `lo` maps to the first opcode of
    // the range and 0 to the one EXCESS places further. The upper bound is exclusive. Other values
    // carry a signed operand.
    if (lo <= value && value < hi) {
        const int op = OV_BC_LOAD_CONST_SMALL_INT_MULTI + OV_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + value;
        emit_write_bytecode_byte(emit, 1, uint8_t(op));
    } else {
        emit_write_bytecode_byte_sint(emit, 1, OV_BC_LOAD_CONST_SMALL_INT, value);
    }
}

void ov_emit_bc_load_const_str(emit_t *emit, qstr q) { emit_write_bytecode_byte_qstr(emit, 1, OV_BC_LOAD_CONST_STRING, q); }

void ov_emit_bc_load_const_obj(emit_t *emit, ov_obj_t obj) {
    emit_write_bytecode_byte_obj(emit, 1, OV_BC_LOAD_CONST_OBJ, obj);
}

void ov_emit_bc_load_null(emit_t *emit) { emit_op<OV_BC_LOAD_NULL>(emit); }

void ov_emit_bc_load_build_class(emit_t *emit) { emit_op<OV_BC_LOAD_BUILD_CLASS>(emit); }

void ov_emit_bc_load_local(emit_t *emit, qstr q, size_t local_num, int kind) {
    (void)q;
    if (kind == OV_EMIT_IDOP_LOCAL_FAST) {
        // The first few slots have the slot number built into the opcode and need one byte; higher
        // slots use an operand. Cell variables take the operand form whatever their slot.
        if (local_num < OV_BC_LOAD_FAST_MULTI_NUM) {
            emit_write_bytecode_byte(emit, 1, uint8_t(OV_BC_LOAD_FAST_MULTI + local_num));
        } else {
            emit_write_bytecode_byte_uint(emit, 1, OV_BC_LOAD_FAST_N, ov_uint_t(local_num));
        }
    } else {
        emit_write_bytecode_byte_uint(emit, 1, OV_BC_LOAD_DEREF, ov_uint_t(local_num));
    }
}

void ov_emit_bc_store_local(emit_t *emit, qstr q, size_t local_num, int kind) {
    (void)q;
    if (kind == OV_EMIT_IDOP_LOCAL_FAST) {
        if (local_num < OV_BC_STORE_FAST_MULTI_NUM) {
            emit_write_bytecode_byte(emit, -1, uint8_t(OV_BC_STORE_FAST_MULTI + local_num));
        } else {
            emit_write_bytecode_byte_uint(emit, -1, OV_BC_STORE_FAST_N, ov_uint_t(local_num));
        }
    } else {
        emit_write_bytecode_byte_uint(emit, -1, OV_BC_STORE_DEREF, ov_uint_t(local_num));
    }
}

void ov_emit_bc_delete_local(emit_t *emit, qstr q, size_t local_num, int kind) {
    (void)q;
    uint8_t op = kind == OV_EMIT_IDOP_LOCAL_FAST ? OV_BC_DELETE_FAST : OV_BC_DELETE_DEREF;
    emit_write_bytecode_byte_uint(emit, 0, op, ov_uint_t(local_num));
}

void ov_emit_bc_load_global(emit_t *emit, qstr q, int kind) {
    // The kind is added to the opcode number, so the kind values and the order of the name and
    // global opcodes must agree; the store and delete variants below rely on the same layout.
    emit_write_bytecode_byte_qstr(emit, 1, uint8_t(OV_BC_LOAD_NAME + kind), q);
}

void ov_emit_bc_store_global(emit_t *emit, qstr q, int kind) {
    emit_write_bytecode_byte_qstr(emit, -1, uint8_t(OV_BC_STORE_NAME + kind), q);
}

void ov_emit_bc_delete_global(emit_t *emit, qstr q, int kind) {
    emit_write_bytecode_byte_qstr(emit, 0, uint8_t(OV_BC_DELETE_NAME + kind), q);
}

void ov_emit_bc_load_method(emit_t *emit, qstr q, bool is_super) {
    if (is_super) {
        emit_write_bytecode_byte_qstr(emit, ov_bc_stack_effect(OV_BC_LOAD_SUPER_METHOD), OV_BC_LOAD_SUPER_METHOD, q);
    } else {
        emit_write_bytecode_byte_qstr(emit, ov_bc_stack_effect(OV_BC_LOAD_METHOD), OV_BC_LOAD_METHOD, q);
    }
}

void ov_emit_bc_attr(emit_t *emit, qstr q, int kind) {
    if (kind == OV_EMIT_ATTR_LOAD) {
        // The attribute replaces the object, so the depth is unchanged.
        emit_write_bytecode_byte_qstr(emit, 0, OV_BC_LOAD_ATTR, q);
    } else {
        if (kind == OV_EMIT_ATTR_DELETE) {
            // A null value makes STORE_ATTR delete.
            emit_op<OV_BC_LOAD_NULL>(emit);
            // STORE_ATTR expects the value below the object. The stack goes from `obj` to `obj,
            // null` and then, after the swap, to `null, obj`.
            emit_op<OV_BC_ROT_TWO>(emit);
        }
        emit_write_bytecode_byte_qstr(emit, -2, OV_BC_STORE_ATTR, q);
    }
}

void ov_emit_bc_subscr(emit_t *emit, int kind) {
    if (kind == OV_EMIT_SUBSCR_LOAD) {
        emit_op<OV_BC_LOAD_SUBSCR>(emit);
    } else {
        if (kind == OV_EMIT_SUBSCR_DELETE) {
            emit_op<OV_BC_LOAD_NULL>(emit);
            // The null has to lie below both operands, as a stored value would: `base, index,
            // null` becomes `null, base, index`.
            emit_op<OV_BC_ROT_THREE>(emit);
        }
        emit_op<OV_BC_STORE_SUBSCR>(emit);
    }
}

// ---- stack shuffles ------------------------------------------------------------

void ov_emit_bc_dup_top(emit_t *emit) { emit_op<OV_BC_DUP_TOP>(emit); }
void ov_emit_bc_dup_top_two(emit_t *emit) { emit_op<OV_BC_DUP_TOP_TWO>(emit); }
void ov_emit_bc_pop_top(emit_t *emit) { emit_op<OV_BC_POP_TOP>(emit); }
void ov_emit_bc_rot_two(emit_t *emit) { emit_op<OV_BC_ROT_TWO>(emit); }
void ov_emit_bc_rot_three(emit_t *emit) { emit_op<OV_BC_ROT_THREE>(emit); }

// ---- control flow --------------------------------------------------------------

void ov_emit_bc_jump(emit_t *emit, size_t label) {
    emit_write_bytecode_byte_label(emit, 0, OV_BC_JUMP, label);
    // Set after the jump is written, or the jump itself would be dropped. Everything up to the
    // next label is unreachable.
    emit->suppress = true;
}

void ov_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label) {
    emit_write_bytecode_byte_label(emit, -1, cond ? OV_BC_POP_JUMP_IF_TRUE : OV_BC_POP_JUMP_IF_FALSE, label);
}

void ov_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label) {
    // The adjustment describes falling through, where the value is popped. If the jump is taken
    // the value stays; in `a or b`, evaluating `b` pushes one value, so both paths meet at the
    // label with equal depth.
    emit_write_bytecode_byte_label(emit, -1, cond ? OV_BC_JUMP_IF_TRUE_OR_POP : OV_BC_JUMP_IF_FALSE_OR_POP, label);
}

void ov_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth) {
    // The flag must be read here, because the jump writer strips it from its own copy of the
    // label.
    const bool from_for = (label & OV_EMIT_BREAK_FROM_FOR) != 0;
    if (except_depth == 0) {
        if (from_for) {
            // Drop the loop's 4-slot iterator. The depth count stays: these
            // pops only run on the way out, and the loop's own exit drops it.
            for (size_t i = 0; i < OV_OBJ_ITER_BUF_NSLOTS; ++i) {
                emit_write_bytecode_raw_byte(emit, OV_BC_POP_TOP);
            }
        }
        emit_write_bytecode_byte_label(emit, 0, OV_BC_JUMP, label);
    } else {
        emit_write_bytecode_byte_label(emit, 0, OV_BC_UNWIND_JUMP, label);
        // The byte after the jump holds the handler count in its low seven bits and the loop flag
        // in the top one: two handlers out of a for loop give 0x82. The jump distance does not
        // count this byte.
        size_t depth = emit_byte_count(emit, except_depth, 0x7f);
        emit_write_bytecode_raw_byte(emit, uint8_t(depth | (from_for ? 0x80 : 0)));
    }
    emit->suppress = true;
}

void ov_emit_bc_setup_block(emit_t *emit, size_t label, int kind) {
    static_assert(int(OV_BC_SETUP_WITH) + OV_EMIT_SETUP_BLOCK_EXCEPT == OV_BC_SETUP_EXCEPT &&
                  int(OV_BC_SETUP_WITH) + OV_EMIT_SETUP_BLOCK_FINALLY == OV_BC_SETUP_FINALLY);
    uint8_t op = uint8_t(OV_BC_SETUP_WITH + kind);
    // SETUP_WITH leaves the __exit__ pair and the __enter__ result for the context manager.
    emit_write_bytecode_byte_label(emit, ov_bc_stack_effect(op), op, label);
}

void ov_emit_bc_with_cleanup(emit_t *emit, size_t label) {
    // None stands in for the exception on normal exit, so both ways of reaching the label have one
    // value on top.
    emit_op<OV_BC_LOAD_CONST_NONE>(emit);
    ov_emit_bc_label_assign(emit, label);
    // Room for calling __exit__; then the pair from SETUP_WITH and this are gone.
    emit_write_bytecode_byte(emit, 2, OV_BC_WITH_CLEANUP);
    // From depth d before the None, the count goes to d + 1, d + 3 and then d - 1. The detour
    // through d + 3 makes the recorded maximum cover the call.
    ov_emit_bc_adjust_stack_size(emit, -4);
}

void ov_emit_bc_end_finally(emit_t *emit) { emit_op<OV_BC_END_FINALLY>(emit); }

void ov_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    if (use_stack) {
        emit_op<OV_BC_GET_ITER_STACK>(emit);
    } else {
        emit_op<OV_BC_GET_ITER>(emit);
    }
}

void ov_emit_bc_for_iter(emit_t *emit, size_t label) {
    emit_write_bytecode_byte_label(emit, ov_bc_stack_effect(OV_BC_FOR_ITER), OV_BC_FOR_ITER, label);
}

// No opcode is written: running out of items removes the iterator at run time, and only the
// compile-time count has to follow.
void ov_emit_bc_for_iter_end(emit_t *emit) { ov_emit_bc_adjust_stack_size(emit, -int(OV_OBJ_ITER_BUF_NSLOTS)); }

void ov_emit_bc_pop_except_jump(emit_t *emit, size_t label) {
    emit_write_bytecode_byte_label(emit, 0, OV_BC_POP_EXCEPT_JUMP, label);
    emit->suppress = true;
}

// ---- operators -----------------------------------------------------------------

void ov_emit_bc_unary_op(emit_t *emit, ov_unary_op_t op) {
    assert(op < OV_BC_UNARY_OP_MULTI_NUM);
    emit_write_bytecode_byte(emit, 0, uint8_t(int(OV_BC_UNARY_OP_MULTI) + int(op)));
}

void ov_emit_bc_binary_op(emit_t *emit, ov_binary_op_t op) {
    bool invert = false;
    // The negated forms have no opcode. `a not in b` becomes IN followed by NOT, and `is not`
    // becomes IS followed by NOT, so the operator must be replaced before the range check.
    if (op == OV_BINARY_OP_NOT_IN) {
        invert = true;
        op = OV_BINARY_OP_IN;
    } else if (op == OV_BINARY_OP_IS_NOT) {
        invert = true;
        op = OV_BINARY_OP_IS;
    }
    assert(op < OV_BC_BINARY_OP_MULTI_NUM);
    emit_write_bytecode_byte(emit, -1, uint8_t(int(OV_BC_BINARY_OP_MULTI) + int(op)));
    if (invert) {
        emit_write_bytecode_byte(emit, 0, uint8_t(int(OV_BC_UNARY_OP_MULTI) + int(OV_UNARY_OP_NOT)));
    }
}
static_assert(OV_BINARY_OP_NUM_BYTECODE == OV_BC_BINARY_OP_MULTI_NUM);

// ---- containers ----------------------------------------------------------------

void ov_emit_bc_build(emit_t *emit, size_t n_args, int kind) {
    static_assert(int(OV_BC_BUILD_TUPLE) + OV_EMIT_BUILD_LIST == OV_BC_BUILD_LIST &&
                  int(OV_BC_BUILD_TUPLE) + OV_EMIT_BUILD_MAP == OV_BC_BUILD_MAP &&
                  int(OV_BC_BUILD_TUPLE) + OV_EMIT_BUILD_SET == OV_BC_BUILD_SET &&
                  int(OV_BC_BUILD_TUPLE) + OV_EMIT_BUILD_SLICE == OV_BC_BUILD_SLICE);
    // BUILD_MAP only sizes a new dict; the others consume their items.
    int stack_adj = kind == OV_EMIT_BUILD_MAP ? 1 : 1 - int(n_args);
    assert(kind != OV_EMIT_BUILD_SLICE || n_args == 2 || n_args == 3);
    // A tuple of three items changes the depth by -2, an empty one by +1. For a dict the count is
    // just a size hint and nothing is popped.
    emit_write_bytecode_byte_uint(emit, stack_adj, uint8_t(OV_BC_BUILD_TUPLE + kind), ov_uint_t(n_args));
}

void ov_emit_bc_store_map(emit_t *emit) { emit_op<OV_BC_STORE_MAP>(emit); }

void ov_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_index) {
    size_t t;
    int stack_adj;
    if (kind == SCOPE_LIST_COMP) {
        t = 0;
        stack_adj = -1;
    } else if (kind == SCOPE_DICT_COMP) {
        t = 1;
        stack_adj = -2;
    } else {
        assert(kind == SCOPE_SET_COMP);
        t = 2;
        stack_adj = -1;
    }
    // The low two bits name the collection type and the rest is its stack position: a dict
    // comprehension with index 3 encodes (3 << 2) | 1 = 13. A dict pops key and value, the others
    // a single item.
    emit_write_bytecode_byte_uint(emit, stack_adj, OV_BC_STORE_COMP, ov_uint_t((collection_index << 2) | t));
}

void ov_emit_bc_unpack_sequence(emit_t *emit, size_t n_args) {
    // One sequence is replaced by its items: three targets give +2, and zero targets give -1.
    emit_write_bytecode_byte_uint(emit, -1 + int(n_args), OV_BC_UNPACK_SEQUENCE, ov_uint_t(n_args));
}

void ov_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right) {
    // The sequence is replaced by the left items, one list and the right items. For `a, *b, c = s`
    // both counts are 1, so the operand is 0x101 and the depth grows by 2.
    emit_write_bytecode_byte_uint(emit, int(n_left + n_right), OV_BC_UNPACK_EX,
                                  ov_uint_t(emit_byte_count(emit, n_left) | (emit_byte_count(emit, n_right) << 8)));
}

// ---- functions and calls -------------------------------------------------------

void ov_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        emit_write_bytecode_byte_child(emit, 1, OV_BC_MAKE_FUNCTION, scope->raw_code);
    } else {
        // Defaults travel as a pair, so both slots are popped even if just one kind is present:
        // two out, one function in.
        emit_write_bytecode_byte_child(emit, -1, OV_BC_MAKE_FUNCTION_DEFARGS, scope->raw_code);
    }
}

void ov_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                             size_t n_kw_defaults) {
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        // The cells are popped and the closure pushed: two cells give -1, or -3 with the default
        // pair. The cell count follows the child number as a raw byte.
        emit_write_bytecode_byte_child(emit, 1 - int(n_closed_over), OV_BC_MAKE_CLOSURE, scope->raw_code);
    } else {
        emit_write_bytecode_byte_child(emit, -1 - int(n_closed_over), OV_BC_MAKE_CLOSURE_DEFARGS, scope->raw_code);
    }
    emit_write_bytecode_raw_byte(emit, uint8_t(emit_byte_count(emit, n_closed_over)));
}

// The callee (one slot, or two for a method) and the arguments become the
// result; keyword arguments take two slots each, the star mask one.
static void emit_bc_call_helper(emit_t *emit, int stack_adj, uint8_t op, size_t n_positional, size_t n_keyword,
                                size_t star_flags) {
    if (star_flags != 0) {
        stack_adj -= 1;
        op += 1;  // the VAR_KW form
    }
    // Positional count in the low byte, keyword count in the next. `f(a, b, k=1)` gives 2 | (1 <<
    // 8) = 258 and a depth change of -4, leaving the result in the callee's slot.
    size_t counts = emit_byte_count(emit, n_positional) | (emit_byte_count(emit, n_keyword) << 8);
    emit_write_bytecode_byte_uint(emit, stack_adj - int(n_positional) - 2 * int(n_keyword), op, ov_uint_t(counts));
}

void ov_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags) {
    emit_bc_call_helper(emit, 0, OV_BC_CALL_FUNCTION, n_positional, n_keyword, star_flags);
}

void ov_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags) {
    emit_bc_call_helper(emit, -1, OV_BC_CALL_METHOD, n_positional, n_keyword, star_flags);
}

void ov_emit_bc_return_value(emit_t *emit) {
    emit_op<OV_BC_RETURN_VALUE>(emit);
    emit->suppress = true;
}

void ov_emit_bc_raise_varargs(emit_t *emit, size_t n_args) {
    assert(n_args <= 2);
    // The argument count selects among three consecutive raise opcodes, for zero, one or two
    // operands.
    emit_write_bytecode_byte(emit, -int(n_args), uint8_t(OV_BC_RAISE_LAST + n_args));
    emit->suppress = true;
}

void ov_emit_bc_yield(emit_t *emit, int kind) {
    emit_write_bytecode_byte(emit, -kind, uint8_t(OV_BC_YIELD_VALUE + kind));
    // Set regardless of dead code, because in Python even an unreachable yield makes the function
    // a generator.
    emit->scope->scope_flags |= OV_SCOPE_FLAG_GENERATOR;
}

// At a handler the exception is on the stack, and an unwind in progress may
// need three more slots.
void ov_emit_bc_start_except_handler(emit_t *emit) { ov_emit_bc_adjust_stack_size(emit, 4); }

// One of the four slots stays counted, for the value still on the stack when the handler ends.
void ov_emit_bc_end_except_handler(emit_t *emit) { ov_emit_bc_adjust_stack_size(emit, -3); }

void ov_emit_bc_async_with_setup_finally(emit_t *emit, size_t label_aexit_no_exc, size_t label_finally_block,
                                         size_t label_ret_unwind_jump) {
    // The body finished normally: None tells the exit code there is no exception.
    ov_emit_bc_load_const_tok(emit, OV_TOKEN_KW_NONE);
    // The swap puts None below the value that was on top.
    ov_emit_bc_rot_two(emit);
    ov_emit_bc_jump(emit, label_aexit_no_exc);
    // The finally block, entered by an exception, a return or an unwind jump;
    // only an exception goes on to __aexit__ with its details.
    ov_emit_bc_label_assign(emit, label_finally_block);
    // The match consumes its operand, so a copy is tested and the original stays for whichever
    // path follows.
    ov_emit_bc_dup_top(emit);
    ov_emit_bc_load_global(emit, OV_QSTR_BaseException, OV_EMIT_IDOP_GLOBAL_GLOBAL);
    ov_emit_bc_binary_op(emit, OV_BINARY_OP_EXCEPTION_MATCH);
    ov_emit_bc_pop_jump_if(emit, false, label_ret_unwind_jump);
}

void ov_emit_bc_import(emit_t *emit, qstr q, int kind) {
    if (kind == OV_EMIT_IMPORT_NAME) {
        // Two operands are replaced by the module. IMPORT_FROM leaves the module in place and
        // pushes the attribute, so several names can be taken from it.
        emit_write_bytecode_byte_qstr(emit, -1, OV_BC_IMPORT_NAME, q);
    } else if (kind == OV_EMIT_IMPORT_FROM) {
        emit_write_bytecode_byte_qstr(emit, 1, OV_BC_IMPORT_FROM, q);
    } else {
        emit_op<OV_BC_IMPORT_STAR>(emit);
    }
}
