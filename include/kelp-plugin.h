/* The records exchanged between the kelp shell and a plug-in. */
#ifndef KELP_PLUGIN_H
#define KELP_PLUGIN_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The shell's record for itself; plug-ins read nothing from it. */
struct kelp_shell;

/* One command. Only the first field is read by plug-ins: the words of the
   command, a null-terminated vector whose first word is the command word. */
struct kelp_command {
    char **argv;
};

typedef bool (*kelp_init_fn)(struct kelp_shell *shell);
typedef bool (*kelp_handle_command_fn)(struct kelp_command *command);

/* A service of the host, for hosts that have it (kelp exports it): called
   while the plug-in handles a command (from any of its threads), it says
   that the command could not do all it owed the user, such as a report that
   its standard error could not take. kelp then gives the command the status
   1 instead of 0, and ends with 1 instead of 0 (unless ended by `exit`). A
   plug-in that must load into hosts without it looks it up at run time
   (dlsym(RTLD_DEFAULT, "kelp_command_failed")) instead of linking to it. */
void kelp_command_failed(void);

/* The descriptor a plug-in exports as `kelp_module`: 80 bytes, 8-aligned. */
struct plugin_descriptor {
    void *host_link[2];           /* bytes 0-15: the host's own list link */
    int64_t host_value;           /* bytes 16-23 */
    kelp_init_fn init;            /* bytes 24-31 */
    void *reserved_32;            /* bytes 32-39 */
    void *reserved_40;            /* bytes 40-47 */
    kelp_handle_command_fn handle_command; /* bytes 48-55 */
    void *reserved_56;            /* bytes 56-63 */
    void *reserved_64;            /* bytes 64-71 */
    void *reserved_72;            /* bytes 72-79 */
};

#ifdef __cplusplus
static_assert(sizeof(struct plugin_descriptor) == 80, "descriptor is 80 bytes");
static_assert(alignof(struct plugin_descriptor) == 8, "descriptor is 8-aligned");
#else
_Static_assert(sizeof(struct plugin_descriptor) == 80, "descriptor is 80 bytes");
_Static_assert(_Alignof(struct plugin_descriptor) == 8, "descriptor is 8-aligned");
#endif

#ifdef __cplusplus
}
#endif

#endif
