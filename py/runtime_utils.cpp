// py/runtime_utils.cpp: running source text in chosen namespaces (exec, eval,
// the REPL and the file runner all come through here). Kept apart from the
// rest of the runtime because it brings in the parser and the compiler.
#include "py/compile.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/runtime.h"

namespace {

// Saved across the run, restored on both paths by the jump callback.
struct namespaces_node_t {
    nlr_jump_callback_node_t callback;
    ov_obj_dict_t *globals;
    ov_obj_dict_t *locals;
};

void restore_namespaces(void *ctx) {
    const namespaces_node_t *node = static_cast<const namespaces_node_t *>(ctx);
    OV_STATE_THREAD(dict_globals) = node->globals;
    OV_STATE_THREAD(dict_locals) = node->locals;
}

}  // namespace

ov_obj_t ov_parse_compile_execute(ov_lexer_t *lex, ov_parse_input_kind_t input_kind, ov_obj_dict_t *globals,
                                  ov_obj_dict_t *locals) {
    namespaces_node_t node;
    node.globals = OV_STATE_THREAD(dict_globals);
    node.locals = OV_STATE_THREAD(dict_locals);
    nlr_push_jump_callback(&node.callback, restore_namespaces);
    OV_STATE_THREAD(dict_globals) = globals;
    OV_STATE_THREAD(dict_locals) = locals;

    // The parser frees the lexer, so its name is taken first.
    qstr source_name = lex->source_name;
    ov_parse_tree_t tree = ov_parse(lex, input_kind);
    ov_obj_t module_fun = ov_compile(&tree, source_name, input_kind == OV_PARSE_SINGLE_INPUT);
    ov_obj_t ret = module_fun;
    if (globals != nullptr) {
        ret = ov_call_function_0(module_fun);
    }
    nlr_pop_jump_callback(true);
    return ret;
}
