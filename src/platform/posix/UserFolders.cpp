/*
 * Maps a user folder to its XDG variable, falling back to a folder under $HOME.
 */
#include "platform/UserFolders.h"

#include <cstdlib>

namespace {

// $variable when set and not empty, else $HOME/fallback, else "".
std::string FromEnvironment(const char* variable, const char* fallback)
{
    const char* given = std::getenv(variable);
    // An empty variable counts as unset: XDG_CACHE_HOME="" with HOME=/home/a gives
    // "/home/a/.cache".
    if (given != nullptr && *given != '\0')
        return given;
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0')
        return std::string(home) + "/" + fallback;
    return {};
}

} // namespace

std::string UserFolderPath(UserFolder folder)
{
    switch (folder) {
    case UserFolder::Cache: return FromEnvironment("XDG_CACHE_HOME", ".cache");
    case UserFolder::State: return FromEnvironment("XDG_STATE_HOME", ".local/state");
    }
    // Reached only for a value outside the enum's named cases.
    return {};
}
