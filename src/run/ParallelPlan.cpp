/*
 * Builds one folder's download plan while overlapping the two slow parts. Size requests for
 * unsized, absent files go out on the engine while present files are digested on their own
 * threads. The plan is then built, and built once more if sizes were still missing. Afterwards,
 * short bodies are attached, every decision is logged, hashing progress is finished and the digest
 * cache is saved. The countdown puts retry waits into the status line during size queries.
 */
#include "run/ParallelPlan.h"

#include "planning/DigestCache.h"
#include "planning/PresentFileDigests.h"
#include "platform/FolderBeneath.h"
#include "run/CheckingProgress.h"
#include "run/DownloadSession.h"
#include "run/Messages.h"
#include "run/PlanLog.h"
#include "run/RetryCountdown.h"
#include "run/SizeQueries.h"

namespace {

// A short file the check received whole need not be asked for again.
void KeepShortBodies(PlannedFiles& plan, const std::vector<std::string>& urls, const SizeQueries& sizes)
{
    // Entries, urls and files share the list's index, which this loop and LogPlan rely on.
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        PlanEntry& entry = plan.entries[i];
        auto body = entry.Needed() ? sizes.Body(urls[i]) : nullptr;
        // A body is only kept when its length equals the planned size, and only for entries that
        // still need fetching.
        if (body != nullptr && body->size() == entry.size)
            entry.body = std::move(body);
    }
}

} // namespace

PlannedFiles PlanFilesInParallel(const RunContext& run, const FolderBeneath& folder, const std::string& folderPath,
                                 const std::string& baseUrl, const std::vector<FileLine>& files)
{
    DownloadSession& session = run.session;
    // The cache may be null; it is only saved when present.
    const std::shared_ptr<DigestCache> cache = session.Digests(folderPath);
    // With no folder nothing on disk is looked at.
    const std::vector<std::string> names = folderPath.empty() ? std::vector<std::string>{} : ListedFileNames(files);
    PresentFileDigests digests(folderPath, names, cache.get(), run.options.verifyDigests);
    CheckingProgress progress(run, digests);
    // Declared before sizes, so sizes is destroyed first and its retry callback can never reach a
    // destroyed countdown.
    RetryCountdown countdown(run, kChecking);

    const std::vector<std::string> urls = ListedFileUrls(baseUrl, files);
    SizeQueries sizes(session.Engine(EngineOptionsOf(run.options)), session.EngineDriver(), baseUrl,
                      run.options.mirrors, KeptBodyBytes,
                      [&countdown](const TransferFailure& failure, double seconds) {
                          countdown.Begin(failure, seconds);
                      });

    // A file the list gives no size for is asked for: one not on disk while
    // the present ones are hashed, a present one only when its digest says
    // it must come again.
    std::vector<std::string> absent;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        // With no folder, every unsized file counts as absent.
        if (!files[i].size && (names.empty() || !digests.Present(i)))
            absent.push_back(urls[i]);
    }
    // Asked before Wait so the requests run while the hashing does.
    sizes.Ask(absent);
    digests.Wait();

    // The size callback answers 0 for a size nobody gave; on the first pass it also records that
    // URL in unknown.
    const auto build = [&](std::vector<std::string>* unknown) {
        return BuildDownloadPlan(
            folder, folderPath, baseUrl, files,
            [&sizes, unknown](const std::string& url) -> std::uint64_t {
                if (const auto size = sizes.Size(url))
                    return *size;
                if (unknown != nullptr)
                    unknown->push_back(url);
                return 0;
            },
            [&digests](const std::string& name) { return digests.Find(name); });
    };
    std::vector<std::string> unknown;
    PlannedFiles plan = build(&unknown);
    // A present file whose digest differs was not asked for in the first round, so the first build
    // records it; its size is asked now and the plan rebuilt. Only one retry is made: a size still
    // missing stays 0.
    if (!unknown.empty()) {
        sizes.Ask(unknown);
        plan = build(nullptr);
    }
    KeepShortBodies(plan, urls, sizes);
    LogPlan(plan, [&](std::size_t i) {
        PlanFacts facts;
        facts.sizeListed = files[i].size.has_value();
        if (!names.empty() && digests.Find(names[i])) {
            facts.present = true;
            facts.remembered = digests.Remembered(names[i]);
        }
        return facts;
    });
    progress.Finish(plan);
    // Saved once, after the plan stands, so the digests hashed in this check are kept.
    if (cache != nullptr)
        cache->Save();
    return plan;
}
