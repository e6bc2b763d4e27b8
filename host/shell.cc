#include "shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "builtins.h"
#include "expansions.h"
#include "input.h"
#include "jobs.h"
#include "redirections.h"
#include "terminal.h"

namespace kelp {

namespace {

// The command's words as the plug-ins get them: separate heap strings in a
// null-terminated vector, which a plug-in may reorder and change in place.
class CommandWords {
public:
    explicit CommandWords(const std::vector<std::string> &words)
    {
        argv_.reserve(words.size() + 1);
        for (const std::string &word : words) {
            char *copy = strdup(word.c_str());
            if (copy == nullptr)
                throw std::bad_alloc();
            argv_.push_back(copy);
        }
        argv_.push_back(nullptr);
    }
    ~CommandWords()
    {
        for (char *word : argv_)
            free(word);
    }
    CommandWords(const CommandWords &) = delete;
    CommandWords &operator=(const CommandWords &) = delete;

    char **argv() { return argv_.data(); }

private:
    std::vector<char *> argv_;
};

// The status of a command that a plug-in handled: the plug-in has no way to
// give one, other than saying that it failed (status 1, as when the command
// could not be offered).
constexpr int plugin_command_status = 0;

enum class Offer { taken, declined, failed };

// A simple command as it runs: its words, assignments and redirections
// expanded.
struct ExpandedCommand {
    std::vector<std::pair<std::string, std::string>> assignments; // NAME=value before it
    std::vector<std::string> words;
    std::vector<Redirection> redirections;
};

// Expands the words, then the redirections' targets and here-documents, as
// sh does when the command runs. False (reported, status 2) on a bad
// expansion.
bool expand_command(kelp_shell &shell, const SimpleCommand &simple, ExpandedCommand &out)
{
    std::string error;
    bool ok = true;
    for (const Word &word : simple.words) {
        std::string name;
        Word value;
        if (ok && out.words.empty() && split_assignment(word, name, value)) {
            std::string text;
            ok = expand_whole(shell, value, text, error, true);
            out.assignments.emplace_back(name, text);
        } else if (ok) {
            ok = expand_fields(shell, word, out.words, error);
        }
    }
    for (const Redirection &redirection : simple.redirections) {
        Redirection expanded = redirection;
        if (ok && redirection.kind == Redirection::here_document) {
            if (redirection.expand_body)
                ok = expand_here_document(shell, redirection.target, expanded.target, error);
        } else if (ok) {
            ok = expand_whole(shell, redirection.word, expanded.target, error);
        }
        out.redirections.push_back(std::move(expanded));
    }
    if (!ok) {
        // As in sh, it ends a shell that is not interactive.
        fprintf(stderr, "kelp: %s\n", error.c_str());
        shell.status = 2;
        if (!shell.interactive)
            shell.exit_requested = true;
    }
    return ok;
}

// Offers the command to the plug-ins. `reads_shell_input`: the command's
// standard input is the one the shell reads its commands from. Where that
// is a pipe, a FIFO or a socket, a program the plug-in runs could write
// there (through /proc/self/fd/0, say) what the shell would run next, or
// read the shell's next lines: it reads /dev/null instead, as a background
// job does.
Offer offer(kelp_shell &shell, kelp_command &command, bool reads_shell_input)
{
    RedirectedDescriptors null_input;
    if (reads_shell_input && shell.commands_on_stream && !null_input.read_null(STDIN_FILENO))
        return Offer::failed;
    set_plugin_command_running(true);
    bool const taken = offer_command(shell.plugins, &command);
    set_plugin_command_running(false);
    // The plug-in could not do all it owed (the sandbox's report could not
    // be written, say): status 1, and the shell's own at its end.
    if (taken && take_command_failure())
        return Offer::failed;
    return taken ? Offer::taken : Offer::declined;
}

// Runs a program in the foreground, as a job of one process.
void run_program(kelp_shell &shell, char **argv, const std::string &text)
{
    Job &job = new_job(shell, text, false);
    pid_t const pid = fork_into_job(shell, job, true, [argv] { exec_program(argv); });
    if (pid < 0) {
        fprintf(stderr, "kelp: %s: cannot fork: %s\n", argv[0], strerror(errno));
        shell.status = 1;
        forget_job(shell, job);
        return;
    }
    job.processes.back().maybe_plugin = false;
    wait_for_job(shell, job);
}

// A simple command in the foreground, in the shell's own process, with its
// redirections applied around it.
void run_simple(kelp_shell &shell, const SimpleCommand &parsed, const std::string &text)
{
    ExpandedCommand simple;
    if (!expand_command(shell, parsed, simple))
        return;
    hand_input_to_command(shell);
    RedirectedDescriptors redirected;
    if (!redirected.apply(simple.redirections)) {
        shell.status = 1;
        return;
    }
    if (simple.words.empty()) {
        for (const auto &[name, value] : simple.assignments)
            shell.variables.assign(name, value);
        shell.status = 0;
        return;
    }
    TemporaryEnvironment environment(simple.assignments);
    CommandWords storage(simple.words);
    kelp_command command{storage.argv()};
    Offer const offered = offer(shell, command, !redirects(simple.redirections, STDIN_FILENO));
    if (offered != Offer::declined) {
        redirected.restore();
        terminal_restore();
        shell.status = offered == Offer::taken ? plugin_command_status : 1;
        return;
    }
    if (run_builtin(shell, command.argv)) {
        // The shell's terminal as it was, once the command's redirections
        // are undone.
        redirected.restore();
        terminal_restore();
        return;
    }
    run_program(shell, command.argv, text);
    redirected.restore();
    take_input_back(shell);
    terminal_restore();
}

// Where a part of a job gets its descriptors from.
struct Plumbing {
    int input = -1;       // the read end of the pipe from the part before
    int output = -1;      // the write end of the pipe to the part after
    int next_input = -1;  // the read end of that pipe, the next part's
    int answer = -1;      // the write end of the answer pipe (see Process)
    bool first = false;
};

// The child's part of a job: one simple command, run whole here as a shell
// runs a built-in in a pipeline or in the background: offered to the
// plug-ins, then a built-in, then the program.
// The start of a child of the shell that runs a part of a job.
void become_child(kelp_shell &shell, bool background)
{
    // A plug-in's command here must not outlive the shell: the plug-in's
    // program may be traced from this process, and dies with it. The death
    // signal comes when the parent ends; a parent that ended before it was
    // asked for has been replaced already.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != shell.pid)
        _exit(1);
    if (background && !shell.job_control) {
        // As in any shell without job control, a background job is not
        // interrupted from the keyboard.
        signal(SIGINT, SIG_IGN);
        signal(SIGQUIT, SIG_IGN);
    }
    // The jobs are the shell's; this process has none of its own.
    for (Job &job : shell.jobs) {
        for (Process &process : job.processes) {
            if (process.answer_fd >= 0)
                close(process.answer_fd);
        }
    }
    shell.jobs.clear();
    shell.interactive = false;
}

// Makes standard input read /dev/null.
void read_null_input()
{
    int const null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        close(null);
    }
}

[[noreturn]] void run_part(kelp_shell &shell, const SimpleCommand &parsed, bool background,
                           const Plumbing &plumbing)
{
    become_child(shell, background);
    if (plumbing.next_input >= 0)
        close(plumbing.next_input);
    if (plumbing.input >= 0) {
        dup2(plumbing.input, STDIN_FILENO);
        close(plumbing.input);
    } else if (background) {
        // A background job reads /dev/null, not the shell's input (where
        // it could take or move the shell's next lines).
        read_null_input();
    }
    if (plumbing.output >= 0) {
        dup2(plumbing.output, STDOUT_FILENO);
        close(plumbing.output);
    }

    int status = 1;
    try {
        ExpandedCommand simple;
        if (!expand_command(shell, parsed, simple))
            _exit(shell.status);
        RedirectedDescriptors redirected(false);
        if (!redirected.apply(simple.redirections))
            _exit(1);
        if (simple.words.empty())
            _exit(0);
        TemporaryEnvironment environment(simple.assignments);
        CommandWords storage(simple.words);
        kelp_command command{storage.argv()};
        bool const reads_shell_input = plumbing.first && !background &&
                                       !redirects(simple.redirections, STDIN_FILENO);
        Offer const offered = offer(shell, command, reads_shell_input);
        if (offered != Offer::declined) {
            status = offered == Offer::taken ? plugin_command_status : 1;
        } else {
            while (write(plumbing.answer, "n", 1) < 0 && errno == EINTR) {
            }
            close(plumbing.answer);
            // A program or built-in that the shell runs itself may outlive
            // it, as before.
            prctl(PR_SET_PDEATHSIG, 0);
            if (!run_builtin(shell, command.argv))
                exec_program(command.argv);
            status = shell.status;
        }
    } catch (const std::bad_alloc &) {
        fputs("kelp: out of memory\n", stderr);
    }
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

// In a part of a job: waits until the shell has closed its end of the pipe
// `formed` (its write end, which this process closes at once), once it has
// forked every part. Nothing to wait for when both are -1.
void wait_for_the_whole_job(const int formed[2])
{
    if (formed[0] < 0)
        return;
    close(formed[1]);
    char byte;
    while (read(formed[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(formed[0]);
}

// Closes fd if open, and forgets it.
void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// A pipe whose ends are the shell's own descriptors; false (reported) when
// it cannot be made.
bool own_pipe(int ends[2], const ParsedCommand &command)
{
    if (pipe2(ends, O_CLOEXEC) == 0) {
        ends[0] = to_own_descriptor(ends[0]);
        ends[1] = to_own_descriptor(ends[1]);
        if (ends[0] >= 0 && ends[1] >= 0)
            return true;
        close_fd(ends[0]);
        close_fd(ends[1]);
    }
    fprintf(stderr, "kelp: %s: cannot make a pipe: %s\n", command.text.c_str(), strerror(errno));
    return false;
}

// A pipeline, or a background command: each simple command in a child.
void run_job(kelp_shell &shell, const ParsedCommand &command)
{
    bool const foreground = !command.background;
    if (foreground)
        hand_input_to_command(shell);
    // Where the commands come from a file on standard input, the first part
    // of a foreground pipeline has it: whether that part was a plug-in's
    // command (its answer, on a read end of the shell's own) decides where
    // the shell goes on reading.
    int first_answer = -1;
    Job &job = new_job(shell, command.text, command.background);
    // Before the forks, so that nothing a part starts finds the shell
    // dumpable.
    protect_shell(shell);
    // The parts of a pipeline start their commands only once the shell has
    // forked them all, so that each finds the job's process group whole: a
    // plug-in's command looks at who else is in its group (the first part
    // would otherwise find itself alone there, and take the terminal for a
    // group of its program's own, out of the rest of the job's reach).
    int formed[2] = {-1, -1};
    bool failed = command.pipeline.size() > 1 && !own_pipe(formed, command);
    int input = -1;
    for (size_t i = 0; i < command.pipeline.size() && !failed; ++i) {
        Plumbing plumbing;
        plumbing.first = i == 0;
        plumbing.input = input;
        int link[2] = {-1, -1}, answer[2] = {-1, -1};
        if (i + 1 < command.pipeline.size() && !own_pipe(link, command))
            break;
        if (!own_pipe(answer, command)) {
            close_fd(link[0]);
            close_fd(link[1]);
            break;
        }
        if (i == 0 && foreground && shell.script_input != nullptr)
            first_answer = fcntl(answer[0], F_DUPFD_CLOEXEC, first_own_descriptor);
        plumbing.output = link[1];
        plumbing.next_input = link[0];
        plumbing.answer = answer[1];
        const SimpleCommand &simple = command.pipeline[i];
        pid_t const pid = fork_into_job(shell, job, foreground, [&] {
            close(answer[0]);
            wait_for_the_whole_job(formed);
            run_part(shell, simple, command.background, plumbing);
        });
        if (pid < 0) {
            fprintf(stderr, "kelp: %s: cannot fork: %s\n", command.text.c_str(),
                    strerror(errno));
            failed = true;
            close_fd(answer[0]);
            close_fd(link[0]);
        } else {
            fcntl(answer[0], F_SETFL, fcntl(answer[0], F_GETFL) | O_NONBLOCK);
            job.processes.back().answer_fd = answer[0];
        }
        close_fd(answer[1]);
        close_fd(link[1]);
        close_fd(input);
        input = link[0];
    }
    close_fd(input);
    close_fd(formed[1]); // the parts may start
    close_fd(formed[0]);
    if (job.processes.empty()) {
        close_fd(first_answer);
        shell.status = 1;
        forget_job(shell, job); // and gives up the protection
        return;
    }
    if (foreground) {
        wait_for_job(shell, job);
        if (failed)
            shell.status = 1;
        // The part has ended: its byte is there if no plug-in took its
        // command.
        char byte;
        if (first_answer >= 0 && read(first_answer, &byte, 1) == 1)
            take_input_back(shell);
        close_fd(first_answer);
        return;
    }
    shell.last_background = job.processes.back().pid;
    if (shell.interactive)
        fprintf(stderr, "[%d] %d\n", job.number, static_cast<int>(job.processes.back().pid));
}

// An and-or list of more than one pipeline in the background: one child of
// the shell runs it whole, as sh runs it in a subshell, each pipeline in
// turn as in a shell without job control. It may run a plug-in's command at
// any time, so the shell stays protected until the job ends.
void run_list_in_background(kelp_shell &shell, const AndOrList &list)
{
    Job &job = new_job(shell, list.text, true);
    protect_shell(shell);
    pid_t const pid = fork_into_job(shell, job, false, [&] {
        become_child(shell, true);
        shell.job_control = false;
        terminal_forget();
        // Its commands read /dev/null, not the shell's input.
        read_null_input();
        shell.script_input = nullptr;
        shell.commands_on_stream = false;
        int status = 1;
        try {
            AndOrList foreground = list;
            foreground.background = false;
            run_and_or(shell, foreground);
            status = shell.status;
        } catch (const std::bad_alloc &) {
            fputs("kelp: out of memory\n", stderr);
        }
        fflush(stdout);
        fflush(stderr);
        _exit(status);
    });
    if (pid < 0) {
        fprintf(stderr, "kelp: %s: cannot fork: %s\n", list.text.c_str(), strerror(errno));
        shell.status = 1;
        forget_job(shell, job);
        return;
    }
    shell.last_background = pid;
    if (shell.interactive)
        fprintf(stderr, "[%d] %d\n", job.number, static_cast<int>(pid));
}

// Reports a syntax error: the text runs not at all, and a shell that is not
// interactive reads no further.
void syntax_error(kelp_shell &shell, const std::string &error)
{
    fprintf(stderr, "kelp: %s\n", error.c_str());
    shell.status = 2;
    if (!shell.interactive)
        shell.exit_requested = true;
}

} // namespace

void run_command(kelp_shell &shell, const ParsedCommand &command)
{
    if (command.pipeline.empty())
        return;
    ++shell.commands_run;
    reap_jobs(shell);
    if (!command.background && command.pipeline.size() == 1) {
        run_simple(shell, command.pipeline[0], command.text);
        return;
    }
    run_job(shell, command);
}

void run_and_or(kelp_shell &shell, const AndOrList &list)
{
    if (list.background && list.pipelines.size() > 1) {
        reap_jobs(shell);
        run_list_in_background(shell, list);
        return;
    }
    for (size_t i = 0; i < list.pipelines.size(); ++i) {
        // `&&` runs the next pipeline after a status of 0, `||` after any
        // other; one that does not run leaves the status as it was.
        if (i > 0 && (shell.status == 0) == list.or_before[i])
            continue;
        run_command(shell, list.pipelines[i]);
        if (shell.exit_requested)
            return;
    }
}

void run_line(kelp_shell &shell, const std::string &line, const NextLine &next)
{
    std::string text = line;
    ParsedLine parsed = parse_line(text, next == nullptr);
    while (parsed.incomplete) {
        std::string more;
        bool ended = !next(more);
        // Inside a here-document's body only its delimiter can change what
        // the text is: the body's lines are taken without parsing it again.
        while (!ended && parsed.awaits_delimiter) {
            std::string const line =
                parsed.strip_tabs ? more.substr(std::min(more.find_first_not_of('\t'), more.size()))
                                  : more;
            if (line == parsed.awaited_delimiter)
                break;
            text += '\n';
            text += more;
            ended = !next(more);
        }
        if (ended) {
            parsed = parse_line(text, true);
            break;
        }
        text += '\n';
        text += more;
        parsed = parse_line(text, false);
    }
    if (!parsed.error.empty()) {
        syntax_error(shell, parsed.error);
        return;
    }
    for (const AndOrList &list : parsed.lists) {
        run_and_or(shell, list);
        if (shell.exit_requested)
            return;
    }
}

} // namespace kelp
