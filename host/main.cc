// kelp: a small shell that loads plug-ins and offers them every command.
#include <getopt.h>
#include <unistd.h>

#include <editline/readline.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugins.h"
#include "shell.h"
#include "terminal.h"

namespace {

const char help_text[] =
    "Usage: kelp [-p PLUGIN]... [-c LINE | SCRIPT]\n"
    "A small shell that loads plug-ins and offers each command to them first.\n"
    "  -p PLUGIN  load this shared object (repeatable, in order); without -p,\n"
    "             the sandbox.so beside the kelp binary\n"
    "  -c LINE    run the commands of LINE, then end\n"
    "  -h, --help show this text\n"
    "Commands come from -c, from the SCRIPT file, or from standard input; on a\n"
    "terminal with a \"kelp> \" prompt, line editing and history.\n"
    "Words are split at blanks; '...', \"...\" and \\ quote as in sh. `;` separates\n"
    "commands, a trailing `&` runs a program in the background, `#` starts a\n"
    "comment. No expansions, pipes or redirections.\n"
    "Each command goes to the plug-ins in load order; if none takes it, the\n"
    "built-ins exit [STATUS], cd [DIR] and wait (for background jobs), or else\n"
    "the program found in PATH. The exit status is that of the last program,\n"
    "wait or exit.\n";

void usage_error(const char *message, const char *what)
{
    fprintf(stderr, "kelp: %s%s\nTry 'kelp --help' for more information.\n", message, what);
}

// The sandbox.so in the directory of the running binary.
std::string default_plugin()
{
    std::vector<char> buffer(4096);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0)
        return "sandbox.so";
    std::string self(buffer.data(), static_cast<size_t>(n));
    size_t slash = self.rfind('/');
    return slash == std::string::npos ? "sandbox.so" : self.substr(0, slash + 1) + "sandbox.so";
}

void run_text(kelp_shell &shell, const std::string &text)
{
    size_t start = 0;
    while (start <= text.size() && !shell.exit_requested) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        kelp::run_line(shell, text.substr(start, end - start));
        start = end + 1;
    }
}

void run_stream(kelp_shell &shell, FILE *in)
{
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while (!shell.exit_requested && (length = getline(&line, &capacity, in)) >= 0) {
        std::string text(line, static_cast<size_t>(length));
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        kelp::run_line(shell, text);
    }
    free(line);
}

void run_prompt(kelp_shell &shell)
{
    // The shell's own SIGINT handler stays in place while a line is read.
    rl_catch_signals = 0;
    using_history();
    while (!shell.exit_requested) {
        char *line = readline("kelp> ");
        if (line == nullptr) {
            fputc('\n', stdout);
            break;
        }
        if (line[strspn(line, " \t")] != '\0')
            add_history(line);
        std::string text(line);
        free(line);
        kelp::run_line(shell, text);
    }
}

} // namespace

int main(int argc, char **argv)
{
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    std::vector<std::string> plugin_paths;
    const char *command_text = nullptr;

    opterr = 0;
    int c;
    // "+": stop at the first operand, so that a script's arguments stay put.
    while ((c = getopt_long(argc, argv, "+p:c:h", long_options, nullptr)) != -1) {
        switch (c) {
        case 'p':
            plugin_paths.push_back(optarg);
            break;
        case 'c':
            command_text = optarg;
            break;
        case 'h':
            fputs(help_text, stdout);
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
    if (plugin_paths.empty())
        plugin_paths.push_back(default_plugin());

    kelp_shell shell;
    for (const std::string &path : plugin_paths) {
        kelp::Plugin plugin;
        std::string error;
        if (!kelp::load_plugin(path, plugin, error)) {
            fprintf(stderr, "kelp: %s\n", error.c_str());
            return 1;
        }
        shell.plugins.push_back(plugin);
    }
    for (const kelp::Plugin &plugin : shell.plugins) {
        if (plugin.module->init != nullptr && !plugin.module->init(&shell))
            fprintf(stderr, "kelp: plug-in %s: initialisation failed\n", plugin.path.c_str());
    }
    fflush(stdout);

    kelp::install_interrupt_handler(shell.plugins);

    if (command_text != nullptr) {
        run_text(shell, command_text);
    } else if (script != nullptr) {
        FILE *in = fopen(script, "re");
        if (in == nullptr) {
            fprintf(stderr, "kelp: %s: %s\n", script, strerror(errno));
            return 1;
        }
        run_stream(shell, in);
        fclose(in);
    } else if (isatty(STDIN_FILENO)) {
        shell.interactive = kelp::terminal_init(shell.plugins);
        run_prompt(shell);
    } else {
        // Read byte by byte, so that a program run by the shell finds the
        // rest of the input where the shell stopped.
        setvbuf(stdin, nullptr, _IONBF, 0);
        run_stream(shell, stdin);
    }
    fflush(stdout);
    return shell.status;
}
