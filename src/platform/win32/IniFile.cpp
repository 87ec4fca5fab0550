#include "platform/IniFile.h"

#include <string_view>
#include <vector>

#include <windows.h>

#include "platform/win32/WideText.h"

// Read with GetPrivateProfileStringW, as the deployment settings are read on
// Windows. The profile functions give what the Linux reader gives: names
// without regard to case, blanks trimmed, one pair of quotes removed, ';'
// lines skipped. Where they differ from it by themselves, this file makes
// them agree:
// - a path without a folder part names a file in the Windows folder for the
//   profile functions; it is made absolute first, so that it names the file
//   in the working directory as on Linux;
// - the functions cut at a buffer of UTF-16 units; the value is read whole
//   (the buffer grows until it holds it) and cut at maxChars code points.
// - the functions take no path of MAX_PATH characters or more, not even in
//   the \\?\ form; such a path goes in its short form (8.3 names), which
//   fits unless the volume keeps no short names (the value is then "").
// The file's encoding is the profile functions' own: UTF-16 or UTF-8 when it
// starts with its byte order mark, otherwise the ANSI code page (where a
// deployment made for Windows has its config.ini).
namespace {

std::wstring FullPath(const std::wstring& path)
{
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return path;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return path;
    full.resize(length);
    return full;
}

// A path the profile functions take: below MAX_PATH characters, without the
// \\?\ prefix; "" when there is none.
std::wstring ProfilePath(const std::wstring& full)
{
    constexpr std::wstring_view prefix = L"\\\\?\\";
    if (full.size() < MAX_PATH)
        return full;
    const std::wstring longForm = full.starts_with(prefix) ? full : std::wstring(prefix) + full;
    const DWORD needed = ::GetShortPathNameW(longForm.c_str(), nullptr, 0);
    if (needed == 0)
        return {};
    std::wstring shortForm(needed, L'\0');
    const DWORD length = ::GetShortPathNameW(longForm.c_str(), shortForm.data(), needed);
    if (length == 0 || length >= needed)
        return {};
    shortForm.resize(length);
    if (shortForm.starts_with(prefix) && !shortForm.starts_with(L"\\\\?\\UNC\\"))
        shortForm.erase(0, prefix.size());
    return shortForm.size() < MAX_PATH ? shortForm : std::wstring();
}

// Cuts UTF-16 text after maxChars code points, never inside a pair.
std::wstring CutToCodePoints(const std::wstring& text, std::size_t maxChars)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool low = text[i] >= 0xDC00 && text[i] <= 0xDFFF;
        if (!low || i == 0 || !(text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF)) {
            if (chars == maxChars)
                return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

} // namespace

std::string ReadIniValue(const std::string& path, const std::string& section, const std::string& key,
                         std::size_t maxChars)
{
    if (section.empty() || key.empty())
        return {}; // a null name would list the sections or keys instead
    const std::wstring file = WidePath(path);
    const std::wstring fullFile = FullPath(file);
    if (::GetFileAttributesW(fullFile.c_str()) == INVALID_FILE_ATTRIBUTES)
        return {};
    const std::wstring profileFile = ProfilePath(fullFile);
    if (profileFile.empty())
        return {};
    const std::wstring wideSection = Widen(section);
    const std::wstring wideKey = Widen(key);
    // Room for maxChars pairs and the terminator; grown while the value
    // fills it (the functions then return size - 1).
    std::vector<wchar_t> buffer(2 * maxChars + 2);
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = ::GetPrivateProfileStringW(wideSection.c_str(), wideKey.c_str(), L"",
                                                        buffer.data(), size, profileFile.c_str());
        if (length + 1 < size || size >= (1u << 20))
            return Narrow(CutToCodePoints(std::wstring(buffer.data(), length), maxChars));
        buffer.resize(buffer.size() * 2);
    }
}
