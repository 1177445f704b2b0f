// extmod/modre.cpp: the re module over the byte-program engine (extmod/regex.h).
//
// Positions inside the engine are byte pointers into the subject; they are
// turned into character indices only where Python sees them (span, start,
// end of a str subject). Subjects are str or bytes, which never change, so
// the capture pointers a match object holds stay valid as long as the match
// keeps its subject.
#include <cstring>

#include "extmod/regex.h"
#include "py/gc.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// Compiles patterns to byte programs and runs them over str or bytes subjects, with results handed
// to Python as match objects, lists or new strings. Module functions first turn their pattern into
// a compiled regex, then share one helper with the regex methods: re_exec_helper for match and
// search, re_sub_helper for sub. The engine fills an array of capture pointers, two per group with
// group 0 as the whole match, and everything later reads groups from that array. Split and sub
// call the engine repeatedly, moving the start of the remaining subject past each match.
extern const ov_obj_type_t ov_type_re;
extern const ov_obj_type_t ov_type_match;
extern const ov_obj_module_t ov_module_re;

namespace {

// The re field has to stay last, because re_compile_pattern allocates the size counted by
// re1_5_sizecode behind the record and the program is written there.
struct ov_obj_re_t {
    ov_obj_base_t base;
    ByteProg re;  // its code follows the record
};

// Group n sits at caps[2 * n] and caps[2 * n + 1], so a pattern with two groups has num_matches 3
// and six pointers. The end pointer is meaningful only when the start pointer is not null.
struct ov_obj_match_t {
    ov_obj_base_t base;
    int num_matches;  // capturing groups + 1
    ov_obj_t str;     // the subject
    const uint8_t *caps[];  // start and end of group 0, then of each group; null start: not taken
};

ov_obj_re_t *native_re(ov_obj_t o) { return ov_obj_to_ptr<ov_obj_re_t>(o); }
ov_obj_match_t *native_match(ov_obj_t o) { return ov_obj_to_ptr<ov_obj_match_t>(o); }

// Gives the byte size of a record with its trailing pointers, for re_sub_helper, which places one
// on the Python stack instead of going through new_match.
size_t match_record_size(int num_matches) {
    return sizeof(ov_obj_match_t) + sizeof(const uint8_t *) * size_t(2 * num_matches);
}

// Sets the header fields only and writes nothing to caps: re_exec_helper lets the engine fill
// them, and re_sub_helper copies a finished set in.
ov_obj_match_t *new_match(int num_matches, ov_obj_t subject) {
    ov_obj_match_t *m =
        ov_obj_malloc_var(ov_obj_match_t, const uint8_t *, size_t(2 * num_matches), &ov_type_match);
    m->num_matches = num_matches;
    m->str = subject;
    return m;
}

const uint8_t *subject_data(ov_obj_t subject, size_t *len) { return ov_obj_str_get_data(subject, len); }

// ---- compiling ------------------------------------------------------------------

ov_obj_t re_compile_pattern(ov_obj_t pattern) {
    // Compilation takes two passes over the same text: the first only counts the code bytes, so
    // that the record can be allocated at its final size, and the second writes the code into it.
    size_t len;
    const char *text = reinterpret_cast<const char *>(ov_obj_str_get_data(pattern, &len));
    int size = re1_5_sizecode(text, len);
    if (size < 0) {
        ov_raise_ValueError(OV_ERROR_TEXT("regex too complex"));
    }
    ov_obj_re_t *o = ov_obj_malloc_var(ov_obj_re_t, uint8_t, size_t(size), &ov_type_re);
    o->re.bytelen = size;
    if (re1_5_compilecode(&o->re, text, len) != 0) {
        // Raising leaves this function for good, so the half-built record has to be released
        // first.
        m_free(o);
        ov_raise_ValueError(OV_ERROR_TEXT("Error in regex"));
    }
    return ov_obj_from_ptr(o);
}

// A compiled regex is used as it is; anything else is compiled afresh.
ov_obj_t re_get(ov_obj_t pattern) {
    // The test goes by type, so only objects created by re_compile_pattern skip compilation.
    if (ov_obj_is_type(pattern, &ov_type_re)) {
        return pattern;
    }
    return re_compile_pattern(pattern);
}

// ---- match objects --------------------------------------------------------------

void match_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    // The number shown includes group 0: a pattern with two groups prints as <match num=3>.
    ov_printf(print, "<match num=%d>", native_match(self_in)->num_matches);
}

// Turns a Python group number into an index that is valid for caps. With num_matches 3 it accepts
// 0, 1 and 2; a negative number does not count from the end but raises IndexError, as 3 does.
int group_index(const ov_obj_match_t *self, ov_obj_t n_in) {
    ov_int_t n = ov_obj_get_int(n_in);
    if (n < 0 || n >= self->num_matches) {
        ov_raise_type_arg(&ov_type_IndexError, n_in);
    }
    return int(n);
}

// Builds the text of group n in the subject's own type, so a bytes subject gives bytes. The caller
// must have checked n. A group that took no part gives None, which differs from a group that
// matched the empty string, where start and end are equal but not null.
ov_obj_t match_group_at(const ov_obj_match_t *self, int n) {
    const uint8_t *start = self->caps[2 * n];
    if (start == nullptr) {
        return ov_const_none;
    }
    return ov_obj_new_str_of_type(ov_obj_get_type(self->str), start, size_t(self->caps[2 * n + 1] - start));
}

ov_obj_t match_group(ov_obj_t self_in, ov_obj_t n) {
    ov_obj_match_t *self = native_match(self_in);
    return match_group_at(self, group_index(self, n));
}
OV_DEFINE_CONST_FUN_OBJ_2(match_group_obj, match_group);

ov_obj_t match_groups(ov_obj_t self_in) {
    ov_obj_match_t *self = native_match(self_in);
    // Group 0 is left out of the result, so a pattern without groups needs no new tuple.
    if (self->num_matches <= 1) {
        return ov_const_empty_tuple;
    }
    ov_obj_tuple_t *groups =
        ov_obj_to_ptr<ov_obj_tuple_t>(ov_obj_new_tuple(size_t(self->num_matches - 1), nullptr));
    for (int i = 1; i < self->num_matches; ++i) {
        // Group 1 goes to item 0, hence the shift by one.
        groups->items[i - 1] = match_group_at(self, i);
    }
    return ov_obj_from_ptr(groups);
}
OV_DEFINE_CONST_FUN_OBJ_1(match_groups_obj, match_groups);

// Offsets of group n (bytes; characters for a str subject), -1 when unmatched.
void match_span_offsets(size_t n_args, const ov_obj_t *args, ov_int_t *start, ov_int_t *end) {
    ov_obj_match_t *self = native_match(args[0]);
    // Without a group argument the offsets are those of the whole match.
    int n = n_args == 2 ? group_index(self, args[1]) : 0;
    const uint8_t *s = self->caps[2 * n];
    if (s == nullptr) {
        *start = -1;
        *end = -1;
        return;
    }
    const uint8_t *e = self->caps[2 * n + 1];
    size_t len;
    const uint8_t *begin = subject_data(self->str, &len);
    // A str is stored as UTF-8, so byte distance and character index can differ. If "a" is found
    // in "éa", the pointer is 2 bytes in but the index is 1; the same bytes in a bytes subject
    // give 2.
    if (ov_obj_is_str(self->str)) {
        *start = ov_int_t(utf8_ptr_to_index(begin, s));
        *end = ov_int_t(utf8_ptr_to_index(begin, e));
    } else {
        *start = ov_int_t(s - begin);
        *end = ov_int_t(e - begin);
    }
}

// Span, start and end all go through match_span_offsets, so they agree on units and on -1 for an
// unmatched group.
ov_obj_t match_span(size_t n_args, const ov_obj_t *args) {
    ov_int_t start;
    ov_int_t end;
    match_span_offsets(n_args, args, &start, &end);
    ov_obj_t items[2] = {ov_obj_new_int(start), ov_obj_new_int(end)};
    return ov_obj_new_tuple(2, items);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(match_span_obj, 1, 2, match_span);

ov_obj_t match_start(size_t n_args, const ov_obj_t *args) {
    ov_int_t start;
    ov_int_t end;
    match_span_offsets(n_args, args, &start, &end);
    return ov_obj_new_int(start);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(match_start_obj, 1, 2, match_start);

ov_obj_t match_end(size_t n_args, const ov_obj_t *args) {
    ov_int_t start;
    ov_int_t end;
    match_span_offsets(n_args, args, &start, &end);
    return ov_obj_new_int(end);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(match_end_obj, 1, 2, match_end);

constinit const ov_rom_map_elem_t match_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_group), OV_ROM_PTR(&match_group_obj)},
    {OV_ROM_QSTR(OV_QSTR_groups), OV_ROM_PTR(&match_groups_obj)},
    {OV_ROM_QSTR(OV_QSTR_span), OV_ROM_PTR(&match_span_obj)},
    {OV_ROM_QSTR(OV_QSTR_start), OV_ROM_PTR(&match_start_obj)},
    {OV_ROM_QSTR(OV_QSTR_end), OV_ROM_PTR(&match_end_obj)},
};
constinit const ov_obj_dict_t match_locals_dict = ov_rom_dict(match_locals_dict_table);

// ---- compiled regex objects -----------------------------------------------------

void re_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    ov_printf(print, "<re %p>", ov_obj_to_ptr(self_in));
}

// match/search: args are the regex, the subject, then pos and endpos (byte
// offsets) for a compiled regex's methods.
ov_obj_t re_exec_helper(bool is_anchored, size_t n_args, const ov_obj_t *args) {
    ov_obj_re_t *self = native_re(args[0]);
    size_t len;
    const uint8_t *data = subject_data(args[1], &len);
    Subject subj = {data, data, data + len};
    if (n_args > 2) {
        ov_int_t pos = ov_obj_get_int(args[2]);
        // Out-of-range positions are clamped, not rejected. With a length of 5, a pos of -2
        // becomes 0 and a pos of 9 becomes 5.
        pos = pos < 0 ? 0 : pos > ov_int_t(len) ? ov_int_t(len) : pos;
        subj.begin = data + pos;
        if (n_args > 3) {
            ov_int_t endpos = ov_obj_get_int(args[3]);
            // The lower bound is the clamped pos, which keeps the end from falling before the
            // beginning: pos 3 with endpos 1 gives an empty range at 3.
            endpos = endpos < pos ? pos : endpos > ov_int_t(len) ? ov_int_t(len) : endpos;
            subj.end = data + endpos;
        }
    }
    int num_matches = self->re.sub + 1;
    // The match object is created before the run so that the engine can write straight into its
    // captures; on failure it is given back at once. It holds the whole subject, so its offsets
    // count from the subject's start and not from pos.
    ov_obj_match_t *m = new_match(num_matches, args[1]);
    if (re1_5_recursiveloopprog(&self->re, &subj, m->caps, 2 * num_matches, is_anchored) == 0) {
        m_free(m);
        return ov_const_none;
    }
    return ov_obj_from_ptr(m);
}

ov_obj_t re_match(size_t n_args, const ov_obj_t *args) { return re_exec_helper(true, n_args, args); }
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(re_match_obj, 2, 4, re_match);

ov_obj_t re_search(size_t n_args, const ov_obj_t *args) { return re_exec_helper(false, n_args, args); }
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(re_search_obj, 2, 4, re_search);

// Collects the text between matches. Splitting "a,b,c" on "," with maxsplit 1 appends "a", moves
// the start behind the comma, and then the loop condition fails and "b,c" is appended as the rest.
ov_obj_t re_split(size_t n_args, const ov_obj_t *args) {
    ov_obj_re_t *self = native_re(args[0]);
    ov_obj_t subject = args[1];
    const ov_obj_type_t *type = ov_obj_get_type(subject);
    size_t len;
    const uint8_t *data = subject_data(subject, &len);
    Subject subj = {data, data, data + len};
    // A positive maxsplit limits the splits; 0 or less means no limit.
    ov_int_t maxsplit = n_args > 2 ? ov_obj_get_int(args[2]) : 0;
    const bool limited = maxsplit > 0;
    ov_obj_t pieces = ov_obj_new_list(0, nullptr);
    // Only group 0 is recorded: the pieces need nothing else.
    const uint8_t *caps[2];
    // The decrement happens only when a limit is set, and it counts the search about to be made.
    while (!limited || maxsplit-- > 0) {
        caps[0] = caps[1] = nullptr;
        // An empty match ends the splitting. Going on from it would leave the start where it is
        // and find the same match for ever.
        if (re1_5_recursiveloopprog(&self->re, &subj, caps, 2, false) == 0 || caps[0] == caps[1]) {
            break;
        }
        ov_obj_list_append(pieces, ov_obj_new_str_of_type(type, subj.begin, size_t(caps[0] - subj.begin)));
        // Groups are refused only once a match is found; a pattern with groups that does not match
        // still returns the whole subject as one piece.
        if (self->re.sub > 0) {
            ov_raise_NotImplementedError(OV_ERROR_TEXT("splitting with sub-captures"));
        }
        subj.begin = caps[1];
    }
    // The rest is appended even when empty, so the list has at least one item and "a," split on
    // "," gives "a" and "".
    ov_obj_list_append(pieces, ov_obj_new_str_of_type(type, subj.begin, size_t(subj.end - subj.begin)));
    return pieces;
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(re_split_obj, 2, 3, re_split);

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Appends the replacement text for one match: \N, \NN..., \g<N> insert
// group N (nothing when it did not take part), \\ one backslash; a
// backslash before anything else is dropped.
void append_replacement(vstr_t *out, const ov_obj_match_t *match, const uint8_t *repl, size_t repl_len) {
    const uint8_t *const top = repl + repl_len;
    while (repl < top) {
        if (*repl != '\\') {
            vstr_add_byte(out, *repl++);
            continue;
        }
        // From here on repl is behind the backslash. A lone backslash at the end of the
        // replacement adds nothing.
        ++repl;
        if (repl == top) {
            break;
        }
        if (*repl == '\\') {
            vstr_add_byte(out, '\\');
            ++repl;
            continue;
        }
        // The length test comes first, so the three bytes can be read. A name in place of a digit,
        // as in \g<name>, does not qualify and falls to the branch below.
        bool g_form = top - repl > 2 && repl[0] == 'g' && repl[1] == '<' && is_digit(repl[2]);
        if (g_form) {
            repl += 2;
        } else if (!is_digit(*repl)) {
            // The backslash has been skipped but this byte has not, so the next round copies it as
            // ordinary text.
            continue;
        }
        const uint8_t *digits = repl;
        ov_uint_t n = 0;
        bool huge = false;
        // Takes as many digits as there are, so \12 means group 12 and not group 1 followed by
        // "2".
        for (; repl < top && is_digit(*repl); ++repl) {
            // The check comes before the multiplication, so n reaches at most 100000000 * 10 + 9 =
            // 1000000009, which fits in 32 bits. Once past the bound n stops changing, and each
            // further digit sets huge again.
            if (n > 100000000) {
                huge = true;
            } else {
                n = n * 10 + ov_uint_t(*repl - '0');
            }
        }
        if (g_form && repl < top && *repl == '>') {
            ++repl;
        }
        // The largest valid number is num_matches - 1, since group 0 is counted. When huge is set
        // n no longer holds the number written, so the error's value is taken from the text.
        if (huge || n >= ov_uint_t(match->num_matches)) {
            const char *text = reinterpret_cast<const char *>(digits);
            ov_obj_t number = huge ? ov_obj_new_int_from_str_len(&text, size_t(repl - digits), false, 10)
                                   : ov_obj_new_int_from_uint(n);
            ov_raise_type_arg(&ov_type_IndexError, number);
        }
        const uint8_t *start = match->caps[2 * n];
        if (start != nullptr) {
            vstr_add_strn(out, reinterpret_cast<const char *>(start), size_t(match->caps[2 * n + 1] - start));
        }
    }
}

// sub: args are the regex, repl, the subject, then count and flags.
ov_obj_t re_sub_helper(size_t n_args, const ov_obj_t *args) {
    ov_obj_re_t *self = native_re(args[0]);
    ov_obj_t replace = args[1];
    ov_obj_t subject = args[2];
    ov_int_t count = n_args > 3 ? ov_obj_get_int(args[3]) : 0;
    size_t len;
    const uint8_t *data = subject_data(subject, &len);
    Subject subj = {data, data, data + len};
    const int num_matches = self->re.sub + 1;
    const bool callable = ov_obj_is_callable(replace);

    // The capture slots live on the Python stack for the call, wrapped as a
    // match object. A callable replacement may keep the match it is given,
    // so it gets a copy of its own on the heap.
    auto *match = static_cast<ov_obj_match_t *>(ov_pystack_alloc(match_record_size(num_matches)));
    match->base.type = &ov_type_match;
    match->num_matches = num_matches;
    match->str = subject;

    vstr_t out;
    // A null buffer means that nothing has matched yet; the end of the function relies on it to
    // tell whether there is a result to build.
    out.buf = nullptr;
    for (;;) {
        // Each round starts from null pointers, so a group taken in an earlier match cannot show
        // up in one where it took no part.
        memset(match->caps, 0, sizeof(const uint8_t *) * size_t(2 * num_matches));
        if (re1_5_recursiveloopprog(&self->re, &subj, match->caps, 2 * num_matches, false) == 0 ||
            match->caps[0] == match->caps[1]) {
            break;
        }
        if (out.buf == nullptr) {
            // The buffer is created at the first match only, starting with room for the subject's
            // length.
            vstr_init(&out, len);
        }
        vstr_add_strn(&out, reinterpret_cast<const char *>(subj.begin), size_t(match->caps[0] - subj.begin));
        ov_obj_t repl = replace;
        if (callable) {
            ov_obj_match_t *kept = new_match(num_matches, subject);
            memcpy(kept->caps, match->caps, sizeof(const uint8_t *) * size_t(2 * num_matches));
            repl = ov_call_function_1(replace, ov_obj_from_ptr(kept));
        }
        size_t repl_len;
        // What a callable returns passes through the same escape handling as a replacement string,
        // so \1 in it is expanded as well.
        const uint8_t *repl_data = ov_obj_str_get_data(repl, &repl_len);
        append_replacement(&out, match, repl_data, repl_len);
        // The start must move before the count check, because the text after the loop is copied
        // from it.
        subj.begin = match->caps[1];
        // With count 2 the first replacement leaves 1 and the second reaches 0 and stops. Zero or
        // a negative count fails the first test and sets no limit.
        if (count > 0 && --count == 0) {
            break;
        }
    }
    // The captures are not needed below: subj.begin already marks where the uncopied text starts.
    ov_pystack_free(match);
    if (out.buf == nullptr) {
        // Without a replacement the subject object itself is returned, not a copy.
        return subject;
    }
    vstr_add_strn(&out, reinterpret_cast<const char *>(subj.begin), size_t(subj.end - subj.begin));
    if (ov_obj_is_str(subject)) {
        return ov_obj_new_str_from_vstr(&out);
    }
    return ov_obj_new_bytes_from_vstr(&out);
}

ov_obj_t re_sub(size_t n_args, const ov_obj_t *args) { return re_sub_helper(n_args, args); }
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(re_sub_obj, 3, 5, re_sub);

constinit const ov_rom_map_elem_t re_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_match), OV_ROM_PTR(&re_match_obj)},
    {OV_ROM_QSTR(OV_QSTR_search), OV_ROM_PTR(&re_search_obj)},
    {OV_ROM_QSTR(OV_QSTR_split), OV_ROM_PTR(&re_split_obj)},
    {OV_ROM_QSTR(OV_QSTR_sub), OV_ROM_PTR(&re_sub_obj)},
};
constinit const ov_obj_dict_t re_locals_dict = ov_rom_dict(re_locals_dict_table);

// ---- module functions -----------------------------------------------------------

ov_obj_t mod_re_compile(size_t n_args, const ov_obj_t *args) {
    (void)n_args;  // the flags are accepted and ignored
    return re_compile_pattern(args[0]);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(mod_re_compile_obj, 1, 2, mod_re_compile);

ov_obj_t mod_re_match(ov_obj_t pattern, ov_obj_t string) {
    ov_obj_t args[2] = {re_get(pattern), string};
    return re_exec_helper(true, 2, args);
}
OV_DEFINE_CONST_FUN_OBJ_2(mod_re_match_obj, mod_re_match);

ov_obj_t mod_re_search(ov_obj_t pattern, ov_obj_t string) {
    ov_obj_t args[2] = {re_get(pattern), string};
    return re_exec_helper(false, 2, args);
}
OV_DEFINE_CONST_FUN_OBJ_2(mod_re_search_obj, mod_re_search);

ov_obj_t mod_re_sub(size_t n_args, const ov_obj_t *args) {
    ov_obj_t call[5];
    // The argument array is const, so the pattern is swapped for its compiled form in a copy. Five
    // slots suffice because the function object admits 3 to 5 arguments.
    memcpy(call, args, sizeof(ov_obj_t) * n_args);
    call[0] = re_get(args[0]);
    return re_sub_helper(n_args, call);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(mod_re_sub_obj, 3, 5, mod_re_sub);

// There is no split at module level; it is reached through a compiled regex.
constinit const ov_rom_map_elem_t re_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_re)},
    {OV_ROM_QSTR(OV_QSTR_compile), OV_ROM_PTR(&mod_re_compile_obj)},
    {OV_ROM_QSTR(OV_QSTR_match), OV_ROM_PTR(&mod_re_match_obj)},
    {OV_ROM_QSTR(OV_QSTR_search), OV_ROM_PTR(&mod_re_search_obj)},
    {OV_ROM_QSTR(OV_QSTR_sub), OV_ROM_PTR(&mod_re_sub_obj)},
};
constinit const ov_obj_dict_t re_module_globals = ov_rom_dict(re_module_globals_table);

}  // namespace

OV_DEFINE_CONST_OBJ_TYPE(ov_type_re, OV_QSTR_re, OV_TYPE_FLAG_NONE, ov_slot_print(re_print),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&re_locals_dict)));

OV_DEFINE_CONST_OBJ_TYPE(ov_type_match, OV_QSTR_match, OV_TYPE_FLAG_NONE, ov_slot_print(match_print),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&match_locals_dict)));

constinit const ov_obj_module_t ov_module_re = {{&ov_type_module}, const_cast<ov_obj_dict_t *>(&re_module_globals)};
