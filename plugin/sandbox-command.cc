#include "sandbox-command.h"

namespace sandbox {

void run_command(int, char **)
{
}

} // namespace sandbox
