#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "planning/ByteRanges.h"
#include "planning/DigestCache.h"
#include "platform/File.h"
#include "platform/FolderResult.h"

class FolderBeneath;
class RunningDigest;

// The partial file held open for the blocks of transfers: each block is
// written at its offset, and the writer keeps the record of which byte
// ranges are in (PartialFile, the side file). Closed when it goes out of
// scope, or when another writer is moved into it.
//
// The record on disk never claims a byte that is not on the disk: the side
// file that holds only the digest means "[0, the partial's length)"; before
// a write leaves a gap, the ranges in so far are written into the side file
// (after the data is flushed), and Close writes them again when they are not
// [0, length). A record that lags behind only claims less. One thread.
class PartialWriter {
public:
    using Digest = std::array<char, 32>;

    PartialWriter() = default;
    ~PartialWriter() { Close(); }
    PartialWriter(PartialWriter&& other) noexcept;
    PartialWriter& operator=(PartialWriter&& other) noexcept;

    bool IsOpen() const { return m_file.IsOpen(); }
    // Writes the whole block at offset. False when it could not all be
    // written (or the record could not be kept before a gap).
    bool WriteAt(std::uint64_t offset, const char* data, std::size_t size);
    // Drops every byte (a body that starts over from zero).
    bool Restart();
    // The byte ranges in so far.
    const ByteRanges& Ranges() const { return m_ranges; }
    // Writes the record when it says more than the partial's length, and
    // closes. False when the record could not be written.
    bool Close();
    // Why the last of the calls above that returned false failed; None
    // before any did.
    FileError Error() const { return m_error; }

private:
    friend class PartialFile;
    // Flushes the bytes, then writes the side file: the digest, and the
    // ranges after it when withRanges or when they are not [0, length).
    bool SaveRecord(bool withRanges);
    // Keeps why the call failed (the platform's last error unless given); false.
    bool Failed(FileError error = FileError::None);

    const FolderBeneath* m_folder = nullptr;
    std::string m_sideName;
    Digest m_md5{};
    File m_file;
    ByteRanges m_ranges;
    std::uint64_t m_length = 0;     // the partial file's length
    bool m_explicitRecord = false;  // the side file holds ranges after the digest
    FileError m_error = FileError::None;
};

// A listed file on its way to the disk: the bytes fetched so far go into
// "<name>.tmp", beside a "<name>.des" side file holding the 32 digest digits
// they belong to, so that a later retry or a later run continues them. After
// the digits the side file may hold the record of which byte ranges of the
// partial file are in ("\n" then ByteRanges::Text, then "\n"); a side file of
// the digits alone (as every earlier version wrote) means the partial's
// bytes from 0 to its length. A whole file fetched in order keeps the digits
// alone, and resumes from the partial's length; the record is for ranges
// written out of order. The file takes its final name only when its bytes
// are complete and digest to the listed value. This is the one place that
// knows those names.
//
// Every name is reached through the run's FolderBeneath of the download
// folder, so no link planted in the folder is followed and nothing but a
// regular file is read or written. Plain file operations on the calling
// thread; no state is kept between calls.
class PartialFile {
public:
    using Digest = std::array<char, 32>;

    // The three names of one listed file.
    enum class Name : int { Final = 0, Partial = 1, Side = 2 };

    // folder: the download folder held open; folderPath: its path ("" or
    // ending in '/'), only for the paths shown to the player; relative: the
    // file's name below it ('/' between levels).
    PartialFile(const FolderBeneath& folder, std::string folderPath, std::string relative)
        : m_folder(folder), m_folderPath(std::move(folderPath)), m_relative(std::move(relative))
    {
    }

    // Full paths, for messages.
    std::string Path() const { return FullPath(Name::Final); }
    std::string PartialPath() const { return FullPath(Name::Partial); }
    std::string SidePath() const { return FullPath(Name::Side); }
    std::string FullPath(Name name) const { return m_folderPath + RelativeName(name); }
    // The name below the folder.
    std::string RelativeName(Name name) const;

    // What CheckNames found under each name: whether a regular file stands
    // there, and its length.
    struct NamesFound {
        bool present[3] = {false, false, false}; // by Name
        std::uint64_t length[3] = {0, 0, 0};
    };

    // Ok when each of the three names is either free or a regular file, with
    // no link on the way; otherwise the first one that is not, in which.
    // found, when given, tells what stands under each name looked at.
    FolderStatus CheckNames(Name& which, NamesFound* found = nullptr) const;

    // Makes the folders the file's name goes through (they may have gone, or
    // been in the way, since the plan was made).
    FolderStatus MakeFolders() const;

    // The side file's first 32 bytes against the listed digest, byte for
    // byte: 0 when equal or when there is no side file to read, else -1 or 1.
    int CompareSideFile(const Digest& listed) const;

    // Makes the side file hold the digest. Written only when missing or
    // different (a record of ranges after the same digest is kept), through
    // a temporary beside it that is flushed and renamed into place, so a
    // crash never leaves a half-written side file.
    FolderStatus WriteSideFile(const Digest& md5) const;

    // Which bytes of the partial file are in: the side file's record, cut
    // to the partial's length; [0, length) when the side file holds only the
    // digest or is missing; nothing when its record is damaged.
    ByteRanges PartialRanges() const;

    // Bytes in the partial file; 0 when there is none.
    std::uint64_t PartialLength() const;

    // Whether the partial file's bytes digest to the listed value (hex digits
    // compared without regard to case). False when it cannot be read.
    bool PartialMatches(const Digest& listed) const;

    // The final file's digest text against the listed one, without regard
    // to case (CompareDigestTextIgnoringCase): 0 when equal. A file that
    // cannot be read digests as zeros and so differs.
    int CompareFinal(const Digest& listed) const;

    // Removes one of the names (a link itself, never what it points to).
    // Ok when it is gone or was never there.
    FolderStatus Remove(Name name) const;

    // The partial file opened for writing at offsets (made when missing),
    // with md5 the digest its side file names and the ranges in so far
    // (PartialRanges); out is left closed on failure.
    FolderStatus OpenWriter(const Digest& md5, PartialWriter& out) const;
    // Cuts the partial file to nothing (an empty one is made when missing)
    // and its record with it.
    FolderStatus TruncatePartial() const;
    // Starts digest over with the partial file's first length bytes. False
    // when they cannot be read (digest is then reset).
    bool SeedDigest(RunningDigest& digest, std::uint64_t length) const;
    // The file under the final name opened for reading (never through a
    // link): the old version a patch takes its blocks from.
    FolderStatus OpenFinalForReading(File& file) const;
    // The identities of the partial file and of the file under its final
    // name, taken from the file opened beneath the folder (never a link).
    std::optional<FileIdentity> PartialIdentity() const;
    std::optional<FileIdentity> FinalIdentity() const;

    // Moves the complete partial file to its final name, then drops the side
    // file. When the rename fails everything is kept as it was.
    FolderStatus Commit() const;

    // Puts a whole file received in memory, its digest already checked, into
    // place: the partial file written with one open and one write, then
    // renamed to the final name. No side file and no flush: bytes that never
    // reach the disk before a crash are a partial file (or a final one) a
    // later check hashes and finds wrong. identity: the placed file's. When
    // the write fails the partial file is removed again; when the rename
    // fails the complete partial file stays, for Commit.
    FolderStatus PlaceWhole(const std::string& bytes, std::optional<FileIdentity>& identity) const;

    // Makes what was written on the folder's file system durable.
    FolderStatus SyncFileSystem() const;

private:
    std::optional<FileIdentity> Identity(Name name) const;

    const FolderBeneath& m_folder;
    std::string m_folderPath;
    std::string m_relative;
};
