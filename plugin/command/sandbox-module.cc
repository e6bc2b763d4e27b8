// The plug-in's face to the shell: the descriptor, the banner and the entry
// of the sandbox command.
#include "sandbox-module.h"

#include <cstdio>
#include <cstring>

#include "command.h"

namespace {

bool init_plugin(struct kelp_shell *)
{
    puts("Plugin 'sandbox' initialized...");
    return true;
}

// False is returned only for another command word; a bare `sandbox` or a run that failed still
// gives true, since run_sandbox_command reports no result.
bool run_sandbox(struct kelp_command *command)
{
    char **argv = command->argv;
    if (strcmp(argv[0], "sandbox") != 0)
        return false;

    int argc = 0;
    // The record carries no count, so the words are counted up to the null: `sandbox -v ls` gives
    // 3.
    while (argv[argc] != nullptr)
        ++argc;

    if (argc == 1) {
        usage(argv[0]);
        return true;
    }
    sandbox::run_sandbox_command(argc, argv);
    return true;
}

} // namespace

extern "C" {

// C linkage keeps the exported name exactly `kelp_module`. The initializers must stay in the order
// of the fields' declaration, as C++ requires.
struct plugin_descriptor kelp_module = {
    .host_link = {nullptr, nullptr},
    .host_value = 1,
    .init = init_plugin,
    .reserved_32 = nullptr,
    .reserved_40 = nullptr,
    .handle_command = run_sandbox,
    .reserved_56 = nullptr,
    .reserved_64 = nullptr,
    .reserved_72 = nullptr,
};

void usage(const char *command_word)
{
    fprintf(stderr,
            "%s: usage: %s [-C syscall_spec] [-v] executable\n"
            "syscall_spec: comma separated list of syscall numbers or names\n"
            "ex: %s -C 1,write,5 ./sketchy_program\n"
            "-v: verbose - print out each syscall caught\n",
            command_word, command_word, command_word);
}

} // extern "C"
