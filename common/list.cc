#include "list.h"

#include <cassert>

// Calls from one list function to another go through the exported names, so
// that each failed precondition is reported by the function that checks it
// (an empty pop by list_front, a null list in list_empty by list_begin).

namespace {

// Positions are judged from an element's own two links.
bool is_head(const list_elem *elem)
{
    return elem != nullptr && elem->prev == nullptr && elem->next != nullptr;
}

bool is_interior(const list_elem *elem)
{
    return elem != nullptr && elem->prev != nullptr && elem->next != nullptr;
}

bool is_tail(const list_elem *elem)
{
    return elem != nullptr && elem->prev != nullptr && elem->next == nullptr;
}

void swap(list_elem **a, list_elem **b)
{
    list_elem *const t = *a;
    *a = *b;
    *b = t;
}

// Whether no element of [first, last) is less than its predecessor.
bool is_sorted(list_elem *first, list_elem *last, list_less_func *less, void *aux)
{
    if (first == last)
        return true;
    list_elem *pred = first;
    for (list_elem *e = list_next(first); e != last; pred = e, e = list_next(e))
        if (less(e, pred, aux))
            return false;
    return true;
}

// The end of the run that starts at a: the first element after a that is
// less than its predecessor, or b.
list_elem *find_end_of_run(list_elem *a, list_elem *b, list_less_func *less, void *aux)
{
    assert(a != nullptr);
    assert(b != nullptr);
    assert(less != nullptr);
    assert(a != b);
    for (;;) {
        list_elem *const pred = a;
        a = list_next(a);
        if (a == b || less(a, pred, aux))
            return a;
    }
}

// Merge the sorted runs [a0, a1b0) and [a1b0, b1) in place. Elements of the
// second run are moved, one at a time, in front of the first run's current
// element; on a tie the first run's element stays in front.
void inplace_merge(list_elem *a0, list_elem *a1b0, list_elem *b1,
                   list_less_func *less, void *aux)
{
    assert(a0 != nullptr);
    assert(a1b0 != nullptr);
    assert(b1 != nullptr);
    assert(less != nullptr);
    assert(is_sorted(a0, a1b0, less, aux));
    assert(is_sorted(a1b0, b1, less, aux));

    while (a0 != a1b0 && a1b0 != b1) {
        if (less(a1b0, a0, aux)) {
            a1b0 = list_next(a1b0);
            list_splice(a0, list_prev(a1b0), a1b0);
        } else {
            a0 = list_next(a0);
        }
    }
}

} // namespace

extern "C" {

void list_init(list *list)
{
    assert(list != nullptr);
    list->head.prev = nullptr;
    list->head.next = &list->tail;
    list->tail.prev = &list->head;
    list->tail.next = nullptr;
}

list_elem *list_begin(list *list)
{
    assert(list != nullptr);
    return list->head.next;
}

list_elem *list_next(list_elem *elem)
{
    assert(is_head(elem) || is_interior(elem));
    return elem->next;
}

list_elem *list_end(list *list)
{
    assert(list != nullptr);
    return &list->tail;
}

list_elem *list_rbegin(list *list)
{
    assert(list != nullptr);
    return list->tail.prev;
}

list_elem *list_prev(list_elem *elem)
{
    assert(is_interior(elem) || is_tail(elem));
    return elem->prev;
}

list_elem *list_rend(list *list)
{
    assert(list != nullptr);
    return &list->head;
}

list_elem *list_head(list *list)
{
    assert(list != nullptr);
    return &list->head;
}

list_elem *list_tail(list *list)
{
    assert(list != nullptr);
    return &list->tail;
}

void list_insert(list_elem *before, list_elem *elem)
{
    assert(is_interior(before) || is_tail(before));
    assert(elem != nullptr);
    elem->prev = before->prev;
    elem->next = before;
    before->prev->next = elem;
    before->prev = elem;
}

void list_splice(list_elem *before, list_elem *first, list_elem *last)
{
    assert(is_interior(before) || is_tail(before));
    if (first == last)
        return;
    last = list_prev(last);
    assert(is_interior(first));
    assert(is_interior(last));

    // Take [first, last] out of its list...
    first->prev->next = last->next;
    last->next->prev = first->prev;

    // ...and put it in front of before.
    first->prev = before->prev;
    last->next = before;
    before->prev->next = first;
    before->prev = last;
}

void list_push_front(list *list, list_elem *elem)
{
    list_insert(list_begin(list), elem);
}

void list_push_back(list *list, list_elem *elem)
{
    list_insert(list_end(list), elem);
}

list_elem *list_remove(list_elem *elem)
{
    assert(is_interior(elem));
    elem->prev->next = elem->next;
    elem->next->prev = elem->prev;
    return elem->next;
}

list_elem *list_pop_front(list *list)
{
    list_elem *const front = list_front(list);
    list_remove(front);
    return front;
}

list_elem *list_pop_back(list *list)
{
    list_elem *const back = list_back(list);
    list_remove(back);
    return back;
}

list_elem *list_front(list *list)
{
    assert(!list_empty(list));
    return list->head.next;
}

list_elem *list_back(list *list)
{
    assert(!list_empty(list));
    return list->tail.prev;
}

size_t list_size(list *list)
{
    size_t count = 0;
    for (list_elem *e = list_begin(list); e != list_end(list); e = list_next(e))
        ++count;
    return count;
}

bool list_empty(list *list)
{
    return list_begin(list) == list_end(list);
}

void list_reverse(list *list)
{
    if (list_empty(list))
        return;
    // Each element's links trade places; its former successor is then in
    // prev. The walk reads the links directly: mid-way they are half turned.
    for (list_elem *e = list_begin(list); e != list_end(list); e = e->prev)
        swap(&e->prev, &e->next);
    swap(&list->head.next, &list->tail.prev);
    // The new first element still points back at the tail and the new last
    // forward at the head.
    swap(&list->head.next->prev, &list->tail.prev->next);
}

void list_sort(list *list, list_less_func *less, void *aux)
{
    assert(list != nullptr);
    assert(less != nullptr);

    // Each pass merges neighbouring maximal runs in pairs, left to right,
    // until a pass finds at most one run.
    size_t output_runs;
    do {
        output_runs = 0;
        list_elem *a0 = list_begin(list);
        while (a0 != list_end(list)) {
            ++output_runs;
            list_elem *const a1b0 = find_end_of_run(a0, list_end(list), less, aux);
            if (a1b0 == list_end(list))
                break;
            list_elem *const b1 = find_end_of_run(a1b0, list_end(list), less, aux);
            inplace_merge(a0, a1b0, b1, less, aux);
            a0 = b1;
        }
    } while (output_runs > 1);

    assert(is_sorted(list_begin(list), list_end(list), less, aux));
}

void list_insert_ordered(list *list, list_elem *elem, list_less_func *less, void *aux)
{
    assert(list != nullptr);
    assert(elem != nullptr);
    assert(less != nullptr);
    list_elem *e = list_begin(list);
    while (e != list_end(list) && !less(elem, e, aux))
        e = list_next(e);
    list_insert(e, elem);
}

void list_unique(list *list, struct list *duplicates, list_less_func *less, void *aux)
{
    assert(list != nullptr);
    assert(less != nullptr);
    if (list_empty(list))
        return;
    list_elem *kept = list_begin(list);
    for (;;) {
        list_elem *const next = list_next(kept);
        if (next == list_end(list))
            return;
        if (!less(kept, next, aux) && !less(next, kept, aux)) {
            list_remove(next);
            if (duplicates != nullptr)
                list_push_back(duplicates, next);
        } else {
            kept = next;
        }
    }
}

list_elem *list_max(list *list, list_less_func *less, void *aux)
{
    list_elem *best = list_begin(list);
    if (best == list_end(list))
        return best;
    for (list_elem *e = list_next(best); e != list_end(list); e = list_next(e))
        if (less(best, e, aux))
            best = e;
    return best;
}

list_elem *list_min(list *list, list_less_func *less, void *aux)
{
    list_elem *best = list_begin(list);
    if (best == list_end(list))
        return best;
    for (list_elem *e = list_next(best); e != list_end(list); e = list_next(e))
        if (less(e, best, aux))
            best = e;
    return best;
}

} // extern "C"
