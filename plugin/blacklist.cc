#include "blacklist.h"

#include <libaudit.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kelp-sys-utils.h"

namespace sandbox {

namespace {

// Appends an entry; false when no memory could be had for it.
bool add_entry(struct list &blacklist, int32_t number)
{
    auto *entry = static_cast<blacklist_entry *>(malloc(sizeof(blacklist_entry)));
    if (entry == nullptr) {
        kelp_sys_error("sandbox: no memory for the blacklist: ");
        return false;
    }
    entry->syscall_nr = number;
    list_push_back(&blacklist, &entry->elem);
    return true;
}

// Adds the tokens of one -C value; false when an entry could not be added.
bool add_tokens(struct list &blacklist, char *value)
{
    char *save = nullptr;
    for (char *token = strtok_r(value, ",", &save); token != nullptr;
         token = strtok_r(nullptr, ",", &save)) {
        char *end = nullptr;
        // Only the low 32 bits of the number count.
        auto const number = static_cast<int32_t>(strtol(token, &end, 10));
        if (number != 0) {
            if (!add_entry(blacklist, number))
                return false;
        } else if (*end != '\0') {
            int const by_name = audit_name_to_syscall(token, audit_detect_machine());
            if (by_name == -1) {
                kelp_sys_error("WARNING: Syscall %s can not be found. It will not be "
                               "added to the blacklist.",
                               token);
            } else if (!add_entry(blacklist, by_name)) {
                return false;
            }
        } else {
            kelp_sys_error("WARNING: Syscall identifier %s interpreted as 0. If this "
                           "is what you meant, ignore. \n",
                           token);
            if (!add_entry(blacklist, 0))
                return false;
        }
    }
    return true;
}

} // namespace

void parse_options(int argc, char **argv, Options &options)
{
    list_init(&options.blacklist);
    options.verbose = false;
    options.complete = true;
    // 0, not 1: glibc then forgets everything an earlier parse in this
    // process left behind (its ordering mode included) and starts at word 1.
    optind = 0;
    // getopt reports unknown options and missing values itself; the host's
    // own setting is put back afterwards.
    int const host_opterr = opterr;
    opterr = 1;
    int option;
    while ((option = getopt(argc, argv, "vC:")) != -1) {
        if (option == 'v') {
            options.verbose = true;
        } else if (option == 'C') {
            if (!add_tokens(options.blacklist, optarg)) {
                options.complete = false;
                break;
            }
        }
        // Anything else has been reported by getopt and is ignored.
    }
    opterr = host_opterr;
    options.executable = optind;
}

void release_blacklist(struct list &blacklist)
{
    list_elem *e = list_begin(&blacklist);
    while (e != list_end(&blacklist)) {
        blacklist_entry *entry = list_entry(e, blacklist_entry, elem);
        e = list_remove(e);
        free(entry);
    }
}

} // namespace sandbox
