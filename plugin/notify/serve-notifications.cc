// The run without ptrace: the listener and the init's word waited for,
// each notified call judged and answered, the program's end drained.
#include "notify-run.h"

namespace sandbox {

namespace {

// The calls of the sandbox's own that the program's process makes under
// its filter (see namespace-init.cc): its exec (execvp's tries along PATH
// included) and, if that fails, its exit.
bool is_own_start_call(const SyscallCall &call)
{
    return call.arch == AUDIT_ARCH_X86_64 && (call.nr == SYS_execve || call.nr == SYS_exit_group);
}

} // namespace

void NotifySupervisor::loop()
{
    pollfd fds[3] = {{pidfd_, POLLIN, 0}, {channel_, POLLIN, 0}, {listener_, POLLIN, 0}};
    while (!killed_) {
        if (program_ended_) {
            // The init says that the program's process has ended (or it is
            // gone, and its end of the channel with it).
            on_program_end();
            return;
        }
        int const ready = poll(fds, 3, relay_.look_every_ms());
        relay_.look();
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            cannot_supervise("wait for the program");
            break;
        }
        if (fds[1].revents != 0) {
            read_channel();
            continue;
        }
        if (fds[0].revents != 0)
            break; // the init has ended: nothing of the program is left
        if ((fds[2].revents & POLLIN) != 0)
            on_notification(true);
        else if (fds[2].revents != 0)
            fds[2].fd = -1; // no task is left under the filter: only the end comes
    }
    if (!killed_) {
        collect_init();
        report_exec_failure();
    }
}

// The program's process has ended, and the init waits for the kill. Every
// call made until now is held in the listener, oldest first: each is read
// and judged, none is answered (its task stays in the call until it dies),
// and a blacklisted one is reported as always. As each call read holds its
// task, this ends at the latest when no new task can be made. Then
// everything is killed, and a failed exec reported.
void NotifySupervisor::on_program_end()
{
    for (;;) {
        pollfd held{listener_, POLLIN, 0};
        if (poll(&held, 1, 0) <= 0 || (held.revents & POLLIN) == 0)
            break;
        if (!on_notification(false) || killed_)
            return; // reported, or the supervision failed
    }
    kill_everything();
    report_exec_failure();
}

// Reads, judges and (when answering) answers one notification; false when
// the listener cannot be read.
bool NotifySupervisor::on_notification(bool answering)
{
    alignas(8) unsigned char request[record_room] = {};
    auto *notice = reinterpret_cast<seccomp_notif *>(request);
    if (ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, notice) != 0) {
        // ENOENT: the task was signalled before this read; its call has not
        // happened, and comes back as a new notification if it is
        // restarted. Nothing is let through for it.
        if (errno == EINTR || errno == ENOENT)
            return true;
        cannot_supervise("read the program's call");
        return false;
    }
    SyscallCall call{notice->data.arch, static_cast<uint64_t>(notice->data.nr), {}};
    memcpy(call.args, notice->data.args, sizeof call.args);
    // The start of the program's process: every message the init sent before
    // this call was made is in the channel by now (the init tells of the exec
    // before it lets the program run), so that a call made by the program
    // is never taken for the sandbox's. Until then no task but that process
    // is under the filter, and it runs the sandbox's code.
    while (own_start_ && read_channel()) {
    }
    if (own_start_ && is_own_start_call(call)) {
        if (answering)
            answer(notice->id, 0, SECCOMP_USER_NOTIF_FLAG_CONTINUE);
        return true;
    }
    // The verdict depends on the number, the ABI and register arguments
    // only, which the task cannot change while it waits; no call is judged
    // by memory the program can write, so none is let go on that ground
    // (and SECCOMP_IOCTL_NOTIF_ID_VALID, which guards reads of the task's
    // memory, has nothing to guard here).
    Verdict const verdict = s_.policy->judge(call);
    if (verdict.action == Action::kill) {
        // Never answered: everything dies first, then the report.
        kill_everything();
        write_kill_report(output_, verdict.number);
    } else if (answering && verdict.action == Action::refuse) {
        answer(notice->id, -verdict.error, 0);
    } else if (answering && verdict.action == Action::confine) {
        if (owns(verdict.target, static_cast<pid_t>(notice->pid)))
            answer(notice->id, 0, SECCOMP_USER_NOTIF_FLAG_CONTINUE);
        else
            answer(notice->id, -EPERM, 0);
    } else if (answering) {
        answer(notice->id, 0, SECCOMP_USER_NOTIF_FLAG_CONTINUE);
    }
    return true;
}

// Whether a task or process group is the program's own. A task id names a
// task of the caller's pid namespace, which is the program's or one inside
// it, except 1, the init: the sandbox's, whose priority the kill waits on.
// A group id other than 0 names a group led inside too (a process joins
// only groups whose id it can name), except the init's, if it leads one.
// The caller's own group (0) is the one outside group a task inside can be
// in, the init's (the shell's or the init's own), or one made inside: once
// out of the init's group a process cannot go back to an outside one,
// whose id it cannot name. (The caller is held meanwhile: `caller` is its
// id here.) A user's processes are never all the program's.
bool NotifySupervisor::owns(const Target &target, pid_t caller) const
{
    switch (target.kind) {
    case TargetKind::task:
        return target.id != 1;
    case TargetKind::group: {
        if (target.id != 0)
            return target.id != 1;
        pid_t const group = getpgid(caller);
        return group > 0 && group != getpgid(init_);
    }
    default:
        return false;
    }
}

void NotifySupervisor::answer(uint64_t id, int error, uint32_t flags)
{
    alignas(8) unsigned char response[record_room] = {};
    auto *reply = reinterpret_cast<seccomp_notif_resp *>(response);
    reply->id = id;
    reply->error = error;
    reply->flags = flags;
    // ENOENT: the task left the wait (signalled, or killed); its call did
    // not happen.
    ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, reply);
}

} // namespace sandbox
