/* Compiled as C: the plug-in's public headers must be usable from C, with
 * the records laid out as the host and the framework expect. Exits 0 when
 * they are. */
#include "kelp-sys-utils.h"
#include "list.h"
#include "command/blacklist.h"
#include "kelp-plugin.h"
#include "command/sandbox-module.h"

#include <stddef.h>
#include <stdio.h>

/* The exported functions have C types. */
_Static_assert(__builtin_types_compatible_p(__typeof__(&usage), void (*)(const char *)), "usage");
_Static_assert(__builtin_types_compatible_p(__typeof__(&kelp_sys_error),
                                            void (*)(const char *, ...)),
               "kelp_sys_error");
_Static_assert(__builtin_types_compatible_p(__typeof__(&kelp_signal_is_blocked), bool (*)(int)),
               "kelp_signal_is_blocked");
_Static_assert(__builtin_types_compatible_p(__typeof__(&list_push_back),
                                            void (*)(struct list *, struct list_elem *)),
               "list_push_back");

int main(void)
{
    int failures = 0;
#define CHECK(condition)                                                     \
    do {                                                                     \
        if (!(condition)) {                                                  \
            fprintf(stderr, "failed: %s\n", #condition);                     \
            ++failures;                                                      \
        }                                                                    \
    } while (0)
    CHECK(sizeof(struct plugin_descriptor) == 80);
    CHECK(offsetof(struct plugin_descriptor, host_value) == 16);
    CHECK(offsetof(struct plugin_descriptor, init) == 24);
    CHECK(offsetof(struct plugin_descriptor, handle_command) == 48);
    CHECK(offsetof(struct kelp_command, argv) == 0);
    CHECK(offsetof(struct blacklist_entry, syscall_nr) == 0);
    CHECK(sizeof(((struct blacklist_entry *)0)->syscall_nr) == 4);
    CHECK(offsetof(struct blacklist_entry, elem) == 8);
    return failures == 0 ? 0 : 1;
}
