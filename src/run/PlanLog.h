#pragma once

#include <functional>
#include <string>
#include <vector>

#include "planning/DownloadPlan.h"

// The plan's decisions in the run log: one line per listed file with its
// action (keep, fetch whole, resume, patch), why (PlanReason), where its
// size came from, and whether its digest was remembered or hashed. Lines go
// in blocks, so that a list of many thousand files fills the log's queue no
// more than a few hundred lines would; the log's own size bound holds.

// How the check learnt one file's facts, beside its plan entry.
struct PlanFacts {
    bool sizeListed = false;  // the list gave the size
    bool present = false;     // a digest was worked out for a present file
    bool remembered = false;  // ... taken from the digest cache
};

// The lines for the plan (entries as planned, facts by entry), in list
// order; linesPerBlock lines to a block.
std::vector<std::string> PlanLogBlocks(const PlannedFiles& plan, const std::function<PlanFacts(std::size_t)>& facts,
                                       std::size_t linesPerBlock = 64);
// The words for one entry's decision: "resume from 5000 of 10000 bytes
// (the side file names the listed digest; size listed; digest hashed)".
std::string PlanDecisionText(const PlanEntry& entry, const PlanFacts& facts);
// Writes the blocks to the run log.
void LogPlan(const PlannedFiles& plan, const std::function<PlanFacts(std::size_t)>& facts);
