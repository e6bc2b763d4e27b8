/*
 * Keeps shell variables in two places: own_ for those that are not exported, the process
 * environment for those that are. Assigning follows the place a name is already in; exporting
 * moves it from own_ to the environment, or leaves a mark in marked_ when it has no value yet.
 * TemporaryEnvironment works on the environment alone and undoes its changes when it is destroyed.
 */
#include "variables.h"

#include <cctype>
#include <cstdlib>

namespace kelp {

bool is_name(const std::string &text)
{
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    for (char c : text) {
        if (c != '_' && !std::isalnum(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

namespace {

std::optional<std::string> environment_value(const std::string &name)
{
    // Copied at once: a later setenv or unsetenv may invalidate the pointer that getenv returned.
    const char *value = getenv(name.c_str());
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

} // namespace

std::optional<std::string> Variables::value(const std::string &name) const
{
    auto const own = own_.find(name);
    if (own != own_.end())
        return own->second;
    return environment_value(name);
}

void Variables::assign(const std::string &name, const std::string &value)
{
    // The mark is used up here: once setenv has run, getenv finds the name and keeps later
    // assignments in the environment.
    if (getenv(name.c_str()) != nullptr || marked_.erase(name) != 0) {
        setenv(name.c_str(), value.c_str(), 1);
        return;
    }
    own_[name] = value;
}

void Variables::export_name(const std::string &name)
{
    auto const own = own_.find(name);
    if (own != own_.end()) {
        setenv(name.c_str(), own->second.c_str(), 1);
        own_.erase(own);
    } else if (getenv(name.c_str()) == nullptr) {
        marked_.insert(name);
    }
}

void Variables::unset(const std::string &name)
{
    own_.erase(name);
    marked_.erase(name);
    unsetenv(name.c_str());
}

TemporaryEnvironment::TemporaryEnvironment(
    const std::vector<std::pair<std::string, std::string>> &assignments)
{
    for (const auto &[name, value] : assignments) {
        // Saved before setenv replaces it; an empty optional records that the name was unset, so
        // that the destructor removes it again.
        saved_.emplace_back(name, environment_value(name));
        setenv(name.c_str(), value.c_str(), 1);
    }
}

TemporaryEnvironment::~TemporaryEnvironment()
{
    // Newest first, so that a name assigned twice gets its first value back.
    for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
        if (saved->second)
            setenv(saved->first.c_str(), saved->second->c_str(), 1);
        else
            unsetenv(saved->first.c_str());
    }
}

} // namespace kelp
