#include "platform/ProgramLauncher.h"

#include <cerrno>

#include <windows.h>

#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"

// The program is held open without FILE_SHARE_WRITE and FILE_SHARE_DELETE
// from its check to its start: while it is open nobody can change, rename,
// delete or replace it, so the file CreateProcessW starts by its path is the
// file that was digested. CreateProcessW opens the image for reading and
// executing only, which that sharing allows. Windows needs no execute bit.
namespace {

HANDLE Handle(const File& file)
{
    return reinterpret_cast<HANDLE>(file.NativeHandle());
}

// A command line holding only the program's quoted name (its argv[0]).
std::wstring CommandLineOf(const std::wstring& program)
{
    std::wstring line = L"\"";
    for (wchar_t c : program) {
        if (c == L'"')
            return L"\"\"";
        line += c;
    }
    return line + L"\"";
}

} // namespace

int OpenProgram(const std::string& path, File& program)
{
    program.Close();
    HANDLE handle = ::CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return ErrnoFromWin32Error(::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        const int error = ErrnoFromWin32Error(::GetLastError());
        ::CloseHandle(handle);
        return error;
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        ::CloseHandle(handle);
        return EACCES;
    }
    program = File(reinterpret_cast<File::Native>(handle));
    return 0;
}

int LaunchOpenedProgram(const File& program, const std::string& path, std::int64_t* child)
{
    if (!program.IsOpen() || Handle(program) == INVALID_HANDLE_VALUE)
        return EBADF;
    const std::wstring wide = WidePath(path);
    std::wstring commandLine = CommandLineOf(Widen(path));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(wide.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        const DWORD error = ::GetLastError();
        return error == ERROR_BAD_EXE_FORMAT ? ENOEXEC : ErrnoFromWin32Error(error);
    }
    if (child != nullptr)
        *child = process.dwProcessId;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return 0;
}
