/*
 * Turns the text of -C values into heap records linked into entries_, which owns them until
 * release frees them. add_spec cuts a value into tokens and sends a nonzero number straight to
 * add, other text through add_name to a call or a group. Allocation happens in add alone, and its
 * false passes up unchanged and ends the parse, while an unknown name only warns and returns true.
 */
#include "blacklist.h"

#include <libaudit.h>

#include <cstdlib>
#include <cstring>

#include "rules/call-groups.h"
#include "kelp-sys-utils.h"

namespace sandbox {

bool Blacklist::add(int32_t number)
{
    auto *entry = static_cast<blacklist_entry *>(malloc(sizeof(blacklist_entry)));
    if (entry == nullptr) {
        kelp_sys_error("sandbox: no memory for the blacklist: ");
        return false;
    }
    entry->syscall_nr = number;
    list_push_back(&entries_, &entry->elem);
    return true;
}

bool Blacklist::add_group(const CallGroup &group)
{
    for (const GroupCall &call : group.calls)
        if (!add(call.number))
            return false;
    return true;
}

bool Blacklist::add_name(const char *token)
{
    // No call's name starts with '@': a token that does names a group.
    if (token[0] == '@') {
        if (const CallGroup *group = find_call_group(token))
            return add_group(*group);
    } else if (int const number = audit_name_to_syscall(token, audit_detect_machine());
               number != -1) {
        return add(number);
    }
    kelp_sys_error("WARNING: Syscall %s can not be found. It will not be added to the "
                   "blacklist.",
                   token);
    return true;
}

bool Blacklist::add_spec(char *value)
{
    char *save = nullptr;
    // strtok_r skips empty tokens, so "1,,5" yields 1 and 5.
    for (char *token = strtok_r(value, ",", &save); token != nullptr;
         token = strtok_r(nullptr, ",", &save)) {
        char *end = nullptr;
        // Only the low 32 bits of the number count.
        auto const number = static_cast<int32_t>(strtol(token, &end, 10));
        // For "1,write,0": 1 is added here; "write" gives 0 with end at its 'w', so it is a name;
        // "0" gives 0 with end at the terminator.
        if (number != 0) {
            if (!add(number))
                return false;
        } else if (*end != '\0') {
            if (!add_name(token))
                return false;
        } else {
            kelp_sys_error("WARNING: Syscall identifier %s interpreted as 0. If this "
                           "is what you meant, ignore. \n",
                           token);
            if (!add(0))
                return false;
        }
    }
    return true;
}

void Blacklist::release()
{
    list_elem *e = list_begin(&entries_);
    while (e != list_end(&entries_)) {
        blacklist_entry *entry = list_entry(e, blacklist_entry, elem);
        // The link lies inside the record, so the next element is fetched before the free.
        e = list_remove(e);
        free(entry);
    }
}

} // namespace sandbox
