/*
 * Manages the names of one listed file below the download folder: the final name, a .tmp partial
 * file holding the bytes received so far, and a .des side file. The side file starts with the
 * 32-character listed digest text and may go on with a newline-framed record of the byte ranges
 * present in the partial. PartialFile checks, compares, removes and commits these names, always
 * through the FolderBeneath. PartialWriter keeps the partial open for update, tracks its ranges
 * and length in memory, and rewrites the side file so that it never claims bytes that have not
 * been flushed. A side file with the digits alone, or none at all, stands for the range [0,
 * length) of the partial.
 */
#include "planning/PartialFile.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "planning/DownloadPlan.h"
#include "planning/Md5.h"
#include "planning/RunningDigest.h"
#include "platform/FolderBeneath.h"

namespace {

// The length of the digest text at the start of each side file.
constexpr std::size_t kDigestLength = 32;
// Longer side files are not read: no record of ranges is that long.
constexpr std::size_t kSideFileLimit = 1 << 20;

// The whole of a small file; nothing when it cannot be opened or read, or
// is longer than limit.
std::optional<std::string> ReadSmallFile(const FolderBeneath& folder, const std::string& relative,
                                         std::size_t limit)
{
    File file;
    if (!folder.OpenForReading(relative, file).Ok())
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        // Each read starts at the length read so far, so the loop needs no file position.
        const std::int64_t got = file.ReadAt(buffer, sizeof buffer, text.size());
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
        // Checked after appending: a file of exactly limit bytes is accepted and limit + 1 is not,
        // even when the excess is still unread.
        if (text.size() > limit)
            return std::nullopt;
    }
}

// Up to 32 bytes of the file's start; the count read, or -1 when it cannot be
// opened.
int ReadHead(const FolderBeneath& folder, const std::string& relative, char head[32])
{
    // A short file yields fewer than 32 bytes, and a read error stops at what was read. An empty
    // file gives 0, not -1.
    File file;
    if (!folder.OpenForReading(relative, file).Ok())
        return -1;
    int total = 0;
    while (total < 32) {
        const std::int64_t n = file.ReadAt(head + total, static_cast<std::size_t>(32 - total),
                                           static_cast<std::uint64_t>(total));
        if (n <= 0)
            break;
        total += static_cast<int>(n);
    }
    return total;
}

// What follows the digest in a side file: nothing (the digits alone), or a
// record of ranges. Nothing at all when the text is neither.
std::optional<std::optional<ByteRanges>> RecordOf(std::string_view text)
{
    // Three outcomes: "<32 digits>" alone gives an empty inner optional, "<32 digits>\n<ranges>\n"
    // gives the ranges, and anything else, such as "<32 digits>x", gives nothing. The digits
    // themselves are not checked here.
    if (text.size() < kDigestLength)
        return std::nullopt;
    text.remove_prefix(kDigestLength);
    if (text.empty())
        return std::optional<ByteRanges>();
    // "\n" alone is refused; "\n\n" passes an empty range text to ByteRanges::FromText.
    if (text.size() < 2 || text.front() != '\n' || text.back() != '\n')
        return std::nullopt;
    const auto ranges = ByteRanges::FromText(text.substr(1, text.size() - 2));
    if (!ranges)
        return std::nullopt;
    return std::optional<ByteRanges>(*ranges);
}

// The file's digest text, or nothing when it cannot be opened or read.
std::optional<std::string> DigestText(const FolderBeneath& folder, const std::string& relative)
{
    File file;
    if (!folder.OpenForReading(relative, file).Ok())
        return std::nullopt;
    Md5Context context;
    unsigned char digest[16];
    if (DigestOpenFile(file, &context, digest) != DigestFileOk)
        return std::nullopt;
    return DigestToHex(digest);
}

// Replaces the side file with text, through a temporary beside it that is
// flushed and renamed into place.
FolderStatus ReplaceSideFile(const FolderBeneath& folder, const std::string& side, const std::string& text)
{
    // On any failure the ".new" file is unlinked, and the side file then keeps its old content;
    // only the rename replaces it.
    const std::string fresh = side + ".new";
    File file;
    FolderStatus status = folder.OpenForWriting(fresh, file);
    if (!status.Ok())
        return status;
    const bool written = file.WriteAt(text.data(), text.size(), 0) && file.Flush();
    // Captured before Close, so that closing cannot replace the error being reported.
    const FileError error = written ? FileError::None : LastFileError();
    file.Close();
    if (!written) {
        folder.Unlink(fresh);
        return FolderStatus{FolderResult::IoError, error};
    }
    status = folder.Rename(fresh, side);
    if (!status.Ok())
        folder.Unlink(fresh);
    return status;
}

} // namespace

// Example: "a/b.pak" gives "a/b.pak.tmp" and "a/b.pak.des"; Final is the name itself.
std::string PartialFile::RelativeName(Name name) const
{
    switch (name) {
    case Name::Partial: return m_relative + ".tmp";
    case Name::Side: return m_relative + ".des";
    case Name::Final: break;
    }
    return m_relative;
}

// Looks at Final, Partial, then Side. The first failure other than NotFound stops the loop, names
// its file in which and leaves the later entries of found unfilled. found is indexed by the Name's
// integer value.
FolderStatus PartialFile::CheckNames(Name& which, NamesFound* found) const
{
    for (const Name name : {Name::Final, Name::Partial, Name::Side}) {
        std::uint64_t length = 0;
        const FolderStatus status = m_folder.Length(RelativeName(name), length);
        if (!status.Ok() && status.result != FolderResult::NotFound) {
            which = name;
            return status;
        }
        if (found != nullptr) {
            found->present[static_cast<int>(name)] = status.Ok();
            found->length[static_cast<int>(name)] = length;
        }
    }
    return FolderStatus{};
}

FolderStatus PartialFile::MakeFolders() const
{
    return m_folder.MakeDirectoriesOf(m_relative);
}

// Compares the first 32 bytes case-sensitively. A shorter side file compares with zero bytes in
// its missing part, and one that cannot be opened returns 0, the same as a match.
int PartialFile::CompareSideFile(const Digest& listed) const
{
    char head[32] = {};
    if (ReadHead(m_folder, RelativeName(Name::Side), head) < 0)
        return 0;
    const int order = std::memcmp(head, listed.data(), listed.size());
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// A well-formed side file that already starts with md5 is left alone, which keeps its range
// record. Any other is replaced by the digits alone.
FolderStatus PartialFile::WriteSideFile(const Digest& md5) const
{
    const std::string side = RelativeName(Name::Side);
    const auto text = ReadSmallFile(m_folder, side, kSideFileLimit);
    if (text && RecordOf(*text) && std::memcmp(text->data(), md5.data(), md5.size()) == 0)
        return FolderStatus{};
    return ReplaceSideFile(m_folder, side, std::string(md5.data(), md5.size()));
}

// No readable side file, or digits alone, gives [0, length). A damaged one gives no ranges, so
// nothing is trusted. A record is cut at the partial's length: [0,100) with a 60-byte partial
// becomes [0,60).
ByteRanges PartialFile::PartialRanges() const
{
    const std::uint64_t length = PartialLength();
    const auto text = ReadSmallFile(m_folder, RelativeName(Name::Side), kSideFileLimit);
    if (!text)
        return ByteRanges::Prefix(length);
    const auto record = RecordOf(*text);
    if (!record)
        return ByteRanges();
    ByteRanges ranges = record->value_or(ByteRanges::Prefix(length));
    ranges.CutAt(length);
    return ranges;
}

// A missing or unreadable partial counts as 0, the same as an empty one.
std::uint64_t PartialFile::PartialLength() const
{
    std::uint64_t length = 0;
    if (!m_folder.Length(RelativeName(Name::Partial), length).Ok())
        return 0;
    return length;
}

bool PartialFile::PartialMatches(const Digest& listed) const
{
    const auto text = DigestText(m_folder, RelativeName(Name::Partial));
    return text && CompareDigestTextIgnoringCase(text->data(), listed) == 0;
}

// Digests the final file and compares its text with the listed one, ignoring case.
int PartialFile::CompareFinal(const Digest& listed) const
{
    const unsigned char zeros[16] = {};
    const std::string text = DigestText(m_folder, RelativeName(Name::Final)).value_or(DigestToHex(zeros));
    return CompareDigestTextIgnoringCase(text.data(), listed);
}

// NotFound counts as success, so removing an absent name is not an error.
FolderStatus PartialFile::Remove(Name name) const
{
    const FolderStatus status = m_folder.Unlink(RelativeName(name));
    return status.result == FolderResult::NotFound ? FolderStatus{} : status;
}

FolderStatus PartialFile::Commit() const
{
    // The side file is unlinked only after the rename succeeds, and a failed unlink is not
    // reported. A failed rename leaves all three names as they were.
    const FolderStatus status = m_folder.Rename(RelativeName(Name::Partial), RelativeName(Name::Final));
    if (status.Ok())
        m_folder.Unlink(RelativeName(Name::Side));
    return status;
}

// Writes the whole content into the partial and renames it to the final name; no side file is
// involved. identity is set only when both steps succeed.
FolderStatus PartialFile::PlaceWhole(const std::string& bytes, std::optional<FileIdentity>& identity) const
{
    identity.reset();
    const std::string partial = RelativeName(Name::Partial);
    File file;
    FolderStatus status = m_folder.CreateFresh(partial, file);
    // An empty partial file may have been left: take its name over.
    if (status.result == FolderResult::Exists)
        status = m_folder.OpenForWriting(partial, file);
    if (!status.Ok())
        return status;
    // A failed write unlinks the partial, so no half-written partial is left for a later resume.
    if (!file.WriteAt(bytes.data(), bytes.size(), 0)) {
        const FileError error = LastFileError();
        file.Close();
        m_folder.Unlink(partial);
        return FolderStatus{FolderResult::IoError, error};
    }
    status = m_folder.Rename(partial, RelativeName(Name::Final));
    if (!status.Ok())
        return status; // the complete partial file stays for Commit
    // Taken after the rename, which changes the file's change time.
    identity = file.Identity();
    return status;
}

FolderStatus PartialFile::SyncFileSystem() const
{
    return m_folder.SyncFileSystem();
}

FolderStatus PartialFile::OpenWriter(const Digest& md5, PartialWriter& out) const
{
    // Reset first, so every failure leaves out holding no file.
    out = PartialWriter();
    File file;
    const FolderStatus status = m_folder.OpenForUpdate(RelativeName(Name::Partial), file);
    if (!status.Ok())
        return status;
    const auto length = file.Size();
    if (!length)
        return FolderStatus{FolderResult::IoError, LastFileError()};
    const auto text = ReadSmallFile(m_folder, RelativeName(Name::Side), kSideFileLimit);
    const auto record = text ? RecordOf(*text) : std::nullopt;
    out.m_folder = &m_folder;
    out.m_sideName = RelativeName(Name::Side);
    out.m_md5 = md5;
    out.m_file = std::move(file);
    out.m_length = *length;
    // The ranges come from the side file as it is now, cut at the partial's length.
    out.m_ranges = PartialRanges();
    // A damaged side file does not say [0, length) either: Close writes the
    // record. A missing one says it (PartialRanges), as the digits alone do.
    out.m_explicitRecord = text && (!record || record->has_value());
    return status;
}

// Returns the result of opening the partial; a failed side-file rewrite is not reported. The side
// file is cut back to its 32 digits only when it is longer and its head reads in full, which drops
// the range record.
FolderStatus PartialFile::TruncatePartial() const
{
    File file;
    const FolderStatus status = m_folder.OpenForWriting(RelativeName(Name::Partial), file);
    // Cut first, then the record: in between it claims bytes past the end,
    // which reading cuts away.
    const std::string side = RelativeName(Name::Side);
    std::uint64_t sideLength = 0;
    if (status.Ok() && m_folder.Length(side, sideLength).Ok() && sideLength > kDigestLength) {
        char head[32] = {};
        if (ReadHead(m_folder, side, head) == 32)
            ReplaceSideFile(m_folder, side, std::string(head, kDigestLength));
    }
    return status;
}

// When the partial cannot be opened the digest is reset, so it never keeps the state of an earlier
// file.
bool PartialFile::SeedDigest(RunningDigest& digest, std::uint64_t length) const
{
    File file;
    if (!m_folder.OpenForReading(RelativeName(Name::Partial), file).Ok()) {
        digest.Reset();
        return false;
    }
    return digest.SeedFromOpenFile(file, length);
}

// Each call opens the name afresh; nothing is cached.
std::optional<FileIdentity> PartialFile::Identity(Name name) const
{
    File file;
    if (!m_folder.OpenForReading(RelativeName(name), file).Ok())
        return std::nullopt;
    return file.Identity();
}

FolderStatus PartialFile::OpenFinalForReading(File& file) const
{
    return m_folder.OpenForReading(RelativeName(Name::Final), file);
}

std::optional<FileIdentity> PartialFile::PartialIdentity() const
{
    return Identity(Name::Partial);
}

std::optional<FileIdentity> PartialFile::FinalIdentity() const
{
    return Identity(Name::Final);
}

PartialWriter::PartialWriter(PartialWriter&& other) noexcept
{
    *this = std::move(other);
}

// Close runs first so that this writer's record is saved before its file is replaced. Nulling
// other.m_folder leaves the source without a folder to write to.
PartialWriter& PartialWriter::operator=(PartialWriter&& other) noexcept
{
    if (this != &other) {
        Close();
        m_folder = other.m_folder;
        m_sideName = std::move(other.m_sideName);
        m_md5 = other.m_md5;
        m_file = std::move(other.m_file);
        m_ranges = std::move(other.m_ranges);
        m_length = other.m_length;
        m_explicitRecord = other.m_explicitRecord;
        m_error = other.m_error;
        other.m_folder = nullptr;
    }
    return *this;
}

// The text is the digits, plus "\n" + ranges + "\n" when asked or when the ranges are no longer a
// prefix of the length. m_explicitRecord then says whether the side file holds ranges. A status
// without a file error is reported as FileError::Other.
bool PartialWriter::SaveRecord(bool withRanges)
{
    // The bytes first: the record may claim only what is on the disk.
    if (!m_file.Flush())
        return Failed();
    std::string text(m_md5.data(), m_md5.size());
    withRanges = withRanges || !m_ranges.IsPrefixOf(m_length);
    if (withRanges)
        text += "\n" + m_ranges.Text() + "\n";
    if (const FolderStatus status = ReplaceSideFile(*m_folder, m_sideName, text); !status.Ok())
        return Failed(status.error != FileError::None ? status.error : FileError::Other);
    m_explicitRecord = withRanges;
    return true;
}

bool PartialWriter::Failed(FileError error)
{
    // Falls back to the last file error when no error is given.
    m_error = error != FileError::None ? error : LastFileError();
    return false;
}

// Example: with the length at 100 and an implicit record, a write of 50 bytes at 150 first saves
// [0,100) explicitly. The bytes then go in, the ranges gain [150,200) and the length becomes 200.
bool PartialWriter::WriteAt(std::uint64_t offset, const char* data, std::size_t size)
{
    if (!IsOpen())
        return false;
    // A gap while the side file says "[0, length)": it must say what is in
    // before the gap is made.
    if (!m_explicitRecord && offset > m_length && !SaveRecord(true))
        return false;
    if (!m_file.WriteAt(data, size, offset))
        return Failed();
    m_ranges.Add(offset, offset + size);
    m_length = std::max(m_length, offset + size);
    return true;
}

// The record is emptied before truncating, so the side file never claims bytes the truncation
// removed.
bool PartialWriter::Restart()
{
    if (!IsOpen())
        return false;
    // A record of ranges is emptied before the bytes go, never after.
    m_ranges.Clear();
    if (m_explicitRecord && !SaveRecord(false))
        return false;
    if (!m_file.Truncate(0))
        return Failed();
    m_length = 0;
    return true;
}

// Saves the record when the side file holds ranges or the ranges are not a prefix. The file is
// closed even when that save fails, and the save result is returned.
bool PartialWriter::Close()
{
    if (!IsOpen())
        return true;
    bool saved = true;
    if (m_explicitRecord || !m_ranges.IsPrefixOf(m_length))
        saved = SaveRecord(false);
    m_file.Close();
    return saved;
}
