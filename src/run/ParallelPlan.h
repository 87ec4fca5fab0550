#pragma once

#include <string>
#include <vector>

#include "planning/DownloadPlan.h"
#include "run/RunContext.h"

class FolderBeneath;

// Bytes of short files a check keeps from its size queries for the download
// to write without asking again.
inline constexpr std::uint64_t KeptBodyBytes = 8 * 1024 * 1024;

// The plan of one folder as BuildDownloadPlan makes it with one size query
// after the other (for the files the list gives no size for; a listed size
// costs no request), but with the sizes asked for many at once on the run's
// engine (SizeQueries, mirrors of run.options included): those of the files
// not on disk while the present files are hashed on threads of their own
// (remembered digests taken from the folder's cache unless
// run.options.verifyDigests), then those of the present files that must come
// again. The window is shown how far the hashing is (CheckingProgress).
// Short files received whole by their size query are kept in the plan
// (KeptBodyBytes in all at most). The cache is saved once the plan stands.
// Called on a check run's thread. folder is the download folder held open
// (as for BuildDownloadPlan), folderPath its path; the hashing threads open
// it again, one each.
PlannedFiles PlanFilesInParallel(const RunContext& run, const FolderBeneath& folder, const std::string& folderPath,
                                 const std::string& baseUrl, const std::vector<FileLine>& files);
