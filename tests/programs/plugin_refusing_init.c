/* A kelp plug-in whose init says why it cannot work and answers false. Its
 * command, "refused-word", must then never run: the shell has unloaded it. */
#include <stdio.h>
#include <string.h>

#include "kelp-plugin.h"

static bool init(struct kelp_shell *shell)
{
    (void)shell;
    fputs("plugin_refusing_init: not today\n", stderr);
    return false;
}

static bool handle(struct kelp_command *command)
{
    if (strcmp(command->argv[0], "refused-word") != 0)
        return false;
    puts("the refused plug-in ran");
    return true;
}

struct plugin_descriptor kelp_module = {{NULL, NULL}, 1, init, NULL, NULL, handle, NULL, NULL, NULL};
