#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// What the download run does with one listed file, decided once by the
// planner from what it found on disk.
enum class PlanAction : int {
    Keep = 0,       // the file is present and its digest is the listed one
    FetchWhole = 1, // every byte comes from the server, from the first
    Resume = 2,     // the partial file's bytes are kept and the rest comes
    // Another version stands under the final name and a block map was
    // published: the new file is built in the partial file from the old
    // file's blocks and the ranges fetched, then renamed over the old one.
    // The download run falls back to FetchWhole when the map is missing,
    // does not fit, or too little of the old file is of use.
    Patch = 3,
};

// Why the planner chose an entry's action, for the run log. Stable values.
enum class PlanReason : int {
    NoFolder = 0,         // no folder was looked at: every file comes whole
    NamesNotTrusted = 1,  // a link, FIFO, device or folder at one of its names
    DigestMatches = 2,    // Keep: the present file digests as listed
    Absent = 3,           // nothing of it on disk
    OtherVersion = 4,     // another version stands under the final name
    PartialVouched = 5,   // the side file names the listed digest
    PartialOtherDigest = 6, // the side file names another digest: the partial goes
    PartialUnvouched = 7, // a partial without a side file and no other version
    PartialOfOtherVersion = 8, // a partial without a side file beside another version: it goes
    BlockMap = 9,         // Patch: another version stands and a block map was published
};

// One listed file of the download plan.
struct PlanEntry {
    std::string path;              // full local path: download folder + relative name ('/' separated)
    std::array<char, 32> md5{};    // expected digest text as listed, no terminator
    std::uint64_t size = 0;        // size on the server in bytes (0 when unknown)
    PlanAction action = PlanAction::FetchWhole;
    PlanReason reason = PlanReason::NoFolder;
    // Before its first transfer the run removes the file under the final
    // name (another version stands there) ...
    bool dropFinal = false;
    // ... and the partial and side files (they belong to another version, or
    // nothing on disk may be trusted).
    bool dropPartial = false;
    // Resume, Patch: the partial file's bytes the plan counts as done (at
    // most size). A patch writes its partial file in file order, so those
    // bytes are the new file's first ones as a resumed one's are.
    std::uint64_t partialBytes = 0;
    // The plan found none of the file's names taken (final, partial, side):
    // its first transfer need not look at them again.
    bool namesFree = false;
    // The whole file as the check already received it (a short one), for the
    // download to write without asking again; null when it was not kept.
    std::shared_ptr<const std::string> body;

    bool Needed() const { return action != PlanAction::Keep; }
};
