#include "platform/TextConversion.h"

#include <windows.h>

#include "platform/win32/WideText.h"

// Narrow text is in the thread's ANSI code page (CP_THREAD_ACP), as the
// server lists are on a Windows machine: 936 on a Chinese-language system.
// Where that code page is UTF-8 itself, both conversions are the identity,
// as in a UTF-8 locale on Linux.
namespace {

bool AnsiIsUtf8()
{
    CPINFOEXW info{};
    return ::GetCPInfoExW(CP_THREAD_ACP, 0, &info) && info.CodePage == CP_UTF8;
}

// One character of ANSI text at text[i]: two bytes after a lead byte of a
// double-byte code page, else one.
std::size_t CharacterLength(const std::string& text, std::size_t i)
{
    const bool lead = ::IsDBCSLeadByteEx(CP_THREAD_ACP, static_cast<BYTE>(text[i]));
    return lead && i + 1 < text.size() ? 2 : 1;
}

} // namespace

std::string LocaleToUtf8(const std::string& text)
{
    if (text.empty() || AnsiIsUtf8())
        return text;
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length > 0) {
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        ::MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
        return Narrow(wide);
    }
    // Some bytes do not convert: character by character, each that fails
    // becoming U+FFFD (the code page's own default character could be '?'
    // or a letter, and would pass for text).
    std::wstring wide;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t take = CharacterLength(text, i);
        wchar_t unit[2];
        const int got = ::MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, text.data() + i,
                                              static_cast<int>(take), unit, 2);
        if (got > 0) {
            wide.append(unit, static_cast<std::size_t>(got));
        } else {
            wide += L'\xFFFD';
            take = 1;
        }
        i += take;
    }
    return Narrow(wide);
}

std::string Utf8ToLocale(const std::string& text)
{
    if (text.empty() || AnsiIsUtf8())
        return text;
    const std::wstring wide = Widen(text);
    const int size = static_cast<int>(wide.size());
    // No best fit: a character the code page lacks becomes '?', never a
    // look-alike ("／" must not become a path's '/').
    const DWORD flags = WC_NO_BEST_FIT_CHARS;
    const int length =
        ::WideCharToMultiByte(CP_THREAD_ACP, flags, wide.data(), size, nullptr, 0, "?", nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_THREAD_ACP, flags, wide.data(), size, out.data(), length, "?", nullptr);
    return out;
}
