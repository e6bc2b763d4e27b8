// Loading plug-ins and offering them commands.
#ifndef KELP_HOST_PLUGINS_H
#define KELP_HOST_PLUGINS_H

#include <string>
#include <vector>

#include "kelp-plugin.h"

namespace kelp {

struct Plugin {
    std::string path;
    void *handle = nullptr;
    plugin_descriptor *module = nullptr;
};

// Opens the shared object at `path` and finds its `kelp_module`. On failure
// returns false with a message naming the path in `error`.
bool load_plugin(const std::string &path, Plugin &plugin, std::string &error);

// Calls each plug-in's init in order. One whose init answers false is
// reported, unloaded and taken out of `plugins`; the others stay.
void init_plugins(std::vector<Plugin> &plugins, kelp_shell *shell);

// Offers the command to each plug-in in order; true once one has taken it.
bool offer_command(const std::vector<Plugin> &plugins, kelp_command *command);

// Whether the plug-in that took the last command said, through
// kelp_command_failed, that it failed; asked once, after offer_command.
bool take_command_failure();

// Whether any plug-in's command failed so far, in the shell or in any of
// its children.
bool any_command_failed();

} // namespace kelp

#endif
