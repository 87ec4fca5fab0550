#include "planning/DownloadPlan.h"


#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "planning/PartialFile.h"
#include "platform/FolderBeneath.h"
#include "platform/ProcessId.h"
#include "platform/TextConversion.h"

int CompareDigestText(const char computed[32], const std::array<char, 32>& listed)
{
    const int order = std::memcmp(computed, listed.data(), listed.size());
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int CompareDigestTextIgnoringCase(const char computed[32], const std::array<char, 32>& listed)
{
    const auto lower = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
    };
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const unsigned char a = lower(computed[i]);
        const unsigned char b = lower(listed[i]);
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}

namespace {

// A name no list can give (it starts with a dot and holds the process id).
std::string ProbeName()
{
    return ".zorvath-write-test-" + std::to_string(CurrentProcessId());
}

// Notes the first failure of the disk; links and other types are left for
// the download run to name.
void NoteUnwritable(PlannedFiles& plan, FolderStatus status, const std::string& path)
{
    if (status.result == FolderResult::IoError && plan.unwritable.Ok()) {
        plan.unwritable = status;
        plan.unwritablePath = path;
    }
}

// A digest given for a present file against the listed one. A file that
// could not be read digests as zeros and so differs.
int CompareFileDigest(const std::optional<std::string>& digest, const std::array<char, 32>& listed)
{
    const std::string text = digest.value_or(std::string(32, '0'));
    return CompareDigestTextIgnoringCase(text.data(), listed);
}

std::string LocalName(const FileLine& file)
{
    return ListedNameToLocalPath(LocaleToUtf8(file.name));
}

// What the planner found of one listed file's three names.
struct OnDisk {
    bool trusted = false;     // the names were looked at and are plain files or free
    bool final = false;       // a file stands under the final name
    bool finalMatches = false; // ... and its digest is the listed one
    std::uint64_t finalLength = 0;
    bool side = false;        // a side file stands beside it
    bool sideMatches = false; // ... naming the listed digest
    bool partial = false;     // a partial file stands beside it
    std::uint64_t partialLength = 0;

    // None of the three names is taken.
    bool Free() const { return trusted && !final && !side && !partial; }
};

// The folders of the listed names, each looked for once: true for one the
// plan did not find and made (so that it was empty when made).
using FoldersMade = std::unordered_map<std::string, bool>;

bool InFolderMade(FoldersMade& made, const FolderBeneath& folder, const std::string& relative)
{
    const auto slash = relative.rfind('/');
    if (slash == std::string::npos)
        return false;
    const auto [known, added] = made.try_emplace(relative.substr(0, slash), false);
    if (added)
        known->second = folder.Exists(known->first).result == FolderResult::NotFound;
    return known->second;
}

OnDisk LookAt(PlannedFiles& plan, const FolderBeneath& folder, const std::string& folderPath,
              const std::string& relative, const std::array<char, 32>& md5, const PresentFileDigest& digestOf,
              FoldersMade& made)
{
    OnDisk found;
    if (folderPath.empty())
        return found;
    const bool fresh = InFolderMade(made, folder, relative);
    FolderStatus status = folder.MakeDirectoriesOf(relative);
    NoteUnwritable(plan, status, folderPath + relative.substr(0, relative.rfind('/') + 1));
    // Nothing stands in a folder the plan made: the names are free. (What
    // another program puts there later meets the download's exclusive
    // create and a rename that follows no link, as anything put there after
    // a look would.)
    if (status.Ok() && fresh) {
        found.trusted = true;
        return found;
    }
    const PartialFile partial(folder, folderPath, relative);
    PartialFile::Name which = PartialFile::Name::Final;
    PartialFile::NamesFound names;
    if (!status.Ok() || !partial.CheckNames(which, &names).Ok())
        return found;
    using Name = PartialFile::Name;
    found.trusted = true;
    found.final = names.present[static_cast<int>(Name::Final)];
    if (found.final) {
        found.finalMatches = digestOf ? CompareFileDigest(digestOf(relative), md5) == 0 : partial.CompareFinal(md5) == 0;
        found.finalLength = names.length[static_cast<int>(Name::Final)];
    }
    found.side = names.present[static_cast<int>(Name::Side)];
    found.sideMatches = found.side && partial.CompareSideFile(md5) == 0;
    found.partialLength = names.length[static_cast<int>(Name::Partial)];
    found.partial = names.present[static_cast<int>(Name::Partial)];
    return found;
}

// The action for one file. Its partial bytes are continued when the side
// file vouches for them; with no side file, only when no other version
// stands under the final name (they may belong to that one).
void Decide(PlanEntry& entry, const OnDisk& found, bool looked)
{
    if (!found.trusted) {
        entry.action = PlanAction::FetchWhole;
        entry.reason = looked ? PlanReason::NamesNotTrusted : PlanReason::NoFolder;
        entry.dropFinal = true;
        entry.dropPartial = true;
        return;
    }
    if (found.finalMatches) {
        entry.action = PlanAction::Keep;
        entry.reason = PlanReason::DigestMatches;
        return;
    }
    entry.dropFinal = found.final;
    const bool partialUsable = found.side ? found.sideMatches : !found.final;
    entry.dropPartial = !partialUsable;
    entry.action = partialUsable && found.partialLength > 0 ? PlanAction::Resume : PlanAction::FetchWhole;
    if (found.partialLength == 0)
        entry.reason = found.final ? PlanReason::OtherVersion : PlanReason::Absent;
    else if (found.side)
        entry.reason = found.sideMatches ? PlanReason::PartialVouched : PlanReason::PartialOtherDigest;
    else
        entry.reason = found.final ? PlanReason::PartialOfOtherVersion : PlanReason::PartialUnvouched;
}

} // namespace

bool PlannedFiles::AnyNeeded() const
{
    for (const PlanEntry& entry : entries) {
        if (entry.Needed())
            return true;
    }
    return false;
}

void PlannedFiles::Tally()
{
    totalBytes = 0;
    bytesToFetch = 0;
    bytesDone = 0;
    for (const PlanEntry& entry : entries) {
        totalBytes += entry.size;
        switch (entry.action) {
        case PlanAction::Keep: bytesDone += entry.size; break;
        case PlanAction::Resume:
        case PlanAction::Patch:
            // A patch's network bytes are known once the old file is
            // scanned; until then the new file counts whole, which is also
            // the room it takes beside the old one.
            bytesDone += entry.partialBytes;
            bytesToFetch += entry.size - entry.partialBytes;
            break;
        case PlanAction::FetchWhole: bytesToFetch += entry.size; break;
        }
    }
}

std::vector<std::string> ListedFileNames(const std::vector<FileLine>& files)
{
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const FileLine& file : files)
        names.push_back(LocalName(file));
    return names;
}

std::vector<std::string> ListedFileUrls(const std::string& baseUrl, const std::vector<FileLine>& files)
{
    std::vector<std::string> urls;
    urls.reserve(files.size());
    for (const FileLine& file : files)
        urls.push_back(baseUrl + Utf8ToLocale(LocalName(file)));
    return urls;
}

PlannedFiles BuildDownloadPlan(const FolderBeneath& folder, const std::string& folderPath, const std::string& baseUrl,
                               const std::vector<FileLine>& files, const RemoteSizeQuery& querySize)
{
    return BuildDownloadPlan(folder, folderPath, baseUrl, files, querySize, PresentFileDigest());
}

PlannedFiles BuildDownloadPlan(const FolderBeneath& folder, const std::string& folderPath, const std::string& baseUrl,
                               const std::vector<FileLine>& files, const RemoteSizeQuery& querySize,
                               const PresentFileDigest& digestOf)
{
    PlannedFiles plan;
    plan.entries.reserve(std::max(files.size(), PlanCapacity));
    FoldersMade made;
    for (const FileLine& file : files) {
        const std::string relative = LocalName(file);
        PlanEntry entry;
        entry.path = folderPath + relative;
        std::copy(file.md5.begin(), file.md5.end(), entry.md5.begin());
        const OnDisk found = LookAt(plan, folder, folderPath, relative, entry.md5, digestOf, made);
        Decide(entry, found, !folderPath.empty());
        entry.namesFree = found.Free();
        // A kept file is its own size; the others have the listed one, and
        // only those the list gives none for are asked for, with the name in
        // the list's own character set.
        if (entry.action == PlanAction::Keep)
            entry.size = found.finalLength;
        else
            entry.size = file.size ? *file.size : querySize(baseUrl + Utf8ToLocale(relative));
        // A partial longer than the file (its size unknown, or the server's
        // copy shrank) counts as the whole file, never as a negative amount
        // still to fetch.
        // A changed file with a published map is patched from the version
        // on disk, which stays until the new one is complete. Its partial
        // file is continued only when the side file vouches for it.
        if (file.blockMap && found.trusted && found.final && !found.finalMatches && entry.size > 0) {
            entry.action = PlanAction::Patch;
            entry.reason = PlanReason::BlockMap;
            entry.dropFinal = false;
            entry.dropPartial = !found.sideMatches;
        }
        if (entry.action == PlanAction::Resume || (entry.action == PlanAction::Patch && found.sideMatches))
            entry.partialBytes = std::min(found.partialLength, entry.size);
        plan.entries.push_back(std::move(entry));
    }
    plan.Tally();

    if (!folderPath.empty() && plan.AnyNeeded() && plan.unwritable.Ok()) {
        File probe;
        const std::string name = ProbeName();
        const FolderStatus status = folder.CreateFresh(name, probe);
        NoteUnwritable(plan, status, folderPath);
        if (status.Ok())
            folder.Unlink(name);
    }
    return plan;
}
