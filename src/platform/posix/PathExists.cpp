/*
 * Checks whether a path exists or is readable with access(), and whether it is absolute by a
 * leading '/'.
 */
#include "platform/PathExists.h"

#include <unistd.h>

bool PathExists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

bool PathReadable(const std::string& path)
{
    return ::access(path.c_str(), R_OK) == 0;
}

bool IsAbsolutePath(const std::string& path)
{
    return !path.empty() && path.front() == '/';
}
