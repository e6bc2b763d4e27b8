/* The sandbox plug-in's exported entry points. */
#ifndef SANDBOX_MODULE_H
#define SANDBOX_MODULE_H

#include "kelp-plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The descriptor through which the shell finds the plug-in. */
extern struct plugin_descriptor kelp_module;

/* Write the usage text of the sandbox command to standard error. */
void usage(const char *command_word);

#ifdef __cplusplus
}
#endif

#endif
