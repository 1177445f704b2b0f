// The pairing heap behind _asyncio.TaskQueue. See extmod/pairheap.h.
#include "extmod/pairheap.h"

namespace {

// The last sibling's `next` carries the parent, tagged in bit 0.
ov_pairheap_t *tag_parent(ov_pairheap_t *parent) {
    // Relies on nodes being aligned to at least two bytes, which leaves bit 0 of a real address
    // clear.
    return reinterpret_cast<ov_pairheap_t *>(reinterpret_cast<uintptr_t>(parent) | 1);
}
bool is_parent_tag(const ov_pairheap_t *next) { return (reinterpret_cast<uintptr_t>(next) & 1) != 0; }
ov_pairheap_t *untag_parent(ov_pairheap_t *next) {
    return reinterpret_cast<ov_pairheap_t *>(reinterpret_cast<uintptr_t>(next) & ~uintptr_t(1));
}

}  // namespace

// Joins two roots; the one that loses becomes a child. On a tie lt(a, b) is false, so b ends up on
// top.
ov_pairheap_t *ov_pairheap_meld(ov_pairheap_lt_t lt, ov_pairheap_t *a, ov_pairheap_t *b) {
    if (a == nullptr) {
        return b;
    }
    if (b == nullptr) {
        return a;
    }
    if (lt(a, b)) {
        if (a->child == nullptr) {
            a->child = b;
        } else {
            // Overwrites the old last child's parent tag; b gets the tag instead, so the list
            // keeps exactly one, at its end.
            a->child_last->next = b;
        }
        a->child_last = b;
        b->next = tag_parent(a);
        return a;
    }
    if (b->child == nullptr) {
        b->child_last = a;
        a->next = tag_parent(b);
    } else {
        // Here a goes in front, so child_last and its tag stay as they are.
        a->next = b->child;
    }
    b->child = a;
    return b;
}

// Melds siblings two by two and each pair into the result: five children give (1,2), then (3,4),
// then 5 alone.
ov_pairheap_t *ov_pairheap_pairing(ov_pairheap_lt_t lt, ov_pairheap_t *child) {
    ov_pairheap_t *heap = nullptr;
    while (child != nullptr) {
        ov_pairheap_t *a = child;
        ov_pairheap_t *b = a->next;
        a->next = nullptr;
        if (b == nullptr || is_parent_tag(b)) {
            heap = ov_pairheap_meld(lt, heap, a);
            break;
        }
        // Read before the melds, which overwrite next.
        child = b->next;
        if (is_parent_tag(child)) {
            child = nullptr;
        }
        b->next = nullptr;
        heap = ov_pairheap_meld(lt, heap, ov_pairheap_meld(lt, a, b));
    }
    if (heap != nullptr) {
        heap->next = nullptr;
    }
    return heap;
}

ov_pairheap_t *ov_pairheap_delete(ov_pairheap_lt_t lt, ov_pairheap_t *heap, ov_pairheap_t *node) {
    if (node == heap) {
        return ov_pairheap_pop(lt, heap);
    }
    if (node->next == nullptr) {
        return heap;  // not below any root: nothing to unlink
    }

    ov_pairheap_t *after = node->next;
    ov_pairheap_t *last = node;
    // Only the last sibling knows the parent, so the walk goes right first, then from the first
    // child to find the predecessor.
    while (!is_parent_tag(last->next)) {
        last = last->next;
    }
    ov_pairheap_t *parent = untag_parent(last->next);
    ov_pairheap_t *prev = nullptr;
    for (ov_pairheap_t *c = parent->child; c != node; c = c->next) {
        prev = c;
    }

    // The node's own children, paired, take its place in the sibling list.
    ov_pairheap_t *sub = ov_pairheap_pop(lt, node);
    ov_pairheap_t *replacement;
    if (sub != nullptr) {
        // If node was last, after is the parent tag itself, and sub inherits it.
        sub->next = after;
        replacement = sub;
    } else {
        // A child pointer must not hold a tagged value, so an emptied list becomes null.
        replacement = is_parent_tag(after) ? nullptr : after;
    }
    if (prev == nullptr) {
        parent->child = replacement;
    } else {
        prev->next = sub != nullptr ? sub : after;
    }
    if (parent->child_last == node) {
        parent->child_last = sub != nullptr ? sub : prev;
    }
    // Marks the node as detached for the check above.
    node->next = nullptr;
    return heap;
}
