#include "line-editor.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "completion.h"
#include "keys.h"
#include "redirections.h"
#include "terminal.h"

namespace kelp {

namespace {

template <typename T> bool find(void *library, const char *name, T &out)
{
    out = reinterpret_cast<T>(dlsym(library, name));
    return out != nullptr;
}

const LineEditor *loaded_editor = nullptr;

// Written to by the SIGWINCH handler while a line is read.
int resize_pipe[2] = {-1, -1};
// Whether the line being read was thrown away by Ctrl-C.
bool interrupted = false;

void on_resize(int)
{
    int const saved_errno = errno;
    ssize_t ignored = write(resize_pipe[1], "", 1);
    (void)ignored; // a full pipe has told it already
    errno = saved_errno;
}

// The prompt being shown.
const char *shown_prompt = "";

// The columns `text` takes on the screen (its bytes when it is not text of
// the locale).
size_t columns(const char *text)
{
    std::mbstate_t state{};
    const char *rest = text;
    size_t const length = mbsrtowcs(nullptr, &rest, 0, &state);
    if (length == static_cast<size_t>(-1))
        return strlen(text);
    std::wstring wide(length, L'\0');
    rest = text;
    state = std::mbstate_t{};
    mbsrtowcs(wide.data(), &rest, length, &state);
    int const width = wcswidth(wide.c_str(), wide.size());
    return width < 0 ? wide.size() : static_cast<size_t>(width);
}

// What read_key gives for a change of the terminal's size: a key bound to
// redraw (Ctrl-^), so that the editor tells where its cursor is first.
constexpr int redraw_key = 0x1e;

// The prompt and the line shown again for the terminal's new size, from the
// row where the prompt starts now that the terminal has wrapped them at the
// new width, as terminals do: the rows from there down are cleared first.
int redraw(int, int)
{
    loaded_editor->resize_terminal(); // which also updates rl_line_buffer
    winsize size;
    const char *line = *loaded_editor->line_buffer;
    size_t const point = static_cast<size_t>(*loaded_editor->point);
    size_t rows_up = 0;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && line != nullptr &&
        point <= strlen(line))
        rows_up = (columns(shown_prompt) + columns(std::string(line, point).c_str())) /
                  size.ws_col;
    fputc('\r', stdout);
    if (rows_up > 0)
        fprintf(stdout, "\033[%zuA", rows_up);
    fputs("\033[J", stdout);
    fflush(stdout);
    loaded_editor->forced_update_display();
    return 0;
}

// libedit's source of keys (rl_getc_function): -1 ends the line being read.
int next_key(FILE *)
{
    int const key = read_key(STDIN_FILENO, interrupt_fd(), resize_pipe[0]);
    if (key == key_resized)
        return redraw_key;
    if (key == key_interrupted) {
        interrupted = true;
        drop_read_ahead();
        return -1;
    }
    return key;
}

// Run by readline once it has taken the terminal's attributes and before
// it shows the prompt: the terminal goes into the editor's mode first, so
// that keys typed as soon as the prompt shows are the editor's, not the
// terminal's (in its canonical mode it would echo them itself and keep
// Ctrl-R, Ctrl-U, Ctrl-W and Ctrl-V for its own editing).
int editor_mode_before_prompt()
{
    loaded_editor->prep_terminal(0);
    return 0;
}

bool load(LineEditor &editor)
{
    void *library = dlopen("libedit.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        fprintf(stderr, "kelp: no line editing: %s\n", dlerror());
        return false;
    }
    if (!find(library, "rl_initialize", editor.initialize) ||
        !find(library, "readline", editor.readline) ||
        !find(library, "rl_add_defun", editor.add_defun) ||
        !find(library, "using_history", editor.using_history) ||
        !find(library, "stifle_history", editor.stifle_history) ||
        !find(library, "read_history", editor.read_history) ||
        !find(library, "add_history", editor.add_history) ||
        !find(library, "rl_resize_terminal", editor.resize_terminal) ||
        !find(library, "rl_forced_update_display", editor.forced_update_display) ||
        !find(library, "rl_completion_matches", editor.completion_matches) ||
        !find(library, "rl_filename_completion_function", editor.filename_completion_function) ||
        !find(library, "rl_completion_append_character", editor.completion_append_character) ||
        !find(library, "rl_catch_signals", editor.catch_signals) ||
        !find(library, "rl_getc_function", editor.getc_function) ||
        !find(library, "rl_pre_input_hook", editor.pre_input_hook) ||
        !find(library, "rl_prep_terminal", editor.prep_terminal) ||
        !find(library, "rl_line_buffer", editor.line_buffer) ||
        !find(library, "rl_point", editor.point) ||
        !find(library, "rl_attempted_completion_over", editor.attempted_completion_over) ||
        !find(library, "rl_attempted_completion_function",
              editor.attempted_completion_function) ||
        !find(library, "history_init", editor.history_init) ||
        !find(library, "history_end", editor.history_end) ||
        !find(library, "history", editor.history)) {
        fprintf(stderr, "kelp: no line editing: libedit.so.2 lacks %s\n", dlerror());
        dlclose(library);
        return false;
    }
    if (pipe2(resize_pipe, O_CLOEXEC | O_NONBLOCK) != 0 ||
        (resize_pipe[0] = to_own_descriptor(resize_pipe[0])) < 0 ||
        (resize_pipe[1] = to_own_descriptor(resize_pipe[1])) < 0) {
        fprintf(stderr, "kelp: no line editing: cannot make a pipe: %s\n", strerror(errno));
        dlclose(library);
        return false;
    }
    // The editor reads and shows the characters of the user's locale
    // (libedit decodes and encodes them through the C library's multibyte
    // functions); only the character type: messages and numbers stay as
    // they are.
    setlocale(LC_CTYPE, "");
    // Before the editor's first use, which takes its key source then.
    *editor.getc_function = next_key;
    *editor.pre_input_hook = editor_mode_before_prompt;
    // The shell's own signal handlers stay in place while a line is read.
    *editor.catch_signals = 0;
    if (editor.initialize() != 0) {
        fputs("kelp: no line editing: libedit cannot start\n", stderr);
        dlclose(library);
        return false;
    }
    editor.add_defun("kelp-redraw", redraw, redraw_key);
    set_up_completion(editor);
    return true;
}

// SIGWINCH caught while a line is read, and ignored again after (its
// default), so that it never breaks a call elsewhere in the shell. The
// kernel sends it to the terminal's foreground group (kelp's, at the
// prompt) when the terminal's size is set.
class ResizesFollowed {
public:
    ResizesFollowed()
    {
        struct sigaction action = {};
        action.sa_handler = on_resize;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGWINCH, &action, &old_);
    }
    ~ResizesFollowed() { sigaction(SIGWINCH, &old_, nullptr); }
    ResizesFollowed(const ResizesFollowed &) = delete;
    ResizesFollowed &operator=(const ResizesFollowed &) = delete;

private:
    struct sigaction old_;
};

} // namespace

const LineEditor *line_editor()
{
    static LineEditor editor;
    if (loaded_editor == nullptr && load(editor))
        loaded_editor = &editor;
    return loaded_editor;
}

LineRead read_line(const LineEditor &editor, const char *prompt, std::string &line)
{
    ResizesFollowed resizes;
    interrupted = false;
    take_interrupt(); // a Ctrl-C that ended the last command is spent
    // The size now: it may have changed while a command ran.
    char drained[64];
    while (read(resize_pipe[0], drained, sizeof drained) > 0) {
    }
    shown_prompt = prompt;
    char *text = editor.readline(prompt);
    if (interrupted) {
        free(text);
        take_interrupt();
        fputc('\n', stdout);
        fflush(stdout);
        return LineRead::interrupted;
    }
    if (text == nullptr)
        return LineRead::end;
    line = text;
    free(text);
    return LineRead::line;
}

} // namespace kelp
