/*
 * Fills the object's temporary directory when it is constructed, so the copies last as long as the
 * object does.
 */
#include "reachable.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

namespace testing_support {

namespace {

void copy_to(const std::string &from, const std::string &to)
{
    namespace fs = std::filesystem;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    if (chmod(to.c_str(), 0755) != 0)
        throw std::runtime_error("chmod " + to);
}

} // namespace

ReachableCopies::ReachableCopies(const std::vector<std::string> &programs)
{
    // TempDir's directory is private, so other users need read and search permission on it before
    // they can run the copies.
    if (chmod(dir_.path().c_str(), 0755) != 0)
        throw std::runtime_error("chmod " + dir_.path());
    copy_to(KELP_BINARY, kelp());
    copy_to(SANDBOX_SO, plugin());
    for (const std::string &name : programs)
        copy_to(testing_support::program(name), program(name));
}

} // namespace testing_support
