#include "support/TestData.h"

#include <windows.h>

// The read-only attribute on a folder keeps new files out only where the
// system honours it: the folder counts as refusing once a probe file cannot
// be made in it. Wine started as root honours nothing of the kind.

namespace {

bool SetReadOnly(const std::filesystem::path& folder, bool on)
{
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD wanted = on ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~FILE_ATTRIBUTE_READONLY);
    return ::SetFileAttributesW(folder.c_str(), wanted) != 0;
}

bool RefusesNewFiles(const std::filesystem::path& folder)
{
    const std::filesystem::path probe = folder / "immutable-probe";
    const HANDLE handle = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return true;
    ::CloseHandle(handle);
    ::DeleteFileW(probe.c_str());
    return false;
}

} // namespace

ImmutableFolder::ImmutableFolder(const std::filesystem::path& folder) : m_folder(folder)
{
    if (!SetReadOnly(m_folder, true))
        return;
    m_set = RefusesNewFiles(m_folder);
    if (!m_set)
        SetReadOnly(m_folder, false);
}

ImmutableFolder::~ImmutableFolder()
{
    if (m_set)
        SetReadOnly(m_folder, false);
}
