/*
 * Tells whether any thread of this process has a description starting with prefix. It walks a
 * system-wide thread snapshot, skips threads of other processes, and asks each of ours for its
 * description through GetThreadDescription, looked up at run time. If that function is missing or
 * a thread cannot be opened, its name counts as empty, which matches only an empty prefix.
 */
#include "support/ThreadNames.h"

#include <windows.h>
#include <tlhelp32.h>

// The threads of this process from a snapshot, each asked its description
// (GetThreadDescription, looked up as NameCurrentThread looks up the setter).
namespace {

std::string Narrow(const wchar_t* text)
{
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The length from -1 input includes the terminating zero, which pop_back removes later. A
    // result of 0 (failure) or 1 (empty text) gives an empty name.
    if (length <= 1)
        return {};
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    out.pop_back();
    return out;
}

std::string DescriptionOf(DWORD threadId)
{
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Looked up once for the process, and may be null where kernel32 has no such export.
    static const auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (get == nullptr)
        return {};
    const HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId);
    if (thread == nullptr)
        return {};
    std::string name;
    PWSTR description = nullptr;
    if (SUCCEEDED(get(thread, &description)) && description != nullptr) {
        name = Narrow(description);
        ::LocalFree(description);
    }
    ::CloseHandle(thread);
    return name;
}

} // namespace

bool ThreadNamedRuns(const std::string& prefix)
{
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    const DWORD self = ::GetCurrentProcessId();
    bool found = false;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more && !found; more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self)
            found = DescriptionOf(entry.th32ThreadID).rfind(prefix, 0) == 0;
        // dwSize is reset before each next call, as the Toolhelp entry structure expects.
        entry.dwSize = sizeof entry;
    }
    ::CloseHandle(snapshot);
    return found;
}
