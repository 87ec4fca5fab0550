/*
 * Turns each plan entry into one log line. The line holds the action words with their byte counts,
 * then in parentheses the reason, where the size came from for entries not kept, and whether a
 * present file's digest was remembered or hashed. Lines are joined with newlines into blocks of
 * linesPerBlock, and each block goes to the run log as a single RunLogLine call.
 */
#include "run/PlanLog.h"

#include "run/RunLog.h"

namespace {

const char* ReasonWords(PlanReason reason)
{
    switch (reason) {
    case PlanReason::NoFolder: return "no folder looked at";
    case PlanReason::NamesNotTrusted: return "a link, FIFO, device or folder at one of its names";
    case PlanReason::DigestMatches: return "its digest is the listed one";
    case PlanReason::Absent: return "not on disk";
    case PlanReason::OtherVersion: return "another version on disk";
    case PlanReason::PartialVouched: return "the side file names the listed digest";
    case PlanReason::PartialOtherDigest: return "the side file names another digest: partial dropped";
    case PlanReason::PartialUnvouched: return "a partial without a side file, no other version";
    case PlanReason::PartialOfOtherVersion: return "a partial without a side file beside another version: dropped";
    case PlanReason::BlockMap: return "another version on disk and a block map published";
    }
    // Reached only for a value outside the listed cases.
    return "unknown";
}

std::string ActionWords(const PlanEntry& entry)
{
    const std::string size = std::to_string(entry.size);
    switch (entry.action) {
    case PlanAction::Keep: return "keep, " + size + " bytes";
    case PlanAction::FetchWhole: return "fetch whole, " + size + " bytes";
    case PlanAction::Resume: return "resume from " + std::to_string(entry.partialBytes) + " of " + size + " bytes";
    case PlanAction::Patch: return "patch, " + size + " bytes, " + std::to_string(entry.partialBytes) + " built";
    }
    // Reached only for a value outside the listed cases.
    return "unknown";
}

} // namespace

std::string PlanDecisionText(const PlanEntry& entry, const PlanFacts& facts)
{
    std::string text = ActionWords(entry) + " (" + ReasonWords(entry.reason);
    if (entry.action != PlanAction::Keep)
        text += facts.sizeListed ? "; size listed" : entry.size != 0 ? "; size asked" : "; size unknown";
    if (facts.present)
        text += facts.remembered ? "; digest remembered" : "; digest hashed";
    return text + ")";
}

std::vector<std::string> PlanLogBlocks(const PlannedFiles& plan, const std::function<PlanFacts(std::size_t)>& facts,
                                       std::size_t linesPerBlock)
{
    std::vector<std::string> blocks;
    // Zero would make i % linesPerBlock undefined, so it counts as one line per block.
    if (linesPerBlock == 0)
        linesPerBlock = 1;
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        const PlanEntry& entry = plan.entries[i];
        const std::string line =
            "plan: entry " + std::to_string(i) + " " + entry.path + ": " + PlanDecisionText(entry, facts(i));
        // With 64 lines to a block and 130 entries, the blocks hold entries 0–63, 64–127 and
        // 128–129. Entry 0 always starts a block, so blocks.back() exists when it is used.
        if (i % linesPerBlock == 0)
            blocks.push_back(line);
        else
            blocks.back() += "\n" + line;
    }
    return blocks;
}

void LogPlan(const PlannedFiles& plan, const std::function<PlanFacts(std::size_t)>& facts)
{
    // Uses the default of 64 lines per block.
    for (const std::string& block : PlanLogBlocks(plan, facts))
        RunLogLine(block);
}
