// Line editing and history at the interactive prompt, from libedit, which is
// loaded only when the shell shows a prompt: a shell that runs a script or
// -c does not pay for loading it.
#ifndef KELP_HOST_LINE_EDITOR_H
#define KELP_HOST_LINE_EDITOR_H

#include <histedit.h>

#include <cstdio>
#include <string>

namespace kelp {

// libedit's readline-compatible interface, as much of it as the prompt uses.
struct LineEditor {
    int (*initialize)();
    char *(*readline)(const char *prompt);
    int (*add_defun)(const char *name, int (*function)(int count, int key), int key);
    void (*using_history)();
    void (*stifle_history)(int max);
    int (*read_history)(const char *path);
    int (*add_history)(const char *line);
    void (*resize_terminal)();
    int (*forced_update_display)();
    char **(*completion_matches)(const char *text, char *(*generator)(const char *, int));
    char *(*filename_completion_function)(const char *text, int state);
    int *catch_signals;            // rl_catch_signals
    int (**getc_function)(FILE *); // rl_getc_function
    int (**pre_input_hook)();       // rl_pre_input_hook
    void (*prep_terminal)(int meta);
    char **line_buffer;            // rl_line_buffer
    int *point;                    // rl_point
    int *attempted_completion_over;
    int *completion_append_character;
    char **(**attempted_completion_function)(const char *text, int start, int end);
    // The editor's own history lists, apart from the prompt's: for reading
    // and writing history files.
    History *(*history_init)();
    void (*history_end)(History *);
    int (*history)(History *, HistEvent *, int, ...);
};

// The editor's functions, loaded and set up at the first call: it takes the
// characters of the user's locale (LC_CTYPE from the environment, and no
// other part of the locale), its keys come from keys.h, and Tab completes
// as completion.h says. Null, with the reason on standard error, when
// libedit cannot be loaded.
const LineEditor *line_editor();

enum class LineRead {
    line,        // a line was typed (Enter)
    end,         // the end of the input: Ctrl-D on an empty line
    interrupted, // Ctrl-C threw the line away; the cursor is on a new line
};

// Reads one line at `prompt`. While it does, the editor follows the
// terminal's size (SIGWINCH).
LineRead read_line(const LineEditor &editor, const char *prompt, std::string &line);

} // namespace kelp

#endif
