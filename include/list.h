/* Intrusive doubly linked list with head and tail sentinels.

   A record joins a list by embedding a list_elem; the list only rewires
   links and never allocates. Every element of a list has two neighbours
   (the sentinels stand at the ends), so insertion and removal need no test
   for the ends and every walk stops at a sentinel:

       for (list_elem *e = list_begin(&l); e != list_end(&l); e = list_next(e)) {
           struct record *r = list_entry(e, struct record, link);
           ...
       }

   A list refers to its own sentinels, so it is never copied or moved once
   list_init has run. Programming errors (null list, stepping off a sentinel,
   an empty list where an element is needed) end the process through assert. */
#ifndef KELP_LIST_H
#define KELP_LIST_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct list_elem {
    struct list_elem *prev; /* null in a head sentinel */
    struct list_elem *next; /* null in a tail sentinel */
} list_elem;

typedef struct list {
    struct list_elem head; /* head.next: first element, or &tail */
    struct list_elem tail; /* tail.prev: last element, or &head */
} list;

/* The record of type `type` whose member `member` is the element `elem`. */
#define list_entry(elem, type, member) \
    ((type *)((char *)(elem) - offsetof(type, member)))

/* Ordering for the ordered operations: true when a belongs strictly before b.
   aux is the caller's pointer, handed through unchanged. */
typedef bool list_less_func(struct list_elem *a, struct list_elem *b, void *aux);

/* Make the list empty; elements linked into it before are not touched. */
void list_init(struct list *list);

/* Forward walk: list_begin .. list_end (the tail sentinel, exclusive). */
struct list_elem *list_begin(struct list *list);
struct list_elem *list_next(struct list_elem *elem);
struct list_elem *list_end(struct list *list);

/* Backward walk: list_rbegin .. list_rend (the head sentinel, exclusive). */
struct list_elem *list_rbegin(struct list *list);
struct list_elem *list_prev(struct list_elem *elem);
struct list_elem *list_rend(struct list *list);

/* The sentinels themselves, for walks that start on one. */
struct list_elem *list_head(struct list *list);
struct list_elem *list_tail(struct list *list);

/* Link elem (in no list) just in front of before (interior or tail). */
void list_insert(struct list_elem *before, struct list_elem *elem);
/* Move [first, last) of one list in front of before, which lies outside it. */
void list_splice(struct list_elem *before, struct list_elem *first,
                 struct list_elem *last);
void list_push_front(struct list *list, struct list_elem *elem);
void list_push_back(struct list *list, struct list_elem *elem);
/* Unlink an interior element; its own links are left as they were. Returns
   the element that followed it. */
struct list_elem *list_remove(struct list_elem *elem);
struct list_elem *list_pop_front(struct list *list);
struct list_elem *list_pop_back(struct list *list);

/* First / last element of a non-empty list. */
struct list_elem *list_front(struct list *list);
struct list_elem *list_back(struct list *list);

/* Number of elements, by walking the list. */
size_t list_size(struct list *list);
bool list_empty(struct list *list);
void list_reverse(struct list *list);

/* Stable in-place natural merge sort. */
void list_sort(struct list *list, list_less_func *less, void *aux);
/* Insert elem behind every element not greater than it, in front of the
   first greater one. */
void list_insert_ordered(struct list *list, struct list_elem *elem,
                         list_less_func *less, void *aux);
/* Remove every element equal to the one kept before it; removed elements go
   to the back of duplicates when that is not null. */
void list_unique(struct list *list, struct list *duplicates,
                 list_less_func *less, void *aux);
/* The first greatest / first smallest element, list_end for an empty list. */
struct list_elem *list_max(struct list *list, list_less_func *less, void *aux);
struct list_elem *list_min(struct list *list, list_less_func *less, void *aux);

#ifdef __cplusplus
}
#endif

#endif
