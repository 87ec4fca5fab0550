#include "platform/AtomicFile.h"

#include <atomic>
#include <string>

#include <windows.h>

#include "platform/win32/WideText.h"

// The temporary is a new file beside the target (CREATE_NEW), written,
// flushed with FlushFileBuffers and moved over the target with
// MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). Files take
// their folder's permissions: the program writes OwnerOnly files in the
// user's own folders (%LOCALAPPDATA%, %APPDATA%), which only the user and
// the system may read already.
namespace {

std::atomic<unsigned> g_counter{0};

std::wstring TemporaryBeside(const std::wstring& target)
{
    return target + L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(g_counter.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
}

bool WriteAndFlush(HANDLE file, const std::string& content)
{
    std::size_t done = 0;
    while (done < content.size()) {
        DWORD wrote = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1 << 20));
        if (!::WriteFile(file, content.data() + done, piece, &wrote, nullptr) || wrote == 0)
            return false;
        done += wrote;
    }
    return ::FlushFileBuffers(file) != 0;
}

} // namespace

bool WriteFileAtomically(const std::string& path, const std::string& content, FileAccess)
{
    const std::wstring target = WidePath(path);
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = TemporaryBeside(target);
        file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool written = WriteAndFlush(file, content);
    ::CloseHandle(file);
    if (written &&
        ::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    ::DeleteFileW(temporary.c_str());
    return false;
}
