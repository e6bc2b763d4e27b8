#include "plugins.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>

namespace kelp {

bool load_plugin(const std::string &path, Plugin &plugin, std::string &error)
{
    // dlopen searches the library path for a bare name; a plug-in named on
    // the command line is a file, so give it a path.
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        error = "cannot load plug-in " + path + ": " + (why ? why : "unknown error");
        return false;
    }
    dlerror();
    void *module = dlsym(handle, "kelp_module");
    if (module == nullptr) {
        error = "plug-in " + path + " has no kelp_module";
        dlclose(handle);
        return false;
    }
    plugin.path = path;
    plugin.handle = handle;
    plugin.module = static_cast<plugin_descriptor *>(module);
    return true;
}

void init_plugins(std::vector<Plugin> &plugins, kelp_shell *shell)
{
    for (auto it = plugins.begin(); it != plugins.end();) {
        // Every call into a plug-in starts with errno 0: what the shell's
        // own calls left there is none of the plug-in's business, and its
        // reports of "the system's text" read the same wherever it is called.
        errno = 0;
        if (it->module->init == nullptr || it->module->init(shell)) {
            ++it;
            continue;
        }
        fflush(stdout);
        fprintf(stderr, "kelp: plug-in %s: initialisation failed; not used\n", it->path.c_str());
        dlclose(it->handle);
        it = plugins.erase(it);
    }
}

bool offer_command(const std::vector<Plugin> &plugins, kelp_command *command)
{
    for (const Plugin &plugin : plugins) {
        if (plugin.module->handle_command == nullptr)
            continue;
        // Whatever is buffered now must not be written again by a child the
        // plug-in forks.
        fflush(stdout);
        errno = 0; // as for init
        if (plugin.module->handle_command(command))
            return true;
    }
    return false;
}

} // namespace kelp
