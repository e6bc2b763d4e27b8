/* Compiled as C: the list header must be usable from C. Links a list of two
   records by hand (no list function: this program is not linked with the
   plug-in), walks it both ways with list_entry and exits 0 when every step
   yields the right record. */
#include "list.h"

#include <stdio.h>

struct record {
    double weight;
    int key;
    list_elem link;
};

/* The ordering callback's type must be usable from C as well. */
static bool by_key(list_elem *a, list_elem *b, void *aux)
{
    (void)aux;
    return list_entry(a, struct record, link)->key <
           list_entry(b, struct record, link)->key;
}

int main(void)
{
    struct list l;
    struct record first = {0.5, 1, {NULL, NULL}};
    struct record second = {1.5, 2, {NULL, NULL}};
    struct record *const expected[2] = {&first, &second};
    list_less_func *less = by_key;
    int failures = 0;
    int i;
    list_elem *e;

    l.head.prev = NULL;
    l.head.next = &first.link;
    first.link.prev = &l.head;
    first.link.next = &second.link;
    second.link.prev = &first.link;
    second.link.next = &l.tail;
    l.tail.prev = &second.link;
    l.tail.next = NULL;

    i = 0;
    for (e = l.head.next; e != &l.tail; e = e->next, ++i) {
        struct record *r = list_entry(e, struct record, link);
        if (i >= 2 || r != expected[i] || r->key != i + 1) {
            fprintf(stderr, "forward step %d: wrong record\n", i);
            ++failures;
        }
    }
    if (i != 2) {
        fprintf(stderr, "forward walk took %d steps\n", i);
        ++failures;
    }

    i = 2;
    for (e = l.tail.prev; e != &l.head; e = e->prev) {
        struct record *r = list_entry(e, struct record, link);
        --i;
        if (i < 0 || r != expected[i]) {
            fprintf(stderr, "backward step to %d: wrong record\n", i);
            ++failures;
        }
    }
    if (i != 0) {
        fprintf(stderr, "backward walk ended at %d\n", i);
        ++failures;
    }

    if (!less(&first.link, &second.link, NULL) || less(&second.link, &first.link, NULL)) {
        fprintf(stderr, "ordering through list_entry is wrong\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
