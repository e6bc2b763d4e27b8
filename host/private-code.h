// Private copies of the pages of loaded objects, so that what is written to
// their files afterwards does not change the code the shell runs.
#ifndef KELP_HOST_PRIVATE_CODE_H
#define KELP_HOST_PRIVATE_CODE_H

#include <vector>

namespace kelp {

// The objects (executable, libraries, plug-ins) loaded in the process now.
class LoadedObjects {
public:
    LoadedObjects();
    // Gives every object loaded since this list was taken a private copy of
    // each page it maps from its file, with the protections it had. False,
    // with errno set, when a page could not be copied.
    bool copy_newer_ones() const;

private:
    std::vector<const void *> objects_; // their program headers
};

} // namespace kelp

#endif
