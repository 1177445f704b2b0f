// extmod/pairheap.h: an intrusive pairing heap over heap objects.
//
// A node is the first part of the object it orders (its object header comes
// first), so queuing never allocates. `child` is the first child, `child_last`
// the last; siblings are linked by `next`, and the last sibling's `next` holds
// its parent's address with the lowest bit set, so that a parent can be found
// from any child by walking right. A root and an unlinked node have a null
// `next`. The order is given by a "sorts before" function; nodes that sort
// the same come out in the order they were pushed.
#pragma once

#include "py/obj.h"

struct ov_pairheap_t {
    ov_obj_base_t base;
    ov_pairheap_t *child;
    ov_pairheap_t *child_last;
    ov_pairheap_t *next;
};
static_assert(ov_record<ov_pairheap_t> && offsetof(ov_pairheap_t, base) == 0);

// True when a must come out before b.
typedef bool (*ov_pairheap_lt_t)(const ov_pairheap_t *a, const ov_pairheap_t *b);

// Either heap may be null (the other is returned). When a sorts before b,
// b becomes a's last child and a is the result; otherwise a becomes b's
// first child and b is the result (so b wins a tie).
ov_pairheap_t *ov_pairheap_meld(ov_pairheap_lt_t lt, ov_pairheap_t *a, ov_pairheap_t *b);
// The heap made of the sibling list starting at `child` (null: empty),
// melded two at a time left to right into an accumulating heap.
ov_pairheap_t *ov_pairheap_pairing(ov_pairheap_lt_t lt, ov_pairheap_t *child);
// `heap` without `node`; node's links are cleared. A node that is neither
// the root nor linked below one is left alone.
ov_pairheap_t *ov_pairheap_delete(ov_pairheap_lt_t lt, ov_pairheap_t *heap, ov_pairheap_t *node);

inline bool ov_pairheap_is_linked(const ov_pairheap_t *node) {
    return node->child != nullptr || node->next != nullptr;
}
// `node` must be unlinked. Melded as the first operand, so that among equal
// nodes the one already in the heap stays ahead.
inline ov_pairheap_t *ov_pairheap_push(ov_pairheap_lt_t lt, ov_pairheap_t *heap, ov_pairheap_t *node) {
    return ov_pairheap_meld(lt, node, heap);
}
// `heap` without its root (heap must not be null); the root's links are cleared.
inline ov_pairheap_t *ov_pairheap_pop(ov_pairheap_lt_t lt, ov_pairheap_t *heap) {
    ov_pairheap_t *child = heap->child;
    heap->child = nullptr;
    heap->child_last = nullptr;
    return ov_pairheap_pairing(lt, child);
}
