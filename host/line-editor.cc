#include "line-editor.h"

#include <dlfcn.h>

#include <cstdio>

namespace kelp {

namespace {

template <typename T> bool find(void *library, const char *name, T &out)
{
    out = reinterpret_cast<T>(dlsym(library, name));
    return out != nullptr;
}

} // namespace

const LineEditor *line_editor()
{
    static LineEditor editor;
    static bool loaded = false;
    if (loaded)
        return &editor;
    void *library = dlopen("libedit.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        fprintf(stderr, "kelp: no line editing: %s\n", dlerror());
        return nullptr;
    }
    if (!find(library, "rl_callback_handler_install", editor.callback_handler_install) ||
        !find(library, "rl_callback_read_char", editor.callback_read_char) ||
        !find(library, "rl_callback_handler_remove", editor.callback_handler_remove) ||
        !find(library, "rl_replace_line", editor.replace_line) ||
        !find(library, "using_history", editor.using_history) ||
        !find(library, "stifle_history", editor.stifle_history) ||
        !find(library, "read_history", editor.read_history) ||
        !find(library, "add_history", editor.add_history) ||
        !find(library, "rl_catch_signals", editor.catch_signals) ||
        !find(library, "history_init", editor.history_init) ||
        !find(library, "history_end", editor.history_end) ||
        !find(library, "history", editor.history)) {
        fprintf(stderr, "kelp: no line editing: libedit.so.2 lacks %s\n", dlerror());
        dlclose(library);
        return nullptr;
    }
    loaded = true;
    return &editor;
}

} // namespace kelp
