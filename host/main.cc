// kelp: a small shell that loads plug-ins and offers them every command.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <unistd.h>


#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "history.h"
#include "input.h"
#include "jobs.h"
#include "line-editor.h"
#include "plugins.h"
#include "redirections.h"
#include "shell.h"
#include "terminal.h"

namespace {

const char help_text[] =
    "Usage: kelp [-q] [-p PLUGIN]... [-c LINE | SCRIPT]\n"
    "A small shell that loads plug-ins and offers each command to them first.\n"
    "  -p PLUGIN  load this shared object (repeatable, in order); without -p,\n"
    "             the sandbox.so beside the kelp binary or in ../lib/kelp/ from it\n"
    "  -c LINE    run the commands of LINE, then end\n"
    "  -q         quiet: what plug-ins print on standard output as they start\n"
    "             (their banners) is dropped\n"
    "  -h, --help show this text\n"
    "  --version  show the version\n"
    "Commands come from -c, from the SCRIPT file, or from standard input; on a\n"
    "terminal with a \"kelp> \" prompt, line editing and history (~/.kelp_history).\n"
    "Words are split at blanks; '...', \"...\" and \\ quote as in sh, and expand\n"
    "as in sh: ~, $NAME, ${NAME}, $?, $$, $!, field splitting, globbing.\n"
    "NAME=value alone or before a command. `;` separates commands, a trailing\n"
    "`&` runs one in the background, `|` makes a pipeline, `&&` and `||` as in\n"
    "sh, `#` starts a comment; a trailing \\, an open quote or operator goes on\n"
    "on the next line. Redirections as in sh: <, >, >>, 2>, 2>> (a digit names\n"
    "the descriptor), N>&M, N<&M, N>&- (M a digit), <<WORD and <<-WORD, for\n"
    "programs and plug-in commands alike. No if, for, functions, subshells or\n"
    "command substitution: leave those to sh.\n"
    "Each command goes to the plug-ins in load order; if none takes it, the\n"
    "built-ins exit [STATUS], cd [DIR], cd -, wait, jobs, fg [JOB], bg [JOB],\n"
    "kill [-SIGNAL] PID|%JOB, export, unset, type and history, or else the\n"
    "program found in PATH. On a terminal kelp does job control (%N, %+ and\n"
    "%- name jobs): Ctrl-Z stops a program or pipeline in the foreground; a\n"
    "plug-in's command in the foreground runs inside kelp and cannot be\n"
    "suspended (Ctrl-C ends it). The exit status is that of the last command:\n"
    "0 after a plug-in's command, 1 after a failed redirection, 2 after a\n"
    "syntax error (which ends kelp unless it reads a terminal).\n"
    "See kelp(1) and kelp-sandbox(1).\n";

void usage_error(const char *message, const char *what)
{
    fprintf(stderr, "kelp: %s%s\nTry 'kelp --help' for more information.\n", message, what);
}

// The plug-in loaded without -p: sandbox.so beside the running binary, or,
// as installed, in KELP_PLUGIN_FROM_BIN relative to the binary's directory.
// False, with the places looked at in `error`, when neither is there.
bool default_plugin(std::string &path, std::string &error)
{
    std::error_code failure;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure) {
        error = std::string("cannot find the running binary: ") + failure.message();
        return false;
    }
    std::filesystem::path dir = self.parent_path();
    std::filesystem::path candidates[] = {
        dir / "sandbox.so",
        (dir / KELP_PLUGIN_FROM_BIN / "sandbox.so").lexically_normal(),
    };
    for (const std::filesystem::path &candidate : candidates) {
        if (access(candidate.c_str(), F_OK) == 0) {
            path = candidate.string();
            return true;
        }
    }
    error = "no plug-in to load: neither " + candidates[0].string() + " nor " +
            candidates[1].string() + " exists (name one with -p)";
    return false;
}

void run_text(kelp_shell &shell, const std::string &text)
{
    size_t start = 0;
    // The next line of the text; false after its last.
    auto next = [&](std::string &line) {
        if (start > text.size())
            return false;
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        line = text.substr(start, end - start);
        start = end + 1;
        return true;
    };
    std::string line;
    while (!shell.exit_requested && next(line))
        kelp::run_line(shell, line, next);
}

struct FreeDeleter {
    void operator()(char *p) const { free(p); }
};

// Runs the lines of `in` up to its end or `exit`. False, with the reason
// reported, when it could not be read to its end.
bool run_stream(kelp_shell &shell, FILE *in, const char *name)
{
    char *buffer = nullptr;
    size_t capacity = 0;
    std::unique_ptr<char, FreeDeleter> owner;
    bool failed = false;
    // The next line, without its newline; false at the end or on an error.
    auto next = [&](std::string &text) {
        errno = 0;
        ssize_t length = getline(&buffer, &capacity, in);
        owner.release();
        owner.reset(buffer);
        if (length < 0) {
            int const error = errno;
            if (feof(in) && !ferror(in))
                return false;
            if (error == ENOMEM)
                throw std::bad_alloc();
            fprintf(stderr, "kelp: %s: %s\n", name, strerror(error));
            failed = true;
            return false;
        }
        text.assign(buffer, static_cast<size_t>(length));
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return true;
    };
    std::string text;
    while (!shell.exit_requested && !failed && next(text))
        kelp::run_line(shell, text, next);
    return !failed;
}

// ~/.kelp_history, or empty without a home.
std::string history_path()
{
    const char *home = getenv("HOME");
    if (home == nullptr || *home == '\0')
        return "";
    return std::string(home) + "/.kelp_history";
}

const char prompt[] = "kelp> ";
// The prompt for the next line of a command that goes on (PS2 in sh).
const char continuation_prompt[] = "> ";

// Ctrl-C at the continuation prompt: the whole command is dropped.
struct CommandDropped {};

// Reads one line at the prompt; Ctrl-C throws away what has been typed and
// shows a fresh prompt. False at the end of the input. At the continuation
// prompt Ctrl-C drops the command (throws CommandDropped).
bool read_prompt_line(const kelp::LineEditor &editor, std::string &line,
                      const char *prompt = ::prompt)
{
    // A Ctrl-C that ended the last command is spent (the editor drops it);
    // the prompt starts on a line of its own, after the ^C that the
    // terminal echoed.
    if (kelp::take_interrupt())
        fputc('\n', stderr);
    // Whatever a program did to the terminal meanwhile, the prompt comes on
    // a working one.
    kelp::terminal_restore();
    for (;;) {
        switch (kelp::read_line(editor, prompt, line)) {
        case kelp::LineRead::line:
            return true;
        case kelp::LineRead::end:
            return false;
        case kelp::LineRead::interrupted:
            if (prompt == continuation_prompt)
                throw CommandDropped{};
            continue;
        }
    }
}

bool run_prompt(kelp_shell &shell)
{
    const kelp::LineEditor *editor = kelp::line_editor();
    if (editor == nullptr)
        return false;
    editor->using_history();
    editor->stifle_history(kelp::HistoryFile::kept_lines);
    kelp::HistoryFile history(*editor, history_path());
    shell.history = history.load();
    auto remember = [&](const std::string &line) {
        if (line[strspn(line.c_str(), " \t")] == '\0')
            return;
        history.add(line);
        shell.history.push_back(line);
        if (shell.history.size() > static_cast<size_t>(kelp::HistoryFile::kept_lines))
            shell.history.erase(shell.history.begin());
    };
    // The lines of a command that goes on past its first.
    auto next = [&](std::string &line) {
        if (!read_prompt_line(*editor, line, continuation_prompt))
            return false;
        remember(line);
        return true;
    };
    std::string line;
    while (!shell.exit_requested) {
        kelp::report_ended_jobs(shell);
        if (!read_prompt_line(*editor, line)) {
            // The end of the input from a terminal that hung up (the
            // restore tells) hangs up the jobs too.
            kelp::terminal_restore();
            fputc('\n', stdout);
            break;
        }
        remember(line);
        try {
            kelp::run_line(shell, line, next);
        } catch (const CommandDropped &) {
            shell.status = 130;
        }
    }
    return true;
}

// Everything after the options: loads the plug-ins and runs the commands.
int run_shell(const std::vector<std::string> &plugin_paths, const char *command_text,
              const char *script, bool quiet)
{
    kelp_shell shell;
    shell.pid = getpid();
    for (const std::string &path : plugin_paths) {
        kelp::Plugin plugin;
        std::string error;
        if (!kelp::load_plugin(path, plugin, error)) {
            fprintf(stderr, "kelp: %s\n", error.c_str());
            return 1;
        }
        shell.plugins.push_back(plugin);
    }
    {
        // -q: what the plug-ins write on standard output as they start (a
        // banner) goes nowhere.
        kelp::RedirectedDescriptors banners;
        if (quiet && !banners.apply({{kelp::Redirection::output, STDOUT_FILENO, "/dev/null", {}}}))
            return 1;
        kelp::init_plugins(shell.plugins, &shell);
        fflush(stdout);
    }

    bool const prompt = command_text == nullptr && script == nullptr && isatty(STDIN_FILENO);
    if (prompt)
        shell.interactive = kelp::terminal_init();
    if (shell.interactive)
        shell.job_control = kelp::job_control_init();
    kelp::install_signal_handlers(shell.interactive);

    if (command_text != nullptr) {
        run_text(shell, command_text);
    } else if (script != nullptr) {
        // On a descriptor of the shell's own, out of reach of redirections.
        int const fd = kelp::to_own_descriptor(open(script, O_RDONLY | O_CLOEXEC));
        FILE *in = fd < 0 ? nullptr : fdopen(fd, "r");
        if (in == nullptr) {
            fprintf(stderr, "kelp: %s: %s\n", script, strerror(errno));
            return 1;
        }
        bool const read_whole = run_stream(shell, in, script);
        fclose(in);
        if (!read_whole)
            return 1;
    } else if (prompt && run_prompt(shell)) {
        // Read at the prompt to the end.
    } else if (!kelp::run_standard_input(shell)) {
        return 1;
    }
    fflush(stdout);
    // A report that a plug-in could not write stays visible in the status
    // even when later commands succeeded.
    if (shell.status == 0 && kelp::any_command_failed() && !shell.exit_requested)
        return 1;
    return shell.status;
}

} // namespace

int main(int argc, char **argv)
{
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    std::vector<std::string> plugin_paths;
    const char *command_text = nullptr;
    bool quiet = false;

    opterr = 0;
    int c;
    // "+": stop at the first operand, so that a script's arguments stay put.
    while ((c = getopt_long(argc, argv, "+p:c:qh", long_options, nullptr)) != -1) {
        switch (c) {
        case 'p':
            plugin_paths.push_back(optarg);
            break;
        case 'c':
            command_text = optarg;
            break;
        case 'q':
            quiet = true;
            break;
        case 'h':
            fputs(help_text, stdout);
            return 0;
        case 'V':
            puts("kelp " KELP_VERSION);
            return 0;
        default:
            if (optopt == 'p' || optopt == 'c') {
                char name[] = {'-', static_cast<char>(optopt), '\0'};
                usage_error("option requires an argument: ", name);
            } else if (optopt != 0) {
                char name[] = {'-', static_cast<char>(optopt), '\0'};
                usage_error("unknown option: ", name);
            } else {
                usage_error("unknown option: ", argv[optind - 1]);
            }
            return 2;
        }
    }
    const char *script = nullptr;
    if (optind < argc)
        script = argv[optind++];
    if (optind < argc || (script != nullptr && command_text != nullptr)) {
        usage_error("too many arguments", "");
        return 2;
    }

    try {
        if (plugin_paths.empty()) {
            std::string path, error;
            if (!default_plugin(path, error)) {
                fprintf(stderr, "kelp: %s\n", error.c_str());
                return 1;
            }
            plugin_paths.push_back(path);
        }
        return run_shell(plugin_paths, command_text, script, quiet);
    } catch (const std::bad_alloc &) {
        // What has been written stays written; the rest of the input is not
        // run.
        fflush(stdout);
        fputs("kelp: out of memory\n", stderr);
        return 1;
    }
}
