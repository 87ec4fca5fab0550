/*
 * Starts lock_holder.exe from this program's folder with its standard input and output on pipes,
 * sends it the lock name and reads its one-byte answer into acquired. The child keeps whatever it
 * got until Kill ends it. If a pipe or the process cannot be made, the constructor returns early
 * and leaves m_process and acquired as they were. Kill ends only a process it has a handle for,
 * then marks it gone, so a second Kill does nothing.
 */
#include "support/LockHolder.h"

#include <filesystem>

#include <windows.h>

namespace {

std::filesystem::path ProgramFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, length)).parent_path();
}

} // namespace

// lock_holder.exe reads the name as one line on its input and writes '1' or
// '0' on its output once it has tried.
LockHolder::LockHolder(const std::string& name)
{
    // Both pipes are made inheritable so the child can get its ends. The parent's ends are then
    // made non-inheritable, so the child holds no copy of its own input's write end, which would
    // keep that input open.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE toChildRead, toChildWrite, fromChildRead, fromChildWrite;
    if (!::CreatePipe(&toChildRead, &toChildWrite, &inherit, 0))
        return;
    if (!::CreatePipe(&fromChildRead, &fromChildWrite, &inherit, 0)) {
        ::CloseHandle(toChildRead);
        ::CloseHandle(toChildWrite);
        return;
    }
    ::SetHandleInformation(toChildWrite, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(fromChildRead, HANDLE_FLAG_INHERIT, 0);

    std::wstring program = (ProgramFolder() / L"lock_holder.exe").wstring();
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = toChildRead;
    startup.hStdOutput = fromChildWrite;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // Inheritance is on so the child receives the pipe ends named in startup. The parent closes
    // its copies of those ends just after this call, whether or not the start worked.
    const BOOL started = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          nullptr, &startup, &process);
    ::CloseHandle(toChildRead);
    ::CloseHandle(fromChildWrite);
    if (started) {
        ::CloseHandle(process.hThread);
        m_process = reinterpret_cast<std::intptr_t>(process.hProcess);
        const std::string line = name + "\n";
        DWORD done = 0;
        ::WriteFile(toChildWrite, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
        char answer = '0';
        // A read that fails or gets no byte, as when the child exits without answering, leaves
        // acquired as it was.
        if (::ReadFile(fromChildRead, &answer, 1, &done, nullptr) && done == 1)
            acquired = answer == '1';
    }
    ::CloseHandle(toChildWrite);
    ::CloseHandle(fromChildRead);
}

void LockHolder::Kill()
{
    // The wait means the child has really ended before Kill returns. Only then is the handle
    // closed.
    if (m_process != -1) {
        const HANDLE process = reinterpret_cast<HANDLE>(m_process);
        ::TerminateProcess(process, 9);
        ::WaitForSingleObject(process, INFINITE);
        ::CloseHandle(process);
    }
    m_process = -1;
}
