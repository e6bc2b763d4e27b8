// The shell's variables: those it exports live in its environment, which
// the programs it runs inherit; the others only in the shell.
#ifndef KELP_HOST_VARIABLES_H
#define KELP_HOST_VARIABLES_H

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kelp {

// Whether text is a name as sh has them: a letter or `_`, then letters,
// digits and `_`.
bool is_name(const std::string &text);

class Variables {
public:
    // The value of a variable, exported or not; none when it is unset.
    std::optional<std::string> value(const std::string &name) const;
    // NAME=value: an exported variable (or one marked for export) keeps
    // being exported, any other stays the shell's own.
    void assign(const std::string &name, const std::string &value);
    // export NAME: exported from now on, and at its next assignment when
    // unset.
    void export_name(const std::string &name);
    void unset(const std::string &name);

private:
    std::map<std::string, std::string> own_; // not exported
    std::set<std::string> marked_;           // exported once assigned
};

// NAME=value before a command: in the environment of the command only. The
// environment is put back as it was when this ends.
class TemporaryEnvironment {
public:
    explicit TemporaryEnvironment(const std::vector<std::pair<std::string, std::string>> &assignments);
    ~TemporaryEnvironment();
    TemporaryEnvironment(const TemporaryEnvironment &) = delete;
    TemporaryEnvironment &operator=(const TemporaryEnvironment &) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace kelp

#endif
