#pragma once

#include <string>

// Whether something (file or folder) exists at path: the stand-in for an
// access test with mode 0. A path that cannot be looked at counts as missing.
bool PathExists(const std::string& path);

// Whether this process may read the file at path now.
bool PathReadable(const std::string& path);

// Whether path is absolute on this system ("/x" on POSIX; a drive or a
// share on Windows), as opposed to relative to a working folder.
bool IsAbsolutePath(const std::string& path);
