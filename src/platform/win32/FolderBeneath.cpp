#include "platform/FolderBeneath.h"

#include <string_view>
#include <vector>

#include <windows.h>
#include <winternl.h>

#include "platform/RelativeName.h"
#include "platform/WindowsNames.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"

// The Windows twin. The folder is held open as a directory handle, and every
// step below it is an NtCreateFile relative to the handle of the level above
// (OBJECT_ATTRIBUTES.RootDirectory), one component at a time, so that no
// path is ever parsed again from the top. Each component is opened with
// FILE_OPEN_REPARSE_POINT, which opens a symbolic link, junction or other
// reparse point itself instead of what it points to; one found on the way,
// or as the file asked for, is a Link. The entry's attributes are also read
// from its folder's listing, which names a reparse point on systems whose
// handles do not (Wine shows a linked folder so).
//
// Names: components between '/' (ListedNameToLocalPath), as on Linux. A
// component holding '\' (another level to the system) is Outside, like "."
// and ".."; so is one Windows cannot hold as a name (WindowsNameFault: ':' of
// a stream or drive, device names, a trailing dot or space, forbidden
// characters). The lists are refused for those already; refusing them here
// as well keeps a file no other program could open by its path (a relative
// open under a handle would make "CON" a file named CON) out of the folder
// whatever name reaches it.
//
// Files are opened with every sharing mode, as POSIX descriptors share,
// synchronous, so that File reads and writes at offsets; never inherited.
// In ntdll, not declared by the compiler's headers.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apcContext,
                                               PIO_STATUS_BLOCK io, PVOID buffer, ULONG length,
                                               FILE_INFORMATION_CLASS informationClass, BOOLEAN singleEntry,
                                               PUNICODE_STRING fileName, BOOLEAN restartScan);

namespace {

constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103);
constexpr NTSTATUS kFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS kNameInvalid = static_cast<NTSTATUS>(0xC0000033);
constexpr NTSTATUS kDeletePending = static_cast<NTSTATUS>(0xC0000056);

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

FolderStatus Result(FolderResult result)
{
    return FolderStatus{result, FileError::None};
}

FolderStatus FromWin32(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return Result(FolderResult::NotFound);
    case ERROR_DIRECTORY:
        return Result(FolderResult::NotRegular);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return Result(FolderResult::Exists);
    default:
        return FolderStatus{FolderResult::IoError,
                            error == ERROR_SUCCESS ? FileError::Other : FileErrorOfWin32Error(error)};
    }
}

FolderStatus FromNtStatus(NTSTATUS status)
{
    switch (status) {
    case kNameNotFound:
    case kPathNotFound:
    case kDeletePending:
        return Result(FolderResult::NotFound);
    case kNameCollision:
        return Result(FolderResult::Exists);
    case kNotADirectory:
    case kFileIsADirectory:
        return Result(FolderResult::NotRegular);
    case kNameInvalid:
        return Result(FolderResult::Outside);
    default:
        return FromWin32(::RtlNtStatusToDosError(status));
    }
}

// Owns one handle.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() { Reset(); }
    Handle(Handle&& other) noexcept : m_handle(other.Release()) {}
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    HANDLE Get() const { return m_handle; }
    HANDLE* Out() { return &m_handle; }
    HANDLE Release()
    {
        HANDLE handle = m_handle;
        m_handle = nullptr;
        return handle;
    }
    void Reset(HANDLE handle = nullptr)
    {
        if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_handle);
        m_handle = handle;
    }

private:
    HANDLE m_handle = nullptr;
};

// The components of a relative name as wide names, or nothing when one of
// them would leave the folder (SplitRelativeName), holds a '\\', which
// Windows would take as another level, or is no name on Windows.
bool SplitRelative(const std::string& relative, std::vector<std::wstring>& parts)
{
    parts.clear();
    std::vector<std::string_view> names;
    if (!SplitRelativeName(relative, names))
        return false;
    for (const std::string_view name : names) {
        if (name.find('\\') != std::string_view::npos || FindWindowsNameFault(name) != WindowsNameFault::None)
            return false;
        parts.push_back(Widen(std::string(name)));
    }
    return true;
}

// NtCreateFile of one component below parent; the NT status.
NTSTATUS OpenBelow(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                   Handle& out)
{
    UNICODE_STRING unicode;
    unicode.Buffer = const_cast<PWSTR>(name.c_str());
    unicode.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    unicode.MaximumLength = unicode.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status = ::NtCreateFile(&handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io,
                                           nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll, disposition,
                                           options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
                                           nullptr, 0);
    if (status >= 0)
        out.Reset(handle);
    return status;
}

// The attributes of what is open, and of its entry in parent's listing.
DWORD AttributesOf(HANDLE parent, const std::wstring& name, HANDLE opened)
{
    DWORD attributes = 0;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof tag))
        attributes |= tag.FileAttributes;
    // A listing of its own: a handle keeps the first name asked of it.
    Handle listing;
    if (OpenBelow(parent, std::wstring(), FILE_LIST_DIRECTORY, FILE_OPEN, FILE_DIRECTORY_FILE, listing) < 0)
        return attributes;
    alignas(8) unsigned char buffer[sizeof(FILE_DIRECTORY_INFORMATION) + 520 * sizeof(wchar_t)];
    UNICODE_STRING mask;
    mask.Buffer = const_cast<PWSTR>(name.c_str());
    mask.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    mask.MaximumLength = mask.Length;
    IO_STATUS_BLOCK io{};
    if (::NtQueryDirectoryFile(listing.Get(), nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                               FileDirectoryInformation, TRUE, &mask, TRUE) >= 0) {
        attributes |= reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(buffer)->FileAttributes;
    }
    return attributes;
}

// Moves current one level down into the folder name, never through a link.
FolderStatus StepInto(Handle& current, const std::wstring& name, bool create)
{
    Handle next;
    NTSTATUS status =
        OpenBelow(current.Get(), name, kFolderAccess, create ? FILE_OPEN_IF : FILE_OPEN, FILE_DIRECTORY_FILE, next);
    if (status == kNotADirectory) {
        // A file, or a link to a file, stands there.
        Handle entry;
        if (OpenBelow(current.Get(), name, 0, FILE_OPEN, 0, entry) >= 0 &&
            (AttributesOf(current.Get(), name, entry.Get()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return Result(FolderResult::Link);
        return Result(FolderResult::NotRegular);
    }
    if (status < 0)
        return FromNtStatus(status);
    if ((AttributesOf(current.Get(), name, next.Get()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Result(FolderResult::Link);
    current = std::move(next);
    return Result(FolderResult::Ok);
}

Handle Duplicate(HANDLE handle)
{
    HANDLE copy = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    return Handle(copy);
}

} // namespace

FolderBeneath::FolderBeneath(const std::string& folder, Resolve)
    : m_openat2(false)
{
    // The folder itself may be a link the user chose: follow that one.
    HANDLE handle = ::CreateFileW(WidePath(folder).c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        m_status = FromWin32(::GetLastError());
        return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::CloseHandle(handle);
        m_status = Result(FolderResult::NotRegular);
        return;
    }
    m_root = reinterpret_cast<File::Native>(handle);
}

FolderBeneath::~FolderBeneath()
{
    if (m_root != File::kNoFile)
        ::CloseHandle(reinterpret_cast<HANDLE>(m_root));
}

// The private steps, with the handles they need.
struct FolderBeneath::Walk {
    static HANDLE Root(const FolderBeneath& folder) { return reinterpret_cast<HANDLE>(folder.m_root); }

    // The folder that holds relative's last component, and that component.
    static FolderStatus OpenParent(const FolderBeneath& self, const std::string& relative, Handle& parent,
                                   std::wstring& leaf, bool create = false)
    {
        if (!self.m_status.Ok())
            return self.m_status;
        std::vector<std::wstring> parts;
        if (!SplitRelative(relative, parts))
            return Result(FolderResult::Outside);
        leaf = parts.back();
        parts.pop_back();
        Handle current = Duplicate(Root(self));
        if (current.Get() == nullptr)
            return FromWin32(::GetLastError());
        for (const auto& part : parts) {
            if (const FolderStatus step = StepInto(current, part, create); !step.Ok())
                return step;
        }
        parent = std::move(current);
        return Result(FolderResult::Ok);
    }

    // The regular file relative, opened with access and disposition.
    static FolderStatus OpenFile(const FolderBeneath& self, const std::string& relative, ACCESS_MASK access,
                                 ULONG disposition, Handle& file)
    {
        Handle parent;
        std::wstring leaf;
        auto status = OpenParent(self, relative, parent, leaf);
        if (!status.Ok())
            return status;
        Handle opened;
        const NTSTATUS result = OpenBelow(parent.Get(), leaf, access, disposition, FILE_NON_DIRECTORY_FILE, opened);
        if (result == kNameCollision) {
            Handle entry;
            if (OpenBelow(parent.Get(), leaf, 0, FILE_OPEN, 0, entry) >= 0 &&
                (AttributesOf(parent.Get(), leaf, entry.Get()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
                return Result(FolderResult::Link);
        }
        if (result < 0)
            return FromNtStatus(result);
        const DWORD attributes = AttributesOf(parent.Get(), leaf, opened.Get());
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return Result(FolderResult::Link);
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return Result(FolderResult::NotRegular);
        file = std::move(opened);
        return Result(FolderResult::Ok);
    }

    // What stands at relative, opened to be looked at (or deleted).
    static FolderStatus OpenEntry(const FolderBeneath& self, const std::string& relative, ACCESS_MASK access,
                                  Handle& parent, std::wstring& leaf, Handle& entry, DWORD& attributes)
    {
        auto status = OpenParent(self, relative, parent, leaf);
        if (!status.Ok())
            return status;
        const NTSTATUS result = OpenBelow(parent.Get(), leaf, access, FILE_OPEN, 0, entry);
        if (result < 0)
            return FromNtStatus(result);
        attributes = AttributesOf(parent.Get(), leaf, entry.Get());
        return Result(FolderResult::Ok);
    }
};

namespace {

FolderStatus Handed(FolderStatus status, Handle& opened, File& file)
{
    if (status.Ok())
        file = File(reinterpret_cast<File::Native>(opened.Release()));
    return status;
}

} // namespace

FolderStatus FolderBeneath::OpenForReading(const std::string& relative, File& file) const
{
    Handle opened;
    return Handed(Walk::OpenFile(*this, relative, GENERIC_READ, FILE_OPEN, opened), opened, file);
}

FolderStatus FolderBeneath::OpenForWriting(const std::string& relative, File& file) const
{
    // Emptied after the checks, never before: what is opened may be a link.
    Handle opened;
    auto status = Walk::OpenFile(*this, relative, GENERIC_WRITE, FILE_OPEN_IF, opened);
    if (!status.Ok())
        return status;
    FILE_END_OF_FILE_INFO end{};
    if (!::SetFileInformationByHandle(opened.Get(), FileEndOfFileInfo, &end, sizeof end))
        return FromWin32(::GetLastError());
    return Handed(status, opened, file);
}

FolderStatus FolderBeneath::OpenForUpdate(const std::string& relative, File& file) const
{
    Handle opened;
    return Handed(Walk::OpenFile(*this, relative, GENERIC_READ | GENERIC_WRITE, FILE_OPEN_IF, opened), opened,
                  file);
}

FolderStatus FolderBeneath::CreateFresh(const std::string& relative, File& file) const
{
    Handle opened;
    return Handed(Walk::OpenFile(*this, relative, GENERIC_WRITE, FILE_CREATE, opened), opened, file);
}

FolderStatus FolderBeneath::MakeDirectoriesOf(const std::string& relative) const
{
    Handle parent;
    std::wstring leaf;
    return Walk::OpenParent(*this, relative, parent, leaf, true);
}

FolderStatus FolderBeneath::Rename(const std::string& from, const std::string& to) const
{
    Handle fromParent, source;
    std::wstring fromLeaf;
    DWORD attributes = 0;
    auto status = Walk::OpenEntry(*this, from, DELETE, fromParent, fromLeaf, source, attributes);
    if (!status.Ok())
        return status;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Result(FolderResult::Link);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Result(FolderResult::NotRegular);
    Handle toParent;
    std::wstring toLeaf;
    status = Walk::OpenParent(*this, to, toParent, toLeaf);
    if (!status.Ok())
        return status;
    Handle target;
    if (OpenBelow(toParent.Get(), toLeaf, 0, FILE_OPEN, 0, target) >= 0) {
        const DWORD targetAttributes = AttributesOf(toParent.Get(), toLeaf, target.Get());
        if ((targetAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (targetAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            return Result(FolderResult::NotRegular);
    }
    target.Reset();
    // Renamed relative to the target's folder handle, replacing what is there.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + toLeaf.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = toParent.Get();
    rename->FileNameLength = static_cast<ULONG>(toLeaf.size() * sizeof(wchar_t));
    std::copy(toLeaf.begin(), toLeaf.end(), rename->FileName);
    IO_STATUS_BLOCK io{};
    const NTSTATUS result = ::NtSetInformationFile(source.Get(), &io, rename, static_cast<ULONG>(buffer.size()),
                                                   FileRenameInformation);
    return result < 0 ? FromNtStatus(result) : Result(FolderResult::Ok);
}

FolderStatus FolderBeneath::Unlink(const std::string& relative) const
{
    Handle parent, entry;
    std::wstring leaf;
    DWORD attributes = 0;
    auto status = Walk::OpenEntry(*this, relative, DELETE, parent, leaf, entry, attributes);
    if (!status.Ok())
        return status;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return Result(FolderResult::NotRegular);
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(entry.Get(), FileDispositionInfo, &disposition, sizeof disposition))
        return FromWin32(::GetLastError());
    return Result(FolderResult::Ok);
}

FolderStatus FolderBeneath::Length(const std::string& relative, std::uint64_t& length) const
{
    Handle parent, entry;
    std::wstring leaf;
    DWORD attributes = 0;
    auto status = Walk::OpenEntry(*this, relative, 0, parent, leaf, entry, attributes);
    if (!status.Ok())
        return status;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Result(FolderResult::Link);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Result(FolderResult::NotRegular);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(entry.Get(), &size))
        return FromWin32(::GetLastError());
    length = static_cast<std::uint64_t>(size.QuadPart);
    return Result(FolderResult::Ok);
}

FolderStatus FolderBeneath::Exists(const std::string& relative) const
{
    std::uint64_t ignored = 0;
    return Length(relative, ignored);
}

FolderStatus FolderBeneath::SyncFileSystem() const
{
    if (!m_status.Ok())
        return m_status;
    // The volume the folder is on, flushed whole: files land without a flush
    // of their own. Flushing a volume takes the right to write it (the
    // program runs as administrator); without it the caller keeps nothing
    // that relies on the flush.
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = ::GetFinalPathNameByHandleW(Walk::Root(*this), path, MAX_PATH, VOLUME_NAME_GUID);
    if (length == 0 || length > MAX_PATH)
        return FromWin32(::GetLastError());
    // "\\?\Volume{...}\folder" -> "\\?\Volume{...}" opens the volume itself.
    std::wstring volume(path, length);
    const auto end = volume.find(L'\\', 4);
    if (end != std::wstring::npos)
        volume.resize(end);
    HANDLE handle = ::CreateFileW(volume.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return FromWin32(::GetLastError());
    const bool flushed = ::FlushFileBuffers(handle) != 0;
    const DWORD error = flushed ? 0 : ::GetLastError();
    ::CloseHandle(handle);
    return flushed ? Result(FolderResult::Ok) : FromWin32(error);
}

void FolderBeneath::ForgetHeldFolders() const
{
    // Every step here walks from the root's handle; no folder below it is
    // held between operations.
    m_held.clear();
}
