#include "platform/Drives.h"

#include <vector>

#include <windows.h>

#include "platform/win32/WideText.h"

// The drive letters the system reports (GetLogicalDriveStringsW), in their
// order, each with its drive type; free space from GetDiskFreeSpaceExW.
// Roots are "C:\" and the like. Unlike the Linux list there is no home
// folder in front: the user's drives are the letters.
namespace {

DriveType TypeOf(const std::wstring& root)
{
    switch (::GetDriveTypeW(root.c_str())) {
    case DRIVE_FIXED: return DriveType::Fixed;
    case DRIVE_REMOVABLE: return DriveType::Removable;
    case DRIVE_REMOTE: return DriveType::Remote;
    default: return DriveType::Other; // CD and DVD drives, RAM disks, unknown
    }
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class MachineDrives final : public IDrives {
public:
    std::vector<DriveRoot> List() const override
    {
        std::vector<wchar_t> buffer(MAX_PATH);
        DWORD length = ::GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length > buffer.size()) {
            buffer.resize(length + 1);
            length = ::GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
        }
        std::vector<DriveRoot> roots;
        // "C:\<NUL>D:\<NUL>...<NUL>"
        for (const wchar_t* root = buffer.data(); length > 0 && *root != L'\0'; root += wcslen(root) + 1)
            roots.push_back({Narrow(root), TypeOf(root)});
        return roots;
    }

    std::optional<std::uint64_t> FreeBytes(const std::string& path) const override
    {
        // A folder that does not exist yet is on the volume of its nearest
        // existing parent.
        std::wstring probe = WidePath(path);
        while (!probe.empty() && !IsFolder(probe)) {
            while (!probe.empty() && probe.back() == L'\\')
                probe.pop_back();
            const std::size_t slash = probe.rfind(L'\\');
            if (slash == std::wstring::npos)
                return std::nullopt;
            probe.resize(slash + 1);
        }
        ULARGE_INTEGER available{};
        if (probe.empty() || !::GetDiskFreeSpaceExW(probe.c_str(), &available, nullptr, nullptr))
            return std::nullopt;
        return available.QuadPart;
    }
};

} // namespace

const IDrives& SystemDrives()
{
    static const MachineDrives drives;
    return drives;
}
