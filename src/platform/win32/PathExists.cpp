#include "platform/PathExists.h"

#include <windows.h>

#include "platform/win32/WideText.h"

bool PathExists(const std::string& path)
{
    return ::GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool PathReadable(const std::string& path)
{
    HANDLE file = ::CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(file);
    return true;
}

bool IsAbsolutePath(const std::string& path)
{
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    // "C:\x" or "C:/x": a drive and its root. "C:x" is relative to that
    // drive's current folder, "\x" to the current drive: neither counts.
    const bool drive = path.size() >= 3 &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && separator(path[2]);
    // "\\server\share", and the "\\?\" and "\\.\" forms.
    const bool share = path.size() >= 2 && separator(path[0]) && separator(path[1]);
    return drive || share;
}
