/*
 * Lists writable roots a user can put files under, and reports free space below a path. List puts
 * the home folder first, then reads /proc/self/mounts. It keeps local block-device mounts, marked
 * removable when sysfs says their disk is, and known network filesystems. It drops pseudo
 * filesystems, repeated roots and roots the user cannot write. FreeBytes climbs to the nearest
 * existing folder and asks statvfs. One static MachineDrives serves every caller through
 * SystemDrives.
 */
#include "platform/Drives.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>

#include <mntent.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

std::string WithSlash(std::string path)
{
    // Adds a '/' only when it is missing, so "/home/a" and "/home/a/" both become "/home/a/" and
    // match in the seen set; an empty path becomes "/".
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

std::string HomeFolder()
{
    // HOME counts only when it is absolute; otherwise the password entry of the real user is used.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    // Empty when neither source gives a folder; List then starts with the mounts.
    return {};
}

bool IsRemoteType(std::string_view type)
{
    static const std::set<std::string_view> remote = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs",
        "9p", "fuse.sshfs", "fuse.rclone", "fuse.s3fs", "davfs", "fuse.davfs2"};
    // Exact match only: an unlisted FUSE type such as "fuse.foo" is not remote and, having no
    // /dev/ device, is skipped.
    return remote.contains(type);
}

// Whether the whole disk under a /dev node is removable (USB sticks, cards).
bool IsRemovableDevice(const std::string& device)
{
    std::error_code error;
    // Resolves links such as /dev/disk/by-uuid entries to the real node, whose file name (e.g.
    // sda1) is also its name under /sys/class/block.
    const auto node = std::filesystem::canonical(device, error);
    if (error)
        return false;
    auto sysEntry = std::filesystem::canonical("/sys/class/block" / node.filename(), error);
    if (error)
        return false;
    // A partition's folder sits inside its disk's folder.
    if (std::filesystem::exists(sysEntry / "partition", error))
        sysEntry = sysEntry.parent_path();
    // If the flag cannot be opened or read, value stays '0' and the device counts as fixed.
    std::ifstream flag(sysEntry / "removable");
    char value = '0';
    flag >> value;
    return value == '1';
}

class MachineDrives final : public IDrives {
public:
    std::vector<DriveRoot> List() const override
    {
        std::vector<DriveRoot> roots;
        std::set<std::string> seen;
        const std::string home = HomeFolder();
        if (!home.empty()) {
            roots.push_back({WithSlash(home), DriveType::Fixed});
            seen.insert(WithSlash(home));
        }
        FILE* table = ::setmntent("/proc/self/mounts", "r");
        if (table == nullptr)
            return roots;
        mntent entry;
        char text[4096];
        while (::getmntent_r(table, &entry, text, sizeof text) != nullptr) {
            const std::string device = entry.mnt_fsname;
            const std::string type = entry.mnt_type;
            const std::string root = WithSlash(entry.mnt_dir);
            DriveType kind;
            if (IsRemoteType(type))
                kind = DriveType::Remote;
            else if (device.starts_with("/dev/"))
                kind = IsRemovableDevice(device) ? DriveType::Removable : DriveType::Fixed;
            else
                continue; // pseudo filesystems: proc, sysfs, tmpfs, overlay...
            // The first mount seen for a root wins. Roots the real user cannot write are skipped,
            // because access() checks real ids.
            if (seen.contains(root) || ::access(entry.mnt_dir, W_OK) != 0)
                continue;
            seen.insert(root);
            roots.push_back({root, kind});
        }
        ::endmntent(table);
        return roots;
    }

    std::optional<std::uint64_t> FreeBytes(const std::string& path) const override
    {
        // A folder that does not exist yet is on the volume of its nearest
        // existing parent.
        std::filesystem::path probe = path.empty() ? "/" : path;
        std::error_code error;
        // Stops at "/", which has no relative part. For example, "/mnt/new/a" with only /mnt
        // existing is measured at /mnt.
        while (!std::filesystem::exists(probe, error) && probe.has_relative_path())
            probe = probe.parent_path();
        struct statvfs info;
        if (::statvfs(probe.c_str(), &info) != 0)
            return std::nullopt;
        // f_bavail counts only blocks free to unprivileged users, so blocks reserved for root are
        // left out.
        return std::uint64_t(info.f_bavail) * std::uint64_t(info.f_frsize);
    }
};

} // namespace

const IDrives& SystemDrives()
{
    // Built once on first use; the initialisation is thread-safe, and the object lives until the
    // program ends.
    static const MachineDrives drives;
    return drives;
}
