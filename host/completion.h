// Tab at the prompt: in a command's first word, the names of the built-ins
// and of the programs in PATH; a first word with a slash, and any other
// word, file names.
#ifndef KELP_HOST_COMPLETION_H
#define KELP_HOST_COMPLETION_H

#include "line-editor.h"

namespace kelp {

// Makes Tab complete so in the editor.
void set_up_completion(const LineEditor &editor);

} // namespace kelp

#endif
