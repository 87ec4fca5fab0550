/*
 * Shows a path in Windows style by turning every '/' into '\'.
 */
#include "platform/DisplayPath.h"

#include <algorithm>

std::string DisplayPath(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}
