#include "platform/PathExists.h"

#include <windows.h>

#include "platform/win32/WideText.h"

bool PathExists(const std::string& path)
{
    return ::GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}
