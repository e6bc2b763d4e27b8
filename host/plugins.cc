#include "plugins.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "private-code.h"

namespace {

// Set by kelp_command_failed while a plug-in handles a command (on any of
// its threads: the call into the plug-in returns after them).
std::atomic<bool> command_failed{false};

// Set with it, and never cleared: in memory that every child of the shell
// shares (a part of a pipeline, a background command runs a plug-in's
// command in a child), mapped before the first command.
std::atomic<bool> *some_command_failed = nullptr;

} // namespace

namespace kelp {

bool load_plugin(const std::string &path, Plugin &plugin, std::string &error)
{
    // dlopen searches the library path for a bare name; a plug-in named on
    // the command line is a file, so give it a path.
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    LoadedObjects const before;
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        error = "cannot load plug-in " + path + ": " + (why ? why : "unknown error");
        return false;
    }
    // The plug-in's file (and those of the libraries it brought) may be
    // written by the programs it runs; the code the shell runs must stay
    // the code that was loaded.
    if (!before.copy_newer_ones()) {
        error = "cannot load plug-in " + path + ": cannot copy its code: " + strerror(errno);
        dlclose(handle);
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
    void *const page = mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED)
        some_command_failed = new (page) std::atomic<bool>(false);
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
        command_failed.store(false, std::memory_order_relaxed);
        if (plugin.module->handle_command(command))
            return true;
    }
    return false;
}

bool take_command_failure()
{
    return command_failed.exchange(false, std::memory_order_relaxed);
}

bool any_command_failed()
{
    return some_command_failed != nullptr && some_command_failed->load(std::memory_order_relaxed);
}

} // namespace kelp

extern "C" void kelp_command_failed(void)
{
    command_failed.store(true, std::memory_order_relaxed);
    if (some_command_failed != nullptr)
        some_command_failed->store(true, std::memory_order_relaxed);
}
