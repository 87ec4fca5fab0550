#pragma once

#include <string>

// The folders the system keeps for this user's data, by what is kept there.
enum class UserFolder {
    Cache, // may be lost without harm (remembered digests)
    State, // kept between runs, not shared between machines (run logs)
};

// The folder's path as the environment names it now, without a trailing
// separator; "" when the environment names none. The folder may not exist
// yet. Any thread.
//
// POSIX: Cache is ${XDG_CACHE_HOME:-$HOME/.cache}, State is
// ${XDG_STATE_HOME:-$HOME/.local/state}.
std::string UserFolderPath(UserFolder folder);
