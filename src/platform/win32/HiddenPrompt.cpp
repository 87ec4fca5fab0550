/*
 * Asks for a line of text without showing it. The prompt goes to the console output when that
 * opens, and echo is turned off on the console input. UTF-16 units are read one at a time up to
 * the newline, then the saved mode is restored and the answer is converted with Narrow. Gives
 * nothing when the console input cannot be opened or is not a console.
 */
#include "platform/HiddenPrompt.h"

#include <windows.h>

#include "platform/win32/WideText.h"

// The console's own input and output (CONIN$, CONOUT$), read as UTF-16 with
// echo off.
std::optional<std::string> AskHidden(const std::string& prompt)
{
    HANDLE input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE)
        return std::nullopt;
    HANDLE output = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    const std::wstring widePrompt = Widen(prompt);
    DWORD done = 0;
    if (output != INVALID_HANDLE_VALUE)
        ::WriteConsoleW(output, widePrompt.c_str(), static_cast<DWORD>(widePrompt.size()), &done, nullptr);
    DWORD saved = 0;
    const bool haveConsole = ::GetConsoleMode(input, &saved) != 0;
    if (haveConsole)
        ::SetConsoleMode(input, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT);
    std::wstring answer;
    wchar_t c = 0;
    // Stops at '\n', at a failed read or at a read of no unit.
    while (::ReadConsoleW(input, &c, 1, &done, nullptr) && done == 1 && c != L'\n')
        answer += c;
    if (haveConsole)
        ::SetConsoleMode(input, saved);
    if (output != INVALID_HANDLE_VALUE) {
        ::WriteConsoleW(output, L"\r\n", 2, &done, nullptr);
        ::CloseHandle(output);
    }
    ::CloseHandle(input);
    // Input that is not a console gives no answer, whatever the loop read.
    if (!haveConsole)
        return std::nullopt;
    // Line input ends with "\r\n", so a '\r' is left before the '\n'.
    if (!answer.empty() && answer.back() == L'\r')
        answer.pop_back();
    return Narrow(answer);
}
