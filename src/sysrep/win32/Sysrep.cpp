// Sysrep.dll, the machine-info report library this project ships for
// development and tests on Windows: each call appends one line with its six
// arguments (SysrepLine, texts turned from UTF-16 into UTF-8) to the file
// named by SYSREP_LOG, and does nothing when that is unset.
#include <cstdint>
#include <string>

#include <windows.h>

#include "SysrepLine.h"

namespace {

std::string Utf8(const wchar_t* text)
{
    if (text == nullptr || *text == L'\0')
        return {};
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    out.pop_back(); // the terminator
    return out;
}

std::wstring LogPath()
{
    const DWORD needed = ::GetEnvironmentVariableW(L"SYSREP_LOG", nullptr, 0);
    if (needed <= 1)
        return {};
    std::wstring path(needed, L'\0');
    path.resize(::GetEnvironmentVariableW(L"SYSREP_LOG", path.data(), needed));
    return path;
}

} // namespace

extern "C" __declspec(dllexport) std::int32_t
GetAndSendMachineInfo(const wchar_t* iniPath, const wchar_t* version, const wchar_t* steps, std::int32_t first,
                      std::int32_t second, std::int32_t third)
{
    const std::wstring logPath = LogPath();
    if (logPath.empty())
        return 0;
    const std::string line =
        SysrepLine(Utf8(iniPath).c_str(), Utf8(version).c_str(), Utf8(steps).c_str(), first, second, third);
    // Opened for appending only: the system puts each write at the end, so
    // lines from several callers never interleave.
    HANDLE file = ::CreateFileW(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD wrote = 0;
    const BOOL ok = ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
    ::CloseHandle(file);
    return ok && wrote == line.size() ? 1 : 0;
}
