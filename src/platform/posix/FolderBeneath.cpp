#include "platform/FolderBeneath.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/RelativeName.h"
#include "platform/posix/FileErrorOfErrno.h"
#include "platform/posix/UniqueFd.h"

namespace {

FolderStatus Result(FolderResult result)
{
    return FolderStatus{result, FileError::None};
}

FolderStatus IoFailure(int error)
{
    const FileError cause = FileErrorOfErrno(error);
    return FolderStatus{FolderResult::IoError, cause != FileError::None ? cause : FileError::Other};
}

FolderStatus FromErrno(int error)
{
    switch (error) {
    case ENOENT:
        return Result(FolderResult::NotFound);
    case ELOOP:
        return Result(FolderResult::Link);
    case EXDEV:
        return Result(FolderResult::Outside);
    case ENOTDIR:
    case EISDIR:
    case ENXIO: // a FIFO opened for writing with no reader, or a device
    case ENODEV:
        return Result(FolderResult::NotRegular);
    case EEXIST:
        return Result(FolderResult::Exists);
    default:
        return IoFailure(error);
    }
}

// What stands at parent/name when a folder was expected there.
FolderStatus WhyNotAFolder(int parent, const std::string& name, int error)
{
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode))
            return Result(FolderResult::Link);
        if (!S_ISDIR(info.st_mode))
            return Result(FolderResult::NotRegular);
    }
    return FromErrno(error);
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Moves current one level down into the folder name, never through a link.
FolderStatus StepInto(UniqueFd& current, const std::string& name)
{
    const int fd = ::openat(current.Get(), name.c_str(), kFolderFlags);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR)
            return WhyNotAFolder(current.Get(), name, error);
        return FromErrno(error);
    }
    current.Reset(fd);
    return Result(FolderResult::Ok);
}

FolderStatus StatEntry(int parent, const std::string& leaf, struct stat& info)
{
    if (::fstatat(parent, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return FromErrno(errno);
    if (S_ISLNK(info.st_mode))
        return Result(FolderResult::Link);
    if (!S_ISREG(info.st_mode))
        return Result(FolderResult::NotRegular);
    return Result(FolderResult::Ok);
}


} // namespace

FolderBeneath::FolderBeneath(const std::string& folder, Resolve resolve)
    : m_openat2(resolve == Resolve::Auto)
{
    // The folder itself may be a link the user chose: follow that one.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        m_status = FromErrno(errno);
        return;
    }
    m_root = fd;
}

FolderBeneath::~FolderBeneath()
{
    ForgetHeldFolders();
    if (m_root != File::kNoFile)
        ::close(static_cast<int>(m_root));
}

FolderStatus FolderBeneath::SyncFileSystem() const
{
    if (!m_status.Ok())
        return m_status;
    if (::syncfs(static_cast<int>(m_root)) != 0)
        return IoFailure(errno);
    return Result(FolderResult::Ok);
}

void FolderBeneath::ForgetHeldFolders() const
{
    for (const auto& [path, fd] : m_held)
        ::close(static_cast<int>(fd));
    m_held.clear();
}

// The private steps, with the descriptors they need. Folder descriptors
// handed out are borrowed: the root or a held folder, owned by the object.
struct FolderBeneath::Walk {
    static int Root(const FolderBeneath& folder) { return static_cast<int>(folder.m_root); }
    static FolderStatus OpenFolderPath(const FolderBeneath& folder, const std::string& path, UniqueFd& out);
    // The folder path ("" for the root) held open, resolved on first use.
    static FolderStatus Held(const FolderBeneath& folder, const std::string& path, int& fd);
    // The folder that holds relative's last component, that component, and
    // the folder's path.
    static FolderStatus OpenParent(const FolderBeneath& folder, const std::string& relative, int& parent,
                                   std::string& leaf, std::string& path);
    // Runs step(parent, leaf) in relative's folder; when something was to be
    // made there and the held folder is gone, once more in a folder resolved
    // again.
    template <class Step>
    static FolderStatus InParent(const FolderBeneath& folder, const std::string& relative, bool makes, Step step);
    static FolderStatus OpenFile(const FolderBeneath& folder, const std::string& relative, int flags,
                                 UniqueFd& file);
};

namespace {

// Whether a held folder was removed since it was opened.
bool Removed(int folder)
{
    struct stat info {};
    return ::fstat(folder, &info) == 0 && info.st_nlink == 0;
}

} // namespace

FolderStatus FolderBeneath::Walk::OpenFolderPath(const FolderBeneath& self, const std::string& path, UniqueFd& folder)
{
    if (self.m_openat2) {
        open_how how {};
        how.flags = kFolderFlags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, Root(self), path.c_str(), &how, sizeof how);
        if (fd >= 0) {
            folder.Reset(static_cast<int>(fd));
            return Result(FolderResult::Ok);
        }
        const int error = errno;
        if (error == ENOSYS)
            self.m_openat2 = false;
        else if (error != ELOOP && error != ENOTDIR)
            return FromErrno(error);
        // A link or a non-folder on the way: the walk below names it.
    }
    // Component walk: each level opened below the last, never through a link.
    std::vector<std::string_view> parts;
    SplitRelativeName(path, parts);
    UniqueFd current(::dup(Root(self)));
    if (!current.Valid())
        return FromErrno(errno);
    for (const auto part : parts) {
        const std::string name(part);
        if (const FolderStatus step = StepInto(current, name); !step.Ok())
            return step;
    }
    folder = std::move(current);
    return Result(FolderResult::Ok);
}

FolderStatus FolderBeneath::Walk::Held(const FolderBeneath& self, const std::string& path, int& fd)
{
    if (path.empty()) {
        fd = Root(self);
        return Result(FolderResult::Ok);
    }
    if (const auto it = self.m_held.find(path); it != self.m_held.end()) {
        fd = static_cast<int>(it->second);
        return Result(FolderResult::Ok);
    }
    UniqueFd opened;
    const FolderStatus status = OpenFolderPath(self, path, opened);
    if (!status.Ok())
        return status;
    fd = opened.Release();
    self.m_held.emplace(path, fd);
    return status;
}

FolderStatus FolderBeneath::Walk::OpenParent(const FolderBeneath& self, const std::string& relative, int& parent,
                                             std::string& leaf, std::string& path)
{
    if (!self.m_status.Ok())
        return self.m_status;
    std::vector<std::string_view> parts;
    if (!SplitRelativeName(relative, parts))
        return Result(FolderResult::Outside);
    leaf.assign(parts.back());
    const std::size_t folderLength = relative.size() - leaf.size();
    path.assign(relative, 0, folderLength == 0 ? 0 : folderLength - 1);
    return Held(self, path, parent);
}

template <class Step>
FolderStatus FolderBeneath::Walk::InParent(const FolderBeneath& self, const std::string& relative, bool makes,
                                           Step step)
{
    int parent = -1;
    std::string leaf;
    std::string path;
    FolderStatus status = OpenParent(self, relative, parent, leaf, path);
    if (!status.Ok())
        return status;
    status = step(parent, leaf);
    if (makes && status.result == FolderResult::NotFound && !path.empty() && Removed(parent)) {
        self.ForgetHeldFolders();
        status = OpenParent(self, relative, parent, leaf, path);
        if (status.Ok())
            status = step(parent, leaf);
    }
    return status;
}

FolderStatus FolderBeneath::Walk::OpenFile(const FolderBeneath& self, const std::string& relative, int flags,
                                           UniqueFd& file)
{
    // A file made here by O_EXCL is a new regular file: no FIFO can be
    // opened, so it needs neither O_NONBLOCK nor a look at its type.
    const bool fresh = (flags & O_EXCL) != 0;
    const int openFlags = flags | O_NOFOLLOW | O_CLOEXEC | (fresh ? 0 : O_NONBLOCK);
    return InParent(self, relative, (flags & O_CREAT) != 0, [&](int parent, const std::string& leaf) {
        const int fd = ::openat(parent, leaf.c_str(), openFlags, 0666);
        if (fd < 0) {
            const int error = errno;
            if (error == EEXIST) {
                // Taken: say so more precisely when a link holds the name.
                struct stat info {};
                if (::fstatat(parent, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
                    return Result(FolderResult::Link);
            }
            return FromErrno(error);
        }
        UniqueFd opened(fd);
        if (!fresh) {
            struct stat info {};
            if (::fstat(opened.Get(), &info) != 0)
                return FromErrno(errno);
            if (!S_ISREG(info.st_mode))
                return Result(FolderResult::NotRegular);
            const int current = ::fcntl(opened.Get(), F_GETFL);
            if (current < 0 || ::fcntl(opened.Get(), F_SETFL, current & ~O_NONBLOCK) != 0)
                return FromErrno(errno);
        }
        file = std::move(opened);
        return Result(FolderResult::Ok);
    });
}

namespace {

FolderStatus Handed(FolderStatus status, UniqueFd& opened, File& file)
{
    if (status.Ok())
        file = File(opened.Release());
    return status;
}

} // namespace

FolderStatus FolderBeneath::OpenForReading(const std::string& relative, File& file) const
{
    UniqueFd opened;
    return Handed(Walk::OpenFile(*this, relative, O_RDONLY, opened), opened, file);
}

FolderStatus FolderBeneath::OpenForWriting(const std::string& relative, File& file) const
{
    // O_TRUNC would empty whatever is opened before fstat can look at it;
    // only regular files can be opened here (links refused, FIFOs and
    // devices refused by type below), so truncate after the check instead.
    UniqueFd opened;
    auto status = Walk::OpenFile(*this, relative, O_WRONLY | O_CREAT, opened);
    if (!status.Ok())
        return status;
    if (::ftruncate(opened.Get(), 0) != 0)
        return FromErrno(errno);
    return Handed(status, opened, file);
}

FolderStatus FolderBeneath::OpenForUpdate(const std::string& relative, File& file) const
{
    UniqueFd opened;
    return Handed(Walk::OpenFile(*this, relative, O_RDWR | O_CREAT, opened), opened, file);
}

FolderStatus FolderBeneath::CreateFresh(const std::string& relative, File& file) const
{
    UniqueFd opened;
    return Handed(Walk::OpenFile(*this, relative, O_WRONLY | O_CREAT | O_EXCL, opened), opened, file);
}

FolderStatus FolderBeneath::MakeDirectoriesOf(const std::string& relative) const
{
    if (!m_status.Ok())
        return m_status;
    std::vector<std::string_view> parts;
    if (!SplitRelativeName(relative, parts))
        return Result(FolderResult::Outside);
    if (parts.size() < 2)
        return Result(FolderResult::Ok);
    // A held folder stands: nothing to make on the way to it.
    const std::size_t folderLength = relative.size() - parts.back().size() - 1;
    if (m_held.count(relative.substr(0, folderLength)) != 0)
        return Result(FolderResult::Ok);
    for (int attempt = 0;; ++attempt) {
        int current = Walk::Root(*this);
        std::string path;
        FolderStatus status = Result(FolderResult::Ok);
        for (std::size_t i = 0; i + 1 < parts.size() && status.Ok(); ++i) {
            const std::string name(parts[i]);
            path += (path.empty() ? "" : "/") + name;
            if (const auto it = m_held.find(path); it != m_held.end()) {
                current = static_cast<int>(it->second);
                continue;
            }
            if (::mkdirat(current, name.c_str(), 0777) != 0 && errno != EEXIST) {
                status = FromErrno(errno);
                break;
            }
            UniqueFd level(::dup(current));
            if (!level.Valid())
                return FromErrno(errno);
            status = StepInto(level, name);
            if (status.Ok()) {
                current = level.Release();
                m_held.emplace(path, current);
            }
        }
        // A held folder on the way that was removed: resolve every level again.
        if (attempt == 0 && status.result == FolderResult::NotFound && current != Walk::Root(*this) &&
            Removed(current)) {
            ForgetHeldFolders();
            continue;
        }
        return status;
    }
}

FolderStatus FolderBeneath::Rename(const std::string& from, const std::string& to) const
{
    for (int attempt = 0;; ++attempt) {
        int fromParent = -1;
        int toParent = -1;
        std::string fromLeaf, fromPath, toLeaf, toPath;
        auto status = Walk::OpenParent(*this, from, fromParent, fromLeaf, fromPath);
        if (status.Ok())
            status = Walk::OpenParent(*this, to, toParent, toLeaf, toPath);
        if (!status.Ok())
            return status;
        struct stat info {};
        status = StatEntry(fromParent, fromLeaf, info);
        if (!status.Ok())
            return status;
        // A folder at the target would take the file inside it on some
        // systems; renameat refuses it with EISDIR (NotRegular), so it
        // needs no look of its own.
        if (::renameat(fromParent, fromLeaf.c_str(), toParent, toLeaf.c_str()) == 0)
            return Result(FolderResult::Ok);
        status = FromErrno(errno);
        // The target's held folder was removed: resolve both again, once.
        if (attempt == 0 && status.result == FolderResult::NotFound && !toPath.empty() && Removed(toParent)) {
            ForgetHeldFolders();
            continue;
        }
        return status;
    }
}

FolderStatus FolderBeneath::Unlink(const std::string& relative) const
{
    return Walk::InParent(*this, relative, false, [](int parent, const std::string& leaf) {
        if (::unlinkat(parent, leaf.c_str(), 0) != 0)
            return FromErrno(errno);
        return Result(FolderResult::Ok);
    });
}

FolderStatus FolderBeneath::Length(const std::string& relative, std::uint64_t& length) const
{
    return Walk::InParent(*this, relative, false, [&](int parent, const std::string& leaf) {
        struct stat info {};
        const FolderStatus status = StatEntry(parent, leaf, info);
        if (status.Ok())
            length = static_cast<std::uint64_t>(info.st_size);
        return status;
    });
}

FolderStatus FolderBeneath::Exists(const std::string& relative) const
{
    std::uint64_t ignored = 0;
    return Length(relative, ignored);
}
