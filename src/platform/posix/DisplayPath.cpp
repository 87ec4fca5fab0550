/*
 * Hands the path back unchanged, exactly as it was given.
 */
#include "platform/DisplayPath.h"

std::string DisplayPath(std::string path)
{
    return path;
}
