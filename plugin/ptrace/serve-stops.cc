// The stops of the program's tasks, served a round at a time, each by its
// kind: system-call and seccomp stops, events, new tasks, group stops,
// signals and ends.
#include "ptrace-supervisor.h"

namespace sandbox {

void Supervisor::loop()
{
    for (;;) {
        if (!round_.wait_next(hook())) {
            if (errno == ETIMEDOUT && outlived_the_kill())
                continue;
            break; // ECHILD: nothing of the program is left (or what is, cannot die)
        }
        if (++since_sweep_ >= (tracees_.size() > sweep_every ? tracees_.size() : sweep_every) &&
            tracees_.size() > 1)
            sweep();
        serve_round();
        if (program_ended_ && state_ != RunState::killing) {
            // The program has ended: the stops its other tasks made before
            // are still judged (and a blacklisted call among them reported),
            // then whatever it leaves behind does not run on.
            round_.clear();
            sweep();
            serve_round();
            if (state_ != RunState::killing)
                kill_everything();
        }
        if (kill_report_due_)
            report_kill_once_gone();
    }
}

// Adds to the round the report of every known task that has one: the
// kernel's order (newest first) cannot keep an old task waiting longer
// than a sweep's interval.
void Supervisor::sweep()
{
    since_sweep_ = 0;
    pid_t const already = round_.size() > 0 ? round_[0].pid : -1;
    tracees_.for_each([&](Tracee &t) {
        if (t.pid != already)
            round_.take(t.pid);
    });
}

// Serves the reports of one round: the seccomp stops first (where the
// calls that kill are caught), then the other stops, then the ends, so that
// an end in the same round (the program's, which kills the rest) does not
// hide a call that was made.
void Supervisor::serve_round()
{
    for (size_t i = 0; i < round_.size(); ++i)
        if (is_seccomp_stop(round_[i].status))
            serve_stop(round_[i]);
    for (size_t i = 0; i < round_.size(); ++i)
        if (WIFSTOPPED(round_[i].status) && !is_seccomp_stop(round_[i].status))
            serve_stop(round_[i]);
    for (size_t i = 0; i < round_.size(); ++i) {
        Reported &r = round_[i];
        if (WIFEXITED(r.status) || WIFSIGNALED(r.status))
            on_end(r.pid, r.status);
    }
}

void Supervisor::serve_stop(const Reported &report)
{
    Tracee *tracee = follow(report.pid);
    if (tracee == nullptr)
        return;
    if (state_ == RunState::killing)
        signal_task(*tracee, SIGKILL);
    else
        on_stop(*tracee, report.status);
}

// Whether a task that is ours and cannot have executed (its id is its own)
// leads a thread group: tgkill with its id as both succeeds only then.
bool is_leader(pid_t pid)
{
    return tgkill(pid, pid, 0) == 0;
}

// The task of a stop, listed on its first stop (unless its creator's event
// listed it first). A leader is a thread group of its own; a thread's group
// is its creator's, which its creator's event tells.
Tracee *Supervisor::follow(pid_t pid)
{
    if (Tracee *known = tracees_.find(pid))
        return known;
    Tracee *tracee = tracees_.add(pid);
    if (tracee == nullptr) {
        cannot_follow(pid);
        return nullptr;
    }
    if (!is_leader(pid))
        tracee->tgid = 0;
    return tracee;
}

// A new task, told by its creator's fork, vfork or clone event (the event
// says nothing of CLONE_THREAD: a clone with SIGCHLD as its exit signal is
// a fork event, one with CLONE_VFORK a vfork event): a thread is listed
// with its creator's group, and let go if it was held at its first stop for
// want of it. Only a thread still alive in that group is listed: as a
// tracee it keeps its id until its end is waited for, while one that has
// ended already has given its id up to anyone. A process is listed as a
// leader at its first stop.
void Supervisor::on_created(pid_t creator, pid_t creator_group)
{
    unsigned long message = 0;
    if (ptrace(PTRACE_GETEVENTMSG, creator, nullptr, &message) != 0)
        return;
    pid_t const pid = static_cast<pid_t>(message);
    Tracee *task = tracees_.find(pid);
    if (task == nullptr) {
        if (tgkill(creator_group, pid, 0) != 0)
            return; // a process, or gone
        task = tracees_.add(pid);
        if (task == nullptr) {
            cannot_follow(pid);
            return;
        }
        task->tgid = creator_group;
        return;
    }
    if (task->tgid == 0)
        task->tgid = creator_group;
    if (task->held) {
        // Its first stop showed no call: nothing of it waits for the lines.
        task->held = false;
        ptrace(static_cast<__ptrace_request>(resume_request()), pid, nullptr, nullptr);
    }
}

void signal_task(const Tracee &task, int signal)
{
    // A thread whose group is not known yet is held at its first stop:
    // alive, with its own id.
    if (task.tgid == 0)
        kill(task.pid, signal);
    else
        tgkill(task.tgid, task.pid, signal);
}

void Supervisor::on_stop(Tracee &tracee, int status)
{
    int const signal = WSTOPSIG(status);
    int const event = status >> 16;
    if (signal == syscall_stop_signal)
        on_syscall_stop(tracee);
    else if (event == PTRACE_EVENT_STOP)
        on_event_stop(tracee, signal);
    else if (event != 0)
        on_event(tracee, event);
    else
        resume(tracee.pid, signal); // a signal on its way to the program
}

void Supervisor::on_syscall_stop(Tracee &tracee)
{
    pid_t const pid = tracee.pid;
    if (tracee.has_refused) {
        // The exit of a call refused at its entry: after an entry stop the
        // next system-call stop is always that call's exit (only seccomp
        // and event stops come between). Its number goes back, so that the
        // call reads the same in every mode.
        uint64_t const number = tracee.refused;
        tracee.has_refused = false;
        ptrace(PTRACE_POKEUSER, pid, reinterpret_cast<void *>(orig_rax_offset),
               reinterpret_cast<void *>(number));
        if (s_.verbose)
            trace_.add(static_cast<int32_t>(number));
        resume(pid, 0);
        return;
    }
    if (state_ == RunState::preparing) {
        on_call_before_exec(tracee, false);
        return;
    }
    bool const exec_exit = pid == exec_exit_of_;
    if (exec_exit)
        exec_exit_of_ = -1;

    bool const filter_judges = decide_at_ == DecideAt::filter_stops && !s_.policy->blind_spot();
    if (filter_judges && (!s_.verbose || exec_exit)) {
        resume(pid, 0);
        return;
    }
    SyscallCall calls[2];
    bool entry = false;
    int const count = read_call(pid, false, calls, &entry);
    if (count == 0) {
        stop_unreadable(tracee);
        return;
    }
    if (!entry) {
        if (s_.verbose && !exec_exit)
            trace_number_at(pid);
        resume(pid, 0);
        return;
    }
    if (s_.verbose)
        trace_.add(static_cast<int32_t>(calls[0].nr));
    if (filter_judges) {
        // The filter judges every call, and refuses at its own stop; but a
        // call that kills is killed here already, at its entry: should the
        // program end before the call's seccomp stop, the rest would be
        // killed first, and the call would go unreported.
        Verdict const verdict = decide(pid, calls, count, false);
        if (verdict.action == Action::kill)
            enforce(tracee, verdict, false);
        else
            resume(pid, 0, may_output(calls, count));
        return;
    }
    enforce(tracee, decide(pid, calls, count, decide_at_ == DecideAt::filter_stops),
            may_output(calls, count));
}

void Supervisor::on_seccomp_stop(Tracee &tracee)
{
    if (state_ == RunState::preparing) {
        on_call_before_exec(tracee, true);
        return;
    }
    // Without the sandbox's filter every call was judged at its entry stop,
    // which comes first: this stop is from a filter of the program's own.
    if (decide_at_ == DecideAt::entry_stops) {
        resume(tracee.pid, 0);
        return;
    }
    SyscallCall calls[2];
    bool entry = true;
    int const count = read_call(tracee.pid, true, calls, &entry);
    if (count == 0) {
        stop_unreadable(tracee);
        return;
    }
    enforce(tracee, decide(tracee.pid, calls, count, false), may_output(calls, count));
}

// Before the program's exec the child runs the sandbox's code, whose only
// calls after the seize are the exec (which execvp may try in several
// places) and, should it fail, the exit. Anything else is not the
// sandbox's code and is judged like the program's. Its calls stop here at
// the seccomp stops of its filter or, without one, at their entry and exit
// stops; none gets a verbose line (they are the sandbox's own).
void Supervisor::on_call_before_exec(Tracee &tracee, bool seccomp_stop)
{
    SyscallCall calls[2];
    bool entry = seccomp_stop;
    int const count = read_call(tracee.pid, seccomp_stop, calls, &entry);
    if (count == 0) {
        stop_unreadable(tracee);
        return;
    }
    if (!entry) {
        resume(tracee.pid, 0);
        return;
    }
    judge_before_exec(tracee, calls, count);
}

void Supervisor::judge_before_exec(Tracee &tracee, const SyscallCall *calls, int count)
{
    if (tracee.pid == program_ && count == 1 && calls[0].arch == AUDIT_ARCH_X86_64 &&
        calls[0].nr == execve_number) {
        resume(tracee.pid, 0);
        return;
    }
    if (handshake_.get()->exec_error.load(std::memory_order_acquire) != 0) {
        // On its way out after a failed exec: it dies here instead, and the
        // error is reported at its end.
        signal_task(tracee, SIGKILL);
        return;
    }
    enforce(tracee, decide(tracee.pid, calls, count, false), may_output(calls, count));
}

void Supervisor::on_event(Tracee &tracee, int event)
{
    switch (event) {
    case PTRACE_EVENT_SECCOMP:
        on_seccomp_stop(tracee);
        return;
    case PTRACE_EVENT_EXEC: {
        // A thread other than the leader executed: it took over the
        // leader's id, and its own id is gone without a report.
        unsigned long former = 0;
        if (ptrace(PTRACE_GETEVENTMSG, tracee.pid, nullptr, &former) == 0 &&
            static_cast<pid_t>(former) != tracee.pid)
            tracees_.remove(static_cast<pid_t>(former));
        tracee.has_refused = false;
        tracee.tgid = tracee.pid;
        if (state_ == RunState::preparing && tracee.pid == program_)
            on_program_executed(tracee.pid);
        break;
    }
    case PTRACE_EVENT_FORK:
    case PTRACE_EVENT_VFORK:
    case PTRACE_EVENT_CLONE: {
        // Listing the new task may move every entry of the table.
        pid_t const pid = tracee.pid;
        on_created(pid, tracee.tgid);
        resume(pid, 0);
        return;
    }
    default:
        break;
    }
    resume(tracee.pid, 0);
}

void Supervisor::on_event_stop(Tracee &tracee, int signal)
{
    // A new thread whose group its creator's event has not told yet: it
    // waits here, where it can neither execute nor give up its id.
    if (tracee.tgid == 0) {
        tracee.held = true;
        return;
    }
    // A group stop: the program stays stopped, as it would without the
    // sandbox, until SIGCONT or SIGKILL.
    if (is_stop_signal(signal) && ptrace(PTRACE_LISTEN, tracee.pid, nullptr, nullptr) == 0)
        return;
    // A new task's first stop, or the end of a group stop.
    resume(tracee.pid, 0);
}

void Supervisor::on_program_executed(pid_t pid)
{
    state_ = RunState::running;
    // Resumed from inside the exec, the program next stops at its exit.
    if (resume_ == Resume::to_next_call)
        exec_exit_of_ = pid;
}

void Supervisor::on_end(pid_t pid, int status)
{
    Tracee *tracee = tracees_.find(pid);
    // A leader's end is reported after every other thread of its group:
    // nothing of the group is left, whatever ids it still has listed.
    if (tracee != nullptr && tracee->tgid == pid)
        tracees_.remove_group(pid);
    else
        tracees_.remove(pid);
    if (pid != program_)
        return;
    if (state_ == RunState::preparing)
        report_exec_failure(status);
    program_ended_ = true;
}

} // namespace sandbox
