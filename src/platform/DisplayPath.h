#pragma once

#include <string>

// A path as this system writes it for a person to read. The program keeps
// paths with '/' between levels (on Windows after a drive root such as
// "C:\", so "C:\Game/sub/"); shown, they take the system's own separator:
// "C:\Game\sub\" on Windows, unchanged on POSIX. For showing only: the
// result is never used as a path again. Pure; any thread.
std::string DisplayPath(std::string path);
