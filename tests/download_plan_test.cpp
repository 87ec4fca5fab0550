/*
 * Tests BuildDownloadPlan, which turns listed file lines (name, MD5, optional size, block-map
 * flag) into one plan entry per line, and the digest text comparisons it relies on. For each name
 * it looks at the final file, a .des side file naming the digest a partial belongs to, and a .tmp
 * partial. From these it picks Keep, FetchWhole, Resume or Patch, with a reason and whether to
 * drop the final or the partial file. Sizes come from the line or from a size query, which is
 * asked only when neither the line nor a kept file gives one. The plan sums totalBytes, bytesDone
 * and bytesToFetch, makes folders for nested names, and marks whether a file's names are free.
 */
#include "planning/DownloadPlan.h"

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "planning/Md5.h"
#include "platform/FolderBeneath.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace {

// Parses "name,md5" as if it were the first file line. The result is dereferenced unchecked, so
// each name and digest given must parse.
FileLine Line(const std::string& name, const std::string& md5)
{
    auto file = ParseFileLine(name + "," + md5, FirstFileLineNumber);
    return *file;
}

// Sizes as a server would announce them, by URL; 0 for anything unknown.
struct FakeSizes {
    // Sizes are keyed by full URL. asked records every query in order, so a test can see exactly
    // which files the plan asked about.
    std::map<std::string, std::uint64_t> sizes;
    std::vector<std::string> asked;
    RemoteSizeQuery Query()
    {
        // The query captures this, so the FakeSizes must outlive every use of it.
        return [this](const std::string& url) {
            asked.push_back(url);
            const auto it = sizes.find(url);
            return it == sizes.end() ? std::uint64_t{0} : it->second;
        };
    }
};

// File names are appended to this base to form the URLs the size query receives.
constexpr const char* Base = "http://files.example/game/";

// The plan as a check run builds it: beneath the folder held open.
PlannedFiles Build(const std::string& folder, const std::string& baseUrl, const std::vector<FileLine>& files,
                   const RemoteSizeQuery& querySize)
{
    // An empty folder stands for the working directory: FolderBeneath opens "./" while the plan
    // gets "", so entry paths come out bare, such as "sub/x.bin".
    const FolderBeneath beneath(folder.empty() ? std::string("./") : folder);
    return BuildDownloadPlan(beneath, folder, baseUrl, files, querySize);
}

} // namespace

// Compares exactly 32 characters as unsigned bytes, case included, and returns -1, 0 or 1. For
// example, the byte 0xff is above '0'.
TEST(download_plan, compare_digest_text_gives_the_sign_of_the_first_differing_unsigned_byte)
{
    const std::string listed = "0123456789abcdef0123456789abcdef";
    // Exactly 32 characters with no terminator, as a plan entry stores its digest.
    std::array<char, 32> md5{};
    std::copy(listed.begin(), listed.end(), md5.begin());
    EXPECT_EQ(CompareDigestText(listed.data(), md5), 0);
    EXPECT_EQ(CompareDigestText("0123456789abcdef0123456789abcdee", md5), -1);
    EXPECT_EQ(CompareDigestText("1123456789abcdef0123456789abcdef", md5), 1);
    EXPECT_EQ(CompareDigestText("0123456789ABCDEF0123456789ABCDEF", md5), -1); // 'A' < 'a'
    EXPECT_EQ(CompareDigestText("\xff" "123456789abcdef0123456789abcdef", md5), 1); // unsigned
}

// Only ASCII letters fold. 'f' against 'E' compares as 'f' against 'e' and gives 1, while 'a'
// (0x61) against '0' (0x30) gives 1 unfolded.
TEST(download_plan, compare_digest_text_ignoring_case_matches_uppercase_lists)
{
    struct Case {
        const char* label;
        const char* computed;
        const char* listed;
        int expected;
    };
    const Case cases[] = {
        {"same lowercase", "0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef", 0},
        {"uppercase list", "0123456789abcdef0123456789abcdef", "0123456789ABCDEF0123456789ABCDEF", 0},
        {"mixed case", "0123456789abcdef0123456789abcdef", "0123456789aBcDeF0123456789AbCdEf", 0},
        {"last digit smaller", "0123456789abcdef0123456789abcdee", "0123456789ABCDEF0123456789ABCDEF", -1},
        {"first digit larger", "f123456789abcdef0123456789abcdef", "E123456789ABCDEF0123456789ABCDEF", 1},
        {"digit against letter", "a123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef", 1},
        // Only ASCII letters fold: '@' (0x40) and '`' (0x60) stay apart.
        {"no folding outside letters", "@123456789abcdef0123456789abcdef", "`123456789abcdef0123456789abcdef", -1},
    };
    for (const Case& c : cases) {
        std::array<char, 32> listed{};
        // Copies exactly 32 characters, so the listed array has no terminator.
        std::copy(c.listed, c.listed + 32, listed.begin());
        EXPECT_EQ(CompareDigestTextIgnoringCase(c.computed, listed), c.expected) << c.label;
    }
}

// The rows of the decision: present and equal; present and different (a
// partial beside it without a side file may belong to the old version and
// goes); present and different with a partial the side file vouches for (an
// update interrupted: it resumes); missing with a matching side file and a
// partial; missing with a side file of another version; missing with a
// partial and no side file (a file kept whole by the check whose rename was
// interrupted). The server would give the complete file another size; its
// length on disk counts.
TEST(download_plan, decision_table_gives_each_file_its_action_and_the_totals_follow)
{
    TempDir dir;
    const std::string folder = dir.Folder();
    const std::string good(3000, 'g');
    const std::string bad(5000, 'b');
    const std::string updated(6000, 'u');
    const std::string resumed(4000, 'r');
    const std::string stale(7000, 's');
    const std::string unsided(800, 'n');

    // present.bin matches its digest, so it is kept at its disk length of 3000, not the server's
    // 99, and never asked about.
    dir.Write("present.bin", good);
    dir.Write("changed.bin", "old content");
    // A partial with no side file beside a wrong final file goes along with it.
    dir.Write("changed.bin.tmp", std::string(100, 'x'));
    dir.Write("updated.bin", "release one");
    // The side file matches the listed digest, so the 1500-byte partial resumes while the old
    // final file is dropped.
    dir.Write("updated.bin.des", Md5Of(updated));
    dir.Write("updated.bin.tmp", updated.substr(0, 1500));
    dir.Write("resumed.bin.des", Md5Of(resumed));
    dir.Write("resumed.bin.tmp", resumed.substr(0, 1000));
    // The side file names another digest, so the 2500-byte partial is dropped and the file fetched
    // whole.
    dir.Write("stale.bin.des", Md5Of("another version"));
    dir.Write("stale.bin.tmp", std::string(2500, 'x'));
    // There is no side file and no final file, so the partial resumes unvouched.
    dir.Write("unsided.bin.tmp", unsided.substr(0, 300));

    FakeSizes server;
    server.sizes = {{std::string(Base) + "present.bin", 99},
                    {std::string(Base) + "changed.bin", bad.size()},
                    {std::string(Base) + "updated.bin", updated.size()},
                    {std::string(Base) + "resumed.bin", resumed.size()},
                    {std::string(Base) + "stale.bin", stale.size()},
                    {std::string(Base) + "unsided.bin", unsided.size()}};
    const std::vector<FileLine> files = {Line("present.bin", Md5Of(good)),   Line("changed.bin", Md5Of(bad)),
                                         Line("updated.bin", Md5Of(updated)), Line("resumed.bin", Md5Of(resumed)),
                                         Line("stale.bin", Md5Of(stale)),     Line("unsided.bin", Md5Of(unsided))};

    const PlannedFiles plan = Build(folder, Base, files, server.Query());

    struct Row {
        const char* name;
        PlanAction action;
        bool dropFinal;
        bool dropPartial;
        std::uint64_t size;
        std::uint64_t partialBytes;
        PlanReason reason; // what the run log gives as the why
    };
    const Row rows[] = {
        {"present.bin", PlanAction::Keep, false, false, 3000, 0, PlanReason::DigestMatches},
        {"changed.bin", PlanAction::FetchWhole, true, true, 5000, 0, PlanReason::PartialOfOtherVersion},
        {"updated.bin", PlanAction::Resume, true, false, 6000, 1500, PlanReason::PartialVouched},
        {"resumed.bin", PlanAction::Resume, false, false, 4000, 1000, PlanReason::PartialVouched},
        {"stale.bin", PlanAction::FetchWhole, false, true, 7000, 0, PlanReason::PartialOtherDigest},
        {"unsided.bin", PlanAction::Resume, false, false, 800, 300, PlanReason::PartialUnvouched}};
    ASSERT_EQ(plan.FileCount(), 6);
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        const PlanEntry& entry = plan.entries[i];
        EXPECT_EQ(entry.path, folder + rows[i].name);
        EXPECT_EQ(entry.action, rows[i].action) << rows[i].name;
        EXPECT_EQ(entry.dropFinal, rows[i].dropFinal) << rows[i].name;
        EXPECT_EQ(entry.dropPartial, rows[i].dropPartial) << rows[i].name;
        EXPECT_EQ(entry.size, rows[i].size) << rows[i].name;
        EXPECT_EQ(entry.partialBytes, rows[i].partialBytes) << rows[i].name;
        EXPECT_EQ(entry.reason, rows[i].reason) << rows[i].name;
        EXPECT_EQ(std::string(entry.md5.data(), 32), std::string(files[i].md5.data(), 32));
    }
    // totalBytes adds every size: 25800. bytesDone adds kept files and resumed partials:
    // 3000+1500+1000+300 = 5800. bytesToFetch adds sizes less partial bytes:
    // 5000+4500+3000+7000+500 = 20000.
    EXPECT_EQ(plan.totalBytes, 3000u + 5000u + 6000u + 4000u + 7000u + 800u);
    EXPECT_EQ(plan.bytesDone, 3000u + 1500u + 1000u + 300u);
    EXPECT_EQ(plan.bytesToFetch, 5000u + 4500u + 3000u + 7000u + 500u);
    // A complete file is its own size: the server is not asked for it.
    EXPECT_EQ(server.asked, (std::vector<std::string>{std::string(Base) + "changed.bin",
                                                      std::string(Base) + "updated.bin",
                                                      std::string(Base) + "resumed.bin",
                                                      std::string(Base) + "stale.bin",
                                                      std::string(Base) + "unsided.bin"}));
}

// With blockMap set, a present file of another version is patched in place of a whole fetch. A
// partial vouched for by its side file stays, and any other partial goes. unsized.bin gets size 0
// from the server, so it is fetched whole, dropping both names. same.bin matches and is kept.
TEST(download_plan, changed_file_with_a_block_map_is_patched_beside_the_old_one)
{
    TempDir dir;
    const std::string folder = dir.Folder();
    const std::string fresh(6000, 'n');
    dir.Write("patched.bin", "release one");
    dir.Write("continued.bin", "release one");
    dir.Write("continued.bin.des", Md5Of(fresh));
    dir.Write("continued.bin.tmp", fresh.substr(0, 1200));
    dir.Write("foreign.bin", "release one");
    dir.Write("foreign.bin.des", Md5Of("another"));
    dir.Write("foreign.bin.tmp", "xx");
    dir.Write("unsized.bin", "release one");
    dir.Write("same.bin", fresh);

    FakeSizes server;
    for (const char* name : {"patched.bin", "continued.bin", "foreign.bin", "absent.bin", "same.bin"})
        server.sizes[std::string(Base) + name] = fresh.size();
    std::vector<FileLine> files;
    for (const char* name : {"patched.bin", "continued.bin", "foreign.bin", "absent.bin", "unsized.bin", "same.bin"}) {
        files.push_back(Line(name, Md5Of(fresh)));
        files.back().blockMap = true;
    }
    const PlannedFiles plan = Build(folder, Base, files, server.Query());

    struct Row {
        const char* name;
        PlanAction action;
        bool dropFinal;
        bool dropPartial;
        std::uint64_t partialBytes;
        PlanReason reason;
    };
    const Row rows[] = {{"patched.bin", PlanAction::Patch, false, true, 0, PlanReason::BlockMap},
                        {"continued.bin", PlanAction::Patch, false, false, 1200, PlanReason::BlockMap},
                        {"foreign.bin", PlanAction::Patch, false, true, 0, PlanReason::BlockMap},
                        {"absent.bin", PlanAction::FetchWhole, false, false, 0, PlanReason::Absent},
                        {"unsized.bin", PlanAction::FetchWhole, true, true, 0, PlanReason::OtherVersion},
                        {"same.bin", PlanAction::Keep, false, false, 0, PlanReason::DigestMatches}};
    ASSERT_EQ(plan.FileCount(), 6);
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        const PlanEntry& entry = plan.entries[i];
        EXPECT_EQ(entry.action, rows[i].action) << rows[i].name;
        EXPECT_EQ(entry.dropFinal, rows[i].dropFinal) << rows[i].name;
        EXPECT_EQ(entry.dropPartial, rows[i].dropPartial) << rows[i].name;
        EXPECT_EQ(entry.partialBytes, rows[i].partialBytes) << rows[i].name;
        EXPECT_EQ(entry.reason, rows[i].reason) << rows[i].name;
    }
    // Until the scan, a patched file counts whole: the room the new file
    // takes beside the old one.
    EXPECT_EQ(plan.bytesDone, 1200u + 6000u);
    // That is patched.bin 6000, continued.bin 6000-1200, foreign.bin 6000 and absent.bin 6000.
    // unsized.bin adds nothing, as its size is 0.
    EXPECT_EQ(plan.bytesToFetch, 6000u + 4800u + 6000u + 6000u);
}

// The listed digest is the lowercase MD5 uppercased, so Keep shows the comparison ignores case.
// The file's bytes are left as they were.
TEST(download_plan, uppercase_digest_matches_the_present_file_so_it_is_kept)
{
    TempDir dir;
    const std::string content = "exact bytes";
    dir.Write("upper.bin", content);
    std::string upper = Md5Of(content);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    FakeSizes server;
    server.sizes = {{std::string(Base) + "upper.bin", content.size()}};

    const PlannedFiles plan = Build(dir.Folder(), Base, {Line("upper.bin", upper)}, server.Query());

    const PlanEntry& entry = plan.entries.at(0);
    EXPECT_EQ(entry.action, PlanAction::Keep);
    EXPECT_EQ(plan.bytesToFetch, 0u);
    EXPECT_EQ(plan.bytesDone, content.size());
    EXPECT_EQ(ReadFileText(dir.Folder() + "upper.bin"), content);
}

// Backslashes in the listed name become slashes in the path and in the URL asked. The plan makes
// the folders but not the file.
TEST(download_plan, nested_names_make_their_folders_and_ask_the_size_with_slashes)
{
    TempDir dir;
    FakeSizes server;
    server.sizes = {{std::string(Base) + "a/b/deep.dat", 42}};

    const PlannedFiles plan = Build(dir.Folder(), Base, {Line("a\\b\\deep.dat", Md5Of("x"))}, server.Query());

    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "a"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "a" / "b"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "a" / "b" / "deep.dat"));
    EXPECT_EQ(plan.entries.at(0).path, dir.Folder() + "a/b/deep.dat");
    EXPECT_EQ(server.asked, std::vector<std::string>{std::string(Base) + "a/b/deep.dat"});
    EXPECT_EQ(plan.bytesToFetch, 42u);
}

// With the working directory as the folder, every file is fetched whole and both names dropped,
// even here.bin, whose content matches. No subfolder is made, and bytesToFetch is 33+10.
TEST(download_plan, empty_folder_marks_every_file_needed_and_touches_nothing)
{
    TempDir dir;
    const auto cwd = std::filesystem::current_path();
    // This changes the process's working directory. It is restored before the checks so that later
    // tests start where they expect.
    std::filesystem::current_path(dir.Path());
    dir.Write("here.bin", "present in the working directory");
    FakeSizes server;
    server.sizes = {{std::string(Base) + "here.bin", 33}, {std::string(Base) + "sub/x.bin", 10}};

    const PlannedFiles plan = Build("", Base, {Line("here.bin", Md5Of("present in the working directory")),
                                          Line("sub\\x.bin", Md5Of("x"))},
                      server.Query());
    std::filesystem::current_path(cwd);

    for (const PlanEntry& entry : plan.entries) {
        EXPECT_EQ(entry.action, PlanAction::FetchWhole);
        EXPECT_TRUE(entry.dropFinal);
        EXPECT_TRUE(entry.dropPartial);
    }
    EXPECT_EQ(plan.entries.at(1).path, "sub/x.bin");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "sub"));
    EXPECT_EQ(plan.bytesToFetch, 43u);
    EXPECT_EQ(plan.bytesDone, 0u);
}

// unknown.bin is not in the sizes, so its size is 0, whatever the previous line's size was. Its
// 500-byte partial still resumes but adds neither to bytesDone nor, by subtraction, to
// bytesToFetch.
TEST(download_plan, unknown_size_is_zero_and_never_borrowed_from_the_previous_file)
{
    TempDir dir;
    FakeSizes server;
    server.sizes = {{std::string(Base) + "known.bin", 9000}};
    dir.Write("unknown.bin.tmp", std::string(500, 'p')); // longer than the unknown size

    const PlannedFiles plan = Build(dir.Folder(), Base,
                      {Line("known.bin", Md5Of("k")), Line("unknown.bin", Md5Of("u"))}, server.Query());

    EXPECT_EQ(plan.entries.at(0).size, 9000u);
    EXPECT_EQ(plan.entries.at(1).size, 0u);
    EXPECT_EQ(plan.entries.at(1).action, PlanAction::Resume);
    EXPECT_EQ(plan.totalBytes, 9000u);
    // The 500 partial bytes of a file of unknown size must not wrap the count.
    EXPECT_EQ(plan.bytesToFetch, 9000u);
    EXPECT_EQ(plan.bytesDone, 0u);
}

// 1500 lines at size 2 each give 3000 bytes in total, all to fetch.
TEST(download_plan, more_than_a_thousand_lines_are_all_planned)
{
    TempDir dir;
    std::vector<FileLine> files;
    for (int i = 0; i < 1500; ++i)
        files.push_back(Line("f" + std::to_string(i), Md5Of(std::to_string(i))));
    const PlannedFiles plan = Build(dir.Folder(), Base, files, [](const std::string&) { return std::uint64_t{2}; });

    EXPECT_EQ(plan.FileCount(), 1500);
    EXPECT_EQ(plan.entries.back().path, dir.Folder() + "f1499");
    EXPECT_EQ(plan.totalBytes, 3000u);
    EXPECT_EQ(plan.bytesToFetch, 3000u);
}

TEST(download_plan, listed_sizes_give_the_totals_and_only_lines_without_one_are_asked)
{
    TempDir dir;
    FakeSizes server;
    server.sizes = {{std::string(Base) + "old.bin", 70}, {std::string(Base) + "listed.bin", 999}};
    dir.Write("kept.bin", "kept");
    dir.Write("part.bin.tmp", std::string(30, 'p'));
    // Takes the line by value and sets its listed size on the copy.
    auto listed = [](FileLine line, std::uint64_t size) {
        line.size = size;
        return line;
    };

    const PlannedFiles plan = Build(dir.Folder(), Base,
                                    {listed(Line("listed.bin", Md5Of("l")), 100), Line("old.bin", Md5Of("o")),
                                     // a kept file is its own length, whatever the line says
                                     listed(Line("kept.bin", Md5Of("kept")), 5000),
                                     listed(Line("part.bin", Md5Of("p")), 50)},
                                    server.Query());

    // Only old.bin lacks both a listed size and a kept file, so it is the only one asked about.
    EXPECT_EQ(server.asked, std::vector<std::string>{std::string(Base) + "old.bin"});
    ASSERT_EQ(plan.FileCount(), 4);
    EXPECT_EQ(plan.entries[0].size, 100u);
    EXPECT_EQ(plan.entries[1].size, 70u);
    EXPECT_EQ(plan.entries[2].action, PlanAction::Keep);
    EXPECT_EQ(plan.entries[2].size, 4u);
    EXPECT_EQ(plan.entries[3].action, PlanAction::Resume);
    EXPECT_EQ(plan.entries[3].partialBytes, 30u);
    EXPECT_EQ(plan.totalBytes, 100u + 70u + 4u + 50u);
    // part.bin: 50 listed minus 30 partial leaves 20 to fetch. kept.bin counts its disk length of
    // 4, not the listed 5000.
    EXPECT_EQ(plan.bytesToFetch, 100u + 70u + 20u);
    EXPECT_EQ(plan.bytesDone, 4u + 30u);
}

// Names are free in a folder the plan made; in a folder that stood, only
// where nothing stands under any of a file's three names, and a link there
// (or on the way) is never taken for free.
TEST(download_plan, names_are_free_only_where_nothing_stands_under_them)
{
    // Folders the plan makes have every name free. In the existing folder "old", a name is free
    // only when none of its final, .des or .tmp files exists. A symlink as one of those names, or
    // on the path, means not free.
    TempDir folder;
    TempDir outside;
    const std::string secret = outside.Write("secret.txt", "outside");
    const std::string md5 = Md5Of("new bytes");
    std::filesystem::create_directories(folder.Path() / "old");
    folder.Write("old/partial.bin.tmp", "abc");
    folder.Write("old/side.bin.des", md5);
    folder.Write("old/final.bin", "other bytes");
    // Each pair is the listed name and the namesFree it should get.
    std::vector<std::pair<std::string, bool>> cases = {
        {"made\\a.bin", true},       {"made\\deeper\\b.bin", true}, {"old\\free.bin", true},
        {"old\\partial.bin", false}, {"old\\side.bin", false},      {"old\\final.bin", false},
        {"top.bin", true},
    };
#ifndef _WIN32
    // Links are made only where any user may make them.
    std::filesystem::create_symlink(secret, folder.Path() / "old/link.bin.tmp");
    std::filesystem::create_directory_symlink(outside.Path(), folder.Path() / "linked");
    cases.insert(cases.end(), {{"old\\link.bin", false}, {"linked\\c.bin", false}});
#endif
    std::vector<FileLine> files;
    for (const auto& listed : cases)
        files.push_back(Line(listed.first, md5));
    FakeSizes sizes;
    // The size map is empty, so every size comes back 0.
    const PlannedFiles plan = Build(folder.Folder(), Base, files, sizes.Query());
    ASSERT_EQ(plan.entries.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(plan.entries[i].namesFree, cases[i].second) << cases[i].first;
    // The outside folder still shows secret.txt as its first entry, and no c.bin was made through
    // the linked folder.
    EXPECT_EQ(std::filesystem::directory_iterator(outside.Path())->path().filename(), "secret.txt");
    EXPECT_FALSE(std::filesystem::exists(outside.Path() / "c.bin"));
}
