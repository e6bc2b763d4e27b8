// Line editing and history at the interactive prompt, from libedit, which is
// loaded only when the shell shows a prompt: a shell that runs a script or
// -c does not pay for loading it.
#ifndef KELP_HOST_LINE_EDITOR_H
#define KELP_HOST_LINE_EDITOR_H

#include <histedit.h>

namespace kelp {

struct LineEditor {
    void (*callback_handler_install)(const char *prompt, void (*handler)(char *));
    void (*callback_read_char)();
    void (*callback_handler_remove)();
    void (*replace_line)(const char *text, int clear_undo);
    void (*using_history)();
    void (*stifle_history)(int max);
    int (*read_history)(const char *path);
    int (*add_history)(const char *line);
    int *catch_signals; // rl_catch_signals
    // The editor's own history lists, apart from the prompt's: for reading
    // and writing history files.
    History *(*history_init)();
    void (*history_end)(History *);
    int (*history)(History *, HistEvent *, int, ...);
};

// The editor's functions, loaded at the first call; null (with the reason on
// standard error) when libedit cannot be loaded.
const LineEditor *line_editor();

} // namespace kelp

#endif
