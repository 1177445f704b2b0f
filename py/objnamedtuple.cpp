// py/objnamedtuple.cpp: named tuple types and attribute tuples.
#include "py/objnamedtuple.h"

#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// ---- named tuples -------------------------------------------------------------

static const ov_obj_namedtuple_type_t *namedtuple_type_of(ov_obj_t self) {
    // Valid only when the object's own type was made by ov_obj_new_namedtuple_type: the cast
    // relies on the field count and names lying behind the common type record.
    return reinterpret_cast<const ov_obj_namedtuple_type_t *>(ov_obj_get_type(self));
}

// The position of `name` among the fields, or n_fields when absent.
static size_t namedtuple_find_field(const ov_obj_namedtuple_type_t *t, qstr name) {
    // With a repeated field name the first position wins; the later one is reachable by index
    // only.
    size_t i = 0;
    while (i < t->n_fields && t->fields[i] != name) {
        ++i;
    }
    return i;
}

// args holds the n_args positional values, then n_kw pairs of name and value. For fields x and y,
// Point(1, y=2) arrives as {1, 'y', 2} with both counts 1: items[0] takes 1, then 'y' is found at
// position 1 and items[1] takes args[2], which is 2.
static ov_obj_t namedtuple_make_new(const ov_obj_type_t *type_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_namedtuple_type_t *type = reinterpret_cast<const ov_obj_namedtuple_type_t *>(type_in);
    size_t n_fields = type->n_fields;
    // Together with the unknown-name and duplicate checks below, the exact total means that each
    // field is filled once, so no separate search for missing fields is needed.
    if (n_args + n_kw != n_fields) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                int(n_fields), int(n_args + n_kw));
    }
    // Allocated directly (not through ov_obj_new_tuple, whose empty tuple is
    // a shared constant); nobody sees it before every field is filled.
    ov_obj_tuple_t *t = ov_obj_malloc_var(ov_obj_tuple_t, ov_obj_t, n_fields, type_in);
    t->len = n_fields;
    ov_obj_t *items = t->items;
    for (size_t i = 0; i < n_args; ++i) {
        items[i] = args[i];
    }
    for (size_t i = 0; i < n_kw; ++i) {
        qstr kw = ov_obj_str_get_qstr(args[n_args + 2 * i]);
        size_t id = namedtuple_find_field(type, kw);
        if (id == n_fields) {
            ov_raise_TypeError_varg(OV_ERROR_TEXT("unexpected keyword argument '%q'"), kw);
        }
        // An entry is null until it is filled, so a non-null one was set by position or by an
        // earlier keyword. Point(1, x=2) passes the count check with two arguments and is caught
        // here.
        if (items[id] != OV_OBJ_NULL) {
            ov_raise_TypeError_varg(OV_ERROR_TEXT("function got multiple values for argument '%q'"), kw);
        }
        items[id] = args[n_args + 2 * i + 1];
    }
    return ov_obj_from_ptr(t);
}

// Gives the form Point(x=1, y='a'): items print as their repr whatever kind was asked for.
static void namedtuple_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_namedtuple_type_t *type = namedtuple_type_of(self);
    const ov_obj_tuple_t *t = ov_obj_to_ptr<const ov_obj_tuple_t>(self);
    ov_printf(print, "%q(", qstr(type->base.name));
    for (size_t i = 0; i < t->len; ++i) {
        if (i > 0) {
            ov_print_str(print, ", ");
        }
        ov_printf(print, "%q=", type->fields[i]);
        ov_obj_print_helper(print, t->items[i], PRINT_REPR);
    }
    ov_print_str(print, ")");
}

static OV_DEFINE_CONST_FUN_OBJ_2(namedtuple_count_obj, ov_obj_tuple_count);
// The bounds count self, so Python code may pass the value alone or with a start and a stop.
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(namedtuple_index_obj, 2, 4, ov_obj_tuple_index);

// Fields are searched before the methods, so a field named count or index hides the tuple method.
// A method is answered as a pair, the function in dest[0] and the object to bind in dest[1]; a
// field value fills dest[0] alone. An unknown name leaves dest[0] null.
static void namedtuple_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    if (dest[0] != OV_OBJ_NULL) {
        ov_raise_AttributeError(OV_ERROR_TEXT("can't set attribute"));
    }
    const ov_obj_namedtuple_type_t *type = namedtuple_type_of(self);
    size_t id = namedtuple_find_field(type, attr);
    if (id < type->n_fields) {
        dest[0] = ov_obj_to_ptr<const ov_obj_tuple_t>(self)->items[id];
    } else if (attr == OV_QSTR_count) {
        // The tuple methods, which the type has no locals dict to carry.
        dest[0] = ov_obj_from_ptr(&namedtuple_count_obj);
        dest[1] = self;
    } else if (attr == OV_QSTR_index) {
        dest[0] = ov_obj_from_ptr(&namedtuple_index_obj);
        dest[1] = self;
    }
}

ov_obj_namedtuple_type_t *ov_obj_new_namedtuple_type(qstr name, size_t n_fields, const qstr *fields) {
    // One zeroed block holds the type record and, at its end, the field names. The zeros matter:
    // slot_index entries not set below must read 0, meaning that the type lacks that slot.
    ov_obj_namedtuple_type_t *t = static_cast<ov_obj_namedtuple_type_t *>(
        m_malloc0(sizeof(ov_obj_namedtuple_type_t) + n_fields * sizeof(qstr)));
    t->base.base.type = &ov_type_type;
    t->base.flags = OV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE;
    t->base.name = uint16_t(name);
    // OV_NAMEDTUPLE_NUM_SLOTS has to equal the number of rows here. If it were larger, the extra
    // rows would be zero-filled and the loop below would install them as well.
    const ov_slot_init_t slots[OV_NAMEDTUPLE_NUM_SLOTS] = {
        {OV_SLOT_make_new, {.make_new = namedtuple_make_new}},
        {OV_SLOT_print, {.print = namedtuple_print}},
        {OV_SLOT_unary_op, {.unary_op = ov_obj_tuple_unary_op}},
        {OV_SLOT_binary_op, {.binary_op = ov_obj_tuple_binary_op}},
        {OV_SLOT_attr, {.attr = namedtuple_attr}},
        {OV_SLOT_subscr, {.subscr = ov_obj_tuple_subscr}},
        {OV_SLOT_iter, {.iter = {.getiter = ov_obj_tuple_getiter}}},
        {OV_SLOT_parent, {.parent = &ov_type_tuple}},
    };
    for (size_t i = 0; i < OV_NAMEDTUPLE_NUM_SLOTS; ++i) {
        // The index is stored plus one, since 0 stands for an absent slot. The print row is i = 1,
        // so its slot_index is 2 and its function sits in slots[1].
        t->base.slot_index[slots[i].which] = uint8_t(i + 1);
        t->slots[i] = slots[i].fn;
    }
    t->n_fields = n_fields;
    for (size_t i = 0; i < n_fields; ++i) {
        // The names are copied into the type, so the caller may free its own array afterwards, as
        // ov_obj_new_namedtuple_type_from_args does.
        t->fields[i] = fields[i];
    }
    return t;
}

// Splits a str of names separated by whitespace (commas too, as in 'x, y')
// into qstrs; returns the count. With fields null it only counts.
static bool is_field_separator(char c) { return c == ',' || unichar_isspace(static_cast<unsigned char>(c)); }

// Runs of separators produce no empty names: 'x, y' and ',x,,y ' both give two fields, and a str
// of separators alone gives none.
static size_t split_field_names(ov_obj_t names, qstr *fields) {
    size_t len;
    const char *s = reinterpret_cast<const char *>(ov_obj_str_get_data(names, &len));
    const char *end = s + len;
    size_t n = 0;
    while (s < end) {
        if (is_field_separator(*s)) {
            ++s;
            continue;
        }
        const char *word = s;
        while (s < end && !is_field_separator(*s)) {
            ++s;
        }
        if (fields != nullptr) {
            fields[n] = qstr_from_strn(word, size_t(s - word));
        }
        ++n;
    }
    return n;
}

// Accepts the names as one str or as an array of strs, and brings both to a temporary qstr array
// before building the type.
ov_obj_t ov_obj_new_namedtuple_type_from_args(ov_obj_t name_in, ov_obj_t fields_in) {
    qstr name = ov_obj_str_get_qstr(name_in);
    size_t n_fields;
    qstr *fields;
    if (ov_obj_is_str(fields_in)) {
        // The first pass only counts and the second fills. Both use the same splitting code on the
        // same str, so the array is exactly the right size.
        n_fields = split_field_names(fields_in, nullptr);
        fields = m_new(qstr, n_fields);
        split_field_names(fields_in, fields);
    } else {
        ov_obj_t *items;
        ov_obj_get_array(fields_in, &n_fields, &items);
        fields = m_new(qstr, n_fields);
        for (size_t i = 0; i < n_fields; ++i) {
            fields[i] = ov_obj_str_get_qstr(items[i]);
        }
    }
    ov_obj_t type = ov_obj_from_ptr(ov_obj_new_namedtuple_type(name, n_fields, fields));
    m_del(qstr, fields, n_fields);
    return type;
}

// ---- attribute tuples -----------------------------------------------------------

static const uint16_t *attrtuple_fields(const ov_obj_tuple_t *self) {
    // The entry just past the last item holds the names pointer, so this works only on tuples made
    // by ov_obj_new_attrtuple; in an ordinary tuple it would read beyond the items.
    return ov_obj_to_ptr<const uint16_t>(self->items[self->len]);
}

// Prints like a named tuple but without a type name, as in (x=1, y=2).
static void attrtuple_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_tuple_t *self = ov_obj_to_ptr<const ov_obj_tuple_t>(self_in);
    const uint16_t *fields = attrtuple_fields(self);
    ov_print_str(print, "(");
    for (size_t i = 0; i < self->len; ++i) {
        if (i > 0) {
            ov_print_str(print, ", ");
        }
        ov_printf(print, "%q=", qstr(fields[i]));
        ov_obj_print_helper(print, self->items[i], PRINT_REPR);
    }
    ov_print_str(print, ")");
}

// A store or delete returns with dest[0] still set, which leaves it unanswered, whereas
// namedtuple_attr raises the error itself. A load of an unknown name leaves dest[0] null.
static void attrtuple_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    if (dest[0] != OV_OBJ_NULL) {
        return;  // read-only
    }
    const ov_obj_tuple_t *self = ov_obj_to_ptr<const ov_obj_tuple_t>(self_in);
    const uint16_t *fields = attrtuple_fields(self);
    for (size_t i = 0; i < self->len; ++i) {
        if (fields[i] == attr) {
            dest[0] = self->items[i];
            return;
        }
    }
}

// Compares with plain tuples item by item, as named tuples do.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_attrtuple, OV_QSTR_tuple, OV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
                         ov_slot_print(attrtuple_print), ov_slot_unary_op(ov_obj_tuple_unary_op), ov_slot_binary_op(ov_obj_tuple_binary_op),
                         ov_slot_attr(attrtuple_attr), ov_slot_subscr(ov_obj_tuple_subscr),
                         ov_slot_getiter(ov_obj_tuple_getiter));

// Allocates one entry more than the length it records. With n = 2 there are three entries and len
// is 2: items[0] and items[1] are the values, and items[2] is the names pointer, which code that
// goes by len does not see. The names are not copied, so the array must outlive the tuple and have
// at least n entries.
ov_obj_t ov_obj_new_attrtuple(const uint16_t *fields, size_t n, const ov_obj_t *items) {
    ov_obj_tuple_t *t = ov_obj_malloc_var(ov_obj_tuple_t, ov_obj_t, n + 1, &ov_type_attrtuple);
    t->len = n;
    for (size_t i = 0; i < n; ++i) {
        t->items[i] = items[i];
    }
    t->items[n] = ov_obj_from_ptr(fields);
    return ov_obj_from_ptr(t);
}
