/*
 * Converts between UTF-8 and UTF-16 with the Win32 code-page calls, each in two passes: the first
 * asks for the output length, the second fills a buffer of exactly that size. WidePath builds on
 * Widen, turning slashes into backslashes and prefixing long paths once they are made absolute.
 */
#include "platform/win32/WideText.h"

#include <windows.h>

std::wstring Widen(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    // With a null output and zero size the call returns the UTF-16 units needed; the input is
    // sized explicitly, so no terminator is counted or written.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), length);
    return out;
}

std::string Narrow(const std::wstring& utf16)
{
    if (utf16.empty())
        return {};
    const int size = static_cast<int>(utf16.size());
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), length, nullptr, nullptr);
    return out;
}

std::wstring WidePath(const std::string& utf8Path)
{
    std::wstring path = Widen(utf8Path);
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    // Below the limit, and paths already in the \\?\ form, go as they are.
    if (path.size() < MAX_PATH - 12 || path.starts_with(L"\\\\?\\"))
        return path;
    // The \\?\ form takes the path literally: no relative parts, no "." or
    // "..", backslashes only. GetFullPathNameW makes it so.
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return path;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    // A length at or above needed means the buffer was too short, so the path goes back
    // unprefixed.
    if (length == 0 || length >= needed)
        return path;
    full.resize(length);
    // A share such as \\server\share\x becomes \\?\UNC\server\share\x, its two leading backslashes
    // dropped.
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}
