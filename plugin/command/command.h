// The sandbox command after its entry: options, blacklist, policy, traced
// run.
#ifndef SANDBOX_COMMAND_H
#define SANDBOX_COMMAND_H

namespace sandbox __attribute__((visibility("hidden"))) {

// Runs `sandbox ...` with at least one word after the command word. The
// vector is worked on in place (option parsing may reorder it).
void run_sandbox_command(int argc, char **argv);

} // namespace sandbox

#endif
