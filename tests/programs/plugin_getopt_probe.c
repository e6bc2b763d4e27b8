/* A kelp plug-in that takes the command "getopt-state" and prints the C
 * library's getopt variables (optind, opterr, optopt) as the shell has them
 * at that moment, to see whether another plug-in's command left them
 * changed. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "kelp-plugin.h"

static bool handle(struct kelp_command *command)
{
    if (strcmp(command->argv[0], "getopt-state") != 0)
        return false;
    printf("optind=%d opterr=%d optopt=%d\n", optind, opterr, optopt);
    fflush(stdout);
    return true;
}

struct plugin_descriptor kelp_module = {{NULL, NULL}, 1, NULL, NULL, NULL, handle, NULL, NULL, NULL};
