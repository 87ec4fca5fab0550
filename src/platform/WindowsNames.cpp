/*
 * Tests one level of a name against what Windows refuses. FindWindowsNameFault scans characters
 * first, then cuts the extension and trailing spaces to test device names with IsDeviceName, which
 * compares ASCII-folded text through EqualsIgnoringCase, and last looks at the final character.
 */
#include "platform/WindowsNames.h"

#include <array>

namespace {

// Only ASCII a-z change, so bytes of multibyte UTF-8 text are never altered.
char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// upper must already be uppercase; only text is folded.
bool EqualsIgnoringCase(std::string_view text, std::string_view upper)
{
    if (text.size() != upper.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (Upper(text[i]) != upper[i])
            return false;
    }
    return true;
}

// Whether base (the part before the first dot, trailing spaces dropped, as
// Windows reads it) names a device.
bool IsDeviceName(std::string_view base)
{
    static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const std::string_view name : kNames) {
        if (EqualsIgnoringCase(base, name))
            return true;
    }
    // COM0-COM9 and LPT0-LPT9.
    if (base.size() == 4 && base[3] >= '0' && base[3] <= '9')
        return EqualsIgnoringCase(base.substr(0, 3), "COM") || EqualsIgnoringCase(base.substr(0, 3), "LPT");
    return false;
}

} // namespace

WindowsNameFault FindWindowsNameFault(std::string_view component)
{
    for (const char c : component) {
        const auto byte = static_cast<unsigned char>(c);
        // ':' is tested in the same pass as the forbidden characters, so whichever comes first
        // decides: "a:b*" gives StreamColon.
        if (c == ':')
            return WindowsNameFault::StreamColon;
        if (byte < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*')
            return WindowsNameFault::ForbiddenCharacter;
    }
    // Without a dot find gives npos and the whole component is the base; "nul .txt" gives "nul "
    // and then "nul".
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    if (IsDeviceName(base))
        return WindowsNameFault::DeviceName;
    // Reached only when no device matched, so "nul." reports DeviceName, not this.
    if (!component.empty() && (component.back() == '.' || component.back() == ' '))
        return WindowsNameFault::EndsWithDotOrSpace;
    return WindowsNameFault::None;
}
