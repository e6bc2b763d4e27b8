/*
 * Formats the whole report in a local buffer first, falling back to the number when libaudit knows
 * no name.
 */
#include "kill-report.h"

#include <libaudit.h>

#include <cstdio>

namespace sandbox {

void report_kill(int32_t number)
{
    char text[160];
    const char *name = audit_syscall_to_name(number, audit_detect_machine());
    // snprintf returns the full length even when it cuts the text, hence the limit of 159 bytes
    // below.
    int const n = name != nullptr
                      ? snprintf(text, sizeof text, "Blacklisted syscall: %s caught.\nKilling\n", name)
                      : snprintf(text, sizeof text, "Blacklisted syscall: %d caught.\nKilling\n", number);
    // Standard error is unbuffered: one fwrite is one write.
    if (n > 0)
        fwrite(text, 1, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1,
               stderr);
}

} // namespace sandbox
