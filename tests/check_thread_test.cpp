/*
 * Drives the check run (CheckThreadProc and RunCheck) against a local web server, a scripted fault
 * server, in-memory folder, drive and release stores and a recording window. Each test checks the
 * plan, the session's byte totals, the window's state and what reaches disk. The CheckRun fixture
 * resets the global g_downloadSession before each test and wires it to its window, bar and stores;
 * Publish puts files and both lists on the server in the format the check reads. Runs that end the
 * process go through CheckInPrintingWindow inside death tests, and their reports are read back
 * from the log named by SYSREP_LOG. SignedCheckRun adds minisign-signed lists and the record of
 * accepted release sequences.
 */
#include "run/CheckThread.h"
#include "run/RunContext.h"

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run/DownloadSession.h"
#include "run/Messages.h"
#include "run/PlanLog.h"
#include "run/RunObserver.h"
#include "app/SignedSequenceStore.h"
#include "planning/Md5.h"
#include "planning/Minisign.h"
#include "platform/DisplayPath.h"
#include "platform/Drives.h"
#include "platform/FolderStore.h"
#include "platform/WorkerThread.h"
#include "support/ScopedEnv.h"
#include "support/SessionRetries.h"
#include "support/FaultServer.h"
#include "support/MinisignTool.h"
#include "support/NginxServer.h"
#include "support/RecordingWindow.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace fs = std::filesystem;

namespace {

// Texts the run puts in the window, compared exactly as they stand; RegKey is the store key under
// which the chosen folder is remembered.
constexpr const char* CheckingText = "检测中...约3-5分钟";
constexpr const char* ListFailedText = "读取配置文件失败!\n请检查网络连接!";
constexpr const char* NoSpaceText = "磁盘空间不足，请重新选择下载目录!";
constexpr const char* Prompt = "请设置下载路径";
constexpr const char* RegKey = "folder";

// Drives with made-up free space; a path is on the drive whose root is its
// longest prefix.
class ScriptedDrives final : public IDrives {
public:
    std::vector<DriveRoot> List() const override { return roots; }
    // Picks the root that is the longest prefix of path; a path under no root gives nullopt, which
    // the tests use for free space that cannot be read.
    std::optional<std::uint64_t> FreeBytes(const std::string& path) const override
    {
        std::optional<std::uint64_t> best;
        std::size_t bestLength = 0;
        for (const auto& [root, bytes] : free) {
            if (path.compare(0, root.size(), root) == 0 && root.size() >= bestLength) {
                best = bytes;
                bestLength = root.size();
            }
        }
        return best;
    }
    std::vector<DriveRoot> roots;
    // Free bytes by root; clearing it makes every query fail.
    std::map<std::string, std::uint64_t> free;
};

// For runs that end the process: what the window is asked to do goes to
// standard error, where the death test can see it.
class PrintingWindow final : public IDownloadWindow {
public:
    explicit PrintingWindow(LocalConfig config) : m_config(std::move(config)) {}
    const LocalConfig& Config() const override { return m_config; }
    void SetText(int, const std::string&) override {}
    void Enable(int, bool) override {}
    void Show(int, bool) override {}
    void SetFace(StartFace) override {}
    void HideMainWindow() override { std::cerr << "HIDE\n"; }
    // Every message is answered Ok; the owner is printed as none or main so the death test's
    // pattern can tell which window it belonged to.
    MessageAnswer Message(MessageOwner owner, const std::string& text, MessageButtons, const std::string&) override
    {
        std::cerr << "MESSAGE " << (owner == MessageOwner::None ? "none " : "main ") << text << "\n";
        return MessageAnswer::Ok;
    }
    // Never gives a folder.
    std::optional<std::string> ChooseFolder(const std::string&) override { return std::nullopt; }
    void RunStartCommand() override { std::cerr << "START\n"; }

private:
    LocalConfig m_config;
};

// A check run that talks to a PrintingWindow, for runs that end the process.
void CheckInPrintingWindow(const LocalConfig& config)
{
    // The session is pointed at this local window; the callers run this inside death-test
    // children, which end the process during the run.
    PrintingWindow printing(config);
    g_downloadSession.mainWindow = &printing;
    CheckThreadProc(ContextOf(g_downloadSession));
}

struct ServedFile {
    std::string name; // as listed, '\' between folders
    std::string content;
};

class CheckRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears what an earlier test left in the global session before wiring it to this
        // fixture's window, bar and stores.
        g_downloadSession.ResetForTest();
        g_downloadSession.mainWindow = &window;
        g_downloadSession.progressBar = &bar;
        g_downloadSession.environment = RunEnvironment{&store, &drives, &sequences};
        window.config.m_strUpdate = server.BaseUrl() + "lists/update.txt";
        window.config.m_strSetup = server.BaseUrl() + "lists/setup.txt";
        window.config.m_strRegKey = RegKey;
        window.config.m_strDir = "Game";
        // One fixed drive rooted at the folder with 1 TiB free, so the space test passes unless a
        // test lowers it.
        drives.roots = {{folder.Folder(), DriveType::Fixed}};
        drives.free = {{folder.Folder(), std::uint64_t{1} << 40}};
        g_downloadSession.SetDownloadFolder(folder.Folder());
        m_sysrepLog = reports.Folder() + "sysrep.log";
        // Where a death test's child is a new start of this program (on
        // Windows), it runs this again: it writes to its parent's log.
        const char* parentLog = std::getenv("SYSREP_LOG");
        if (::testing::internal::InDeathTestChild() && parentLog != nullptr)
            m_sysrepLog = parentLog;
        // The run appends its report lines to the file named by SYSREP_LOG; the setting lasts
        // until TearDown resets it.
        m_sysrepEnv.emplace("SYSREP_LOG", m_sysrepLog);
    }

    void TearDown() override
    {
        // The variable is dropped before the session is cleared.
        m_sysrepEnv.reset();
        g_downloadSession.ResetForTest();
    }

    // Base URL written as update.txt's third line; file names as listed follow it.
    std::string FileBase() const { return server.BaseUrl() + "game/"; }

    // Serves the files and lists them (status "1", version "v1") with the
    // installer named in setup.txt. extraLines go after the file lines.
    void Publish(const std::vector<ServedFile>& files, const std::string& installer = "setup.exe",
                 const std::string& extraLines = "")
    {
        // update.txt: the status line, the version, the file base URL, then one name,digest line
        // per file.
        std::string update = "1\nv1\n" + FileBase() + "\n";
        for (const ServedFile& file : files) {
            std::string path = file.name;
            // Names are listed with '\' but stored on the server under '/' folders.
            std::replace(path.begin(), path.end(), '\\', '/');
            server.Put("game/" + path, file.content);
            update += file.name + "," + Md5Of(file.content) + "\n";
        }
        server.Put("lists/update.txt", update + extraLines);
        // setup.txt is a single line naming the installer, ended with CRLF.
        server.Put("lists/setup.txt", installer + "\r\n");
    }

    std::vector<std::string> Reports() const
    {
        // One entry per line of the report log, so a test can count how many reports the run
        // appended.
        std::vector<std::string> lines;
        std::istringstream in(ReadFileText(m_sysrepLog));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Each test gets its own server and folders; folder is the download folder.
    NginxServer server;
    TempDir folder;
    TempDir reports;
    RecordingWindow window;
    RecordingProgressBar bar;
    MemoryFolderStore store;
    ScriptedDrives drives;
    MemorySignedSequenceStore sequences;

private:
    std::string m_sysrepLog;
    std::optional<ScopedEnv> m_sysrepEnv;
};

std::vector<std::string> Fields(const std::string& line)
{
    // Splits a report line at tabs; an empty field between two tabs is kept.
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    return fields;
}

} // namespace

// The four rows of the plan's decision against a real server, and the window
// a run leaves behind when something is left to fetch.
TEST_F(CheckRun, plans_present_changed_resumable_and_stale_files_with_exact_totals)
{
    const std::string good(3000, 'g');
    const std::string changed(5000, 'c');
    const std::string resumed(4000, 'r');
    const std::string stale(7000, 's');
    // Four rows: present with the listed bytes (keep), changed (fetch whole), a partial whose .des
    // side file names the listed digest (resume), and a partial whose .des names another digest
    // (dropped and fetched whole).
    Publish({{"present.bin", good}, {"changed.bin", changed}, {"resumed.bin", resumed}, {"stale.bin", stale}});
    folder.Write("present.bin", good);
    folder.Write("changed.bin", "an older build");
    folder.Write("resumed.bin.des", Md5Of(resumed));
    folder.Write("resumed.bin.tmp", resumed.substr(0, 1000));
    folder.Write("stale.bin.des", Md5Of("older version"));
    folder.Write("stale.bin.tmp", std::string(2500, 'x'));

    EXPECT_EQ(CheckThreadProc(ContextOf(g_downloadSession)), 0);

    DownloadSession& s = g_downloadSession;
    ASSERT_EQ(s.fileCount.load(), 4);
    const bool needed[] = {false, true, true, true};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(s.Plan()->entries[i].Needed(), needed[i]) << i;
    EXPECT_TRUE(s.Plan()->entries[3].dropPartial);
    // 3000 + 5000 + 4000 + 7000 = 19000 listed bytes.
    EXPECT_EQ(s.totalBytes.load(), 19000u);
    // Done counts the kept file and the 1000 resumable bytes; the stale partial's 2500 bytes count
    // for nothing.
    EXPECT_EQ(s.bytesDone.load(), 3000u + 1000u);
    // To fetch: all of changed.bin, the 3000 bytes resumed.bin still lacks, and all of stale.bin.
    EXPECT_EQ(s.bytesToFetch.load(), 5000u + 3000u + 7000u);
    EXPECT_EQ(s.checkFinished.load(), 1);
    EXPECT_EQ(s.installerReady.load(), 0);
    // setup.txt names the installer, which lies in the download folder though no line lists it.
    EXPECT_EQ(s.InstallerPath(), folder.Folder() + "setup.exe");
    EXPECT_EQ(s.FileBaseUrl(), FileBase());
    EXPECT_EQ(s.ListVersion(), "v1");

    EXPECT_EQ(window.Text(IDC_VERSION), "版本信息:v1");
    EXPECT_EQ(window.Text(IDC_STATUS), "");
    // The folder is shown behind a leading space.
    EXPECT_EQ(window.Text(IDC_FOLDER), " " + DisplayPath(folder.Folder()));
    EXPECT_EQ(window.Face(), StartFace::Start);
    EXPECT_TRUE(window.Enabled(IDC_START));
    EXPECT_TRUE(window.Visible(IDC_BROWSE));
    EXPECT_TRUE(window.Enabled(IDC_BROWSE));
    // Both buttons were off while the run checked, and the status said so.
    const auto events = window.Events();
    // Index of an event, or events.size() when it never happened.
    const auto at = [&](const std::string& e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
    // Controls 1000 and 1003 go off, in that order, before the checking status is shown, and 1000
    // is enabled again after it.
    EXPECT_LT(at("enable 1000 0"), at("enable 1003 0"));
    EXPECT_LT(at("enable 1003 0"), at(std::string("text 1010 ") + CheckingText));
    EXPECT_LT(at(std::string("text 1010 ") + CheckingText), at("enable 1000 1"));
    // Nothing starts by itself for a folder that was not remembered, and the
    // run cleans its copies of the lists away.
    EXPECT_EQ(at("start"), static_cast<long>(events.size()));
    EXPECT_FALSE(fs::exists(folder.Path() / "update.txt"));
    EXPECT_FALSE(fs::exists(folder.Path() / "setup.txt"));
}

TEST_F(CheckRun, every_file_present_gives_the_install_face_and_nothing_starts)
{
    // The installer is itself listed, and both files are already present with the listed bytes.
    Publish({{"setup.exe", "installer"}, {"data\\a.pak", "a"}});
    folder.Write("setup.exe", "installer");
    folder.Write("data/a.pak", "a");
    // Even a remembered folder starts nothing when nothing is left to fetch.
    g_downloadSession.folderFromRegistry = 1;

    EXPECT_EQ(CheckThreadProc(ContextOf(g_downloadSession)), 0);

    EXPECT_EQ(g_downloadSession.installerReady.load(), 1);
    EXPECT_EQ(g_downloadSession.checkFinished.load(), 1);
    EXPECT_EQ(g_downloadSession.bytesToFetch.load(), 0u);
    EXPECT_EQ(g_downloadSession.bytesDone.load(), g_downloadSession.totalBytes.load());
    // Nine bytes of installer plus one of a.pak.
    EXPECT_EQ(g_downloadSession.totalBytes.load(), 10u);
    EXPECT_EQ(window.Text(IDC_STATUS), "下载完成!");
    EXPECT_EQ(window.Face(), StartFace::Install);
    EXPECT_TRUE(window.Enabled(IDC_START));
    EXPECT_FALSE(window.Visible(IDC_BROWSE));
    EXPECT_FALSE(window.Enabled(IDC_BROWSE));
    EXPECT_EQ(bar.Pos(), 100);
    const auto events = window.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "start"), 0);
}

TEST_F(CheckRun, returning_user_starts_the_download_after_the_check_finished)
{
    Publish({{"big.bin", std::string(10000, 'b')}});
    // A folder taken from the store makes the run start the download by itself.
    g_downloadSession.folderFromRegistry = 1;
    int checkFinishedWhenStarted = -1;
    // The hook reads checkFinished at the moment of the start command, showing the flag is set
    // before it.
    window.onStartCommand = [&] { checkFinishedWhenStarted = g_downloadSession.checkFinished.load(); };

    EXPECT_EQ(CheckThreadProc(ContextOf(g_downloadSession)), 0);

    const auto events = window.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "start"), 1);
    EXPECT_EQ(events.back(), "start");
    EXPECT_EQ(checkFinishedWhenStarted, 1);
}

// A run still going when the window is swapped (as the close command does to
// halt the workers) talks only to the new window from then on.
TEST_F(CheckRun, run_follows_the_session_window_when_it_is_swapped)
{
    FaultReply slowList;
    // A list with the head only, so the run ends with nothing to fetch and the install face.
    slowList.body = "1\nv1\nhttp://unused/\n";
    // The list reply is held back 700 ms, so the window can be swapped while the run waits for it.
    slowList.headerDelayMs = 700;
    FaultReply setupList;
    setupList.body = "setup.exe";
    FaultServer slow;
    // The script answers the requests in turn: the update list, then setup.txt.
    slow.SetScript({slowList, setupList});
    window.config.m_strUpdate = slow.BaseUrl() + "update.txt";
    window.config.m_strSetup = slow.BaseUrl() + "setup.txt";
    RecordingWindow replacement;
    replacement.config = window.config;

    auto run = WorkerThread::Start([] { CheckThreadProc(ContextOf(g_downloadSession)); });
    // Waits until the run has shown its checking status on the first window.
    ASSERT_TRUE(window.WaitFor([](const RecordingWindow& w) { return w.Text(IDC_STATUS) == CheckingText; }));
    const std::size_t eventsBeforeSwap = window.Events().size();
    g_downloadSession.mainWindow = &replacement;
    run->Wait();

    // No event reached the old window after the swap.
    EXPECT_EQ(window.Events().size(), eventsBeforeSwap);
    EXPECT_EQ(replacement.Face(), StartFace::Install);
    EXPECT_EQ(replacement.Text(IDC_STATUS), "下载完成!");
    EXPECT_EQ(g_downloadSession.checkFinished.load(), 1);
}

// Lists that hold no file: only the status line, or only the head.
TEST_F(CheckRun, lists_without_file_lines_leave_nothing_to_fetch)
{
    // The status alone, the status with a line end, status and version with CRLF but no base line,
    // and the full head with no files.
    const char* lists[] = {"1", "1\n", "1\r\nv1\r\n" /* no base line */, "1\nv1\nhttp://unused/\n"};
    for (const char* list : lists) {
        server.Put("lists/update.txt", list);
        server.Put("lists/setup.txt", "setup.exe");
        // Cleared each time, so a 1 afterwards was set by this run.
        g_downloadSession.installerReady = 0;

        EXPECT_EQ(CheckThreadProc(ContextOf(g_downloadSession)), 0) << list;
        EXPECT_EQ(g_downloadSession.fileCount.load(), 0) << list;
        EXPECT_EQ(g_downloadSession.totalBytes.load(), 0u) << list;
        EXPECT_EQ(g_downloadSession.bytesToFetch.load(), 0u) << list;
        EXPECT_EQ(g_downloadSession.installerReady.load(), 1) << list;
        EXPECT_EQ(window.Face(), StartFace::Install) << list;
    }
}

// CRLF line ends, a line without a comma, a short digest, nested folders and
// a file the server does not have, in one list.
TEST_F(CheckRun, list_quirks_are_read_as_the_format_says)
{
    server.Put("game/a/b/deep.dat", "deep content");
    // CRLF lines: a nested file present with the listed bytes, a line with no comma, and a file
    // the server does not have.
    server.Put("lists/update.txt", "1\r\nv2\r\n" + FileBase() + "\r\n" + "a\\b\\deep.dat," +
                                       Md5Of("deep content") + "\r\n" + "this line has no comma\r\n" + "missing.dat," + Md5Of("gone") + "\r\n");
    server.Put("lists/setup.txt", "a\\setup.exe\r\n");
    folder.Write("a/b/deep.dat", "deep content");

    EXPECT_EQ(CheckThreadProc(ContextOf(g_downloadSession)), 0);

    const DownloadSession& s = g_downloadSession;
    // A digest field that is not 32 hex digits refuses the whole list (see
    // hostile_update_list_is_refused_with_line_and_reason).
    ASSERT_EQ(s.fileCount.load(), 2);
    EXPECT_EQ(s.Plan()->entries[0].path, folder.Folder() + "a/b/deep.dat");
    EXPECT_EQ(s.Plan()->entries[0].action, PlanAction::Keep);
    EXPECT_EQ(s.Plan()->entries[1].action, PlanAction::FetchWhole);
    EXPECT_EQ(s.Plan()->entries[1].size, 0u); // the size query failed: unknown
    // The totals hold only the 12 bytes of deep content; the unknown size adds nothing.
    EXPECT_EQ(s.totalBytes.load(), 12u);
    EXPECT_EQ(s.bytesDone.load(), 12u);
    EXPECT_EQ(s.bytesToFetch.load(), 0u);
    EXPECT_EQ(window.Text(IDC_VERSION), "版本信息:v2");
    // The missing file of unknown size is still missing: not ready.
    EXPECT_EQ(s.installerReady.load(), 0);
    EXPECT_EQ(window.Face(), StartFace::Start);
    // The installer's '\' becomes '/' under the download folder.
    EXPECT_EQ(g_downloadSession.InstallerPath(), folder.Folder() + "a/setup.exe");
}

TEST_F(CheckRun, more_than_a_thousand_file_lines_are_all_planned)
{
    std::vector<ServedFile> files;
    // File i holds the text of i, so the last one, f\1000, holds four bytes.
    for (int i = 0; i < 1001; ++i)
        files.push_back({"f\\" + std::to_string(i), std::to_string(i)});
    Publish(files);

    EXPECT_EQ(CheckThreadProc(ContextOf(g_downloadSession)), 0);

    EXPECT_EQ(g_downloadSession.fileCount.load(), 1001);
    EXPECT_EQ(g_downloadSession.Plan()->entries.back().path, folder.Folder() + "f/1000");
    EXPECT_EQ(g_downloadSession.Plan()->entries.back().size, 4u);
    std::uint64_t expected = 0;
    for (const ServedFile& file : files)
        expected += file.content.size();
    EXPECT_EQ(g_downloadSession.totalBytes.load(), expected);
    EXPECT_EQ(g_downloadSession.bytesToFetch.load(), expected);
}

TEST_F(CheckRun, second_run_holds_nothing_of_the_first)
{
    Publish({{"one.bin", std::string(6000, '1')}, {"two.bin", std::string(4000, '2')}});
    EXPECT_EQ(CheckThreadProc(ContextOf(g_downloadSession)), 0);
    ASSERT_EQ(g_downloadSession.fileCount.load(), 2);
    ASSERT_EQ(g_downloadSession.bytesToFetch.load(), 10000u);

    // The user picks another folder in which one file is already present.
    TempDir other;
    other.Write("one.bin", std::string(6000, '1'));
    drives.free[other.Folder()] = std::uint64_t{1} << 40;
    // Another folder is chosen before the second run; its plan must be built afresh, not added to
    // the first.
    g_downloadSession.SetDownloadFolder(other.Folder());
    EXPECT_EQ(CheckThreadProc(ContextOf(g_downloadSession)), 0);

    EXPECT_EQ(g_downloadSession.fileCount.load(), 2);
    EXPECT_EQ(g_downloadSession.Plan()->entries.size(), 2u);
    EXPECT_EQ(g_downloadSession.Plan()->entries.front().path, other.Folder() + "one.bin");
    EXPECT_EQ(g_downloadSession.totalBytes.load(), 10000u);
    // Only one.bin is present there: 6000 done, 4000 to fetch.
    EXPECT_EQ(g_downloadSession.bytesDone.load(), 6000u);
    EXPECT_EQ(g_downloadSession.bytesToFetch.load(), 4000u);
}

TEST_F(CheckRun, removed_folder_ends_the_run_before_any_request)
{
    // The list URL names a free loopback port, so any request would fail.
    window.config.m_strUpdate = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/update.txt";
    // Both the store and the session name a folder that does not exist.
    store.values[RegKey] = folder.Folder() + "gone/";
    g_downloadSession.SetDownloadFolder(folder.Folder() + "gone/");
    g_downloadSession.checkFinished = 1; // left as it was

    EXPECT_EQ(CheckThreadProc(ContextOf(g_downloadSession)), 0);

    EXPECT_EQ(g_downloadSession.DownloadFolder(), "");
    EXPECT_EQ(store.values[RegKey], "");
    EXPECT_EQ(window.Text(IDC_FOLDER), Prompt);
    // Exactly three events: the prompt text and two controls enabled, with no checking status at
    // all.
    EXPECT_EQ(window.Events(), (std::vector<std::string>{std::string("text 1005 ") + Prompt, "enable 1003 1",
                                                         "enable 1000 1"}));
    EXPECT_EQ(g_downloadSession.Plan(), nullptr);
    EXPECT_EQ(g_downloadSession.checkFinished.load(), 1);
}

// A listed size is taken as it stands: no size query for its file, and the
// totals and the space test count it. A line without one is asked as before.
TEST_F(CheckRun, listed_sizes_need_no_size_query_and_lines_without_one_are_asked)
{
    const std::string sized(3000, 's');
    server.Put("game/sized.bin", sized);
    server.Put("game/old.bin", std::string(700, 'o'));
    // After the published head come sized.bin with size 3000, old.bin with no size, and large.bin
    // with size 50000 and a fourth field.
    Publish({}, "setup.exe",
            "sized.bin," + Md5Of(sized) + ",3000\nold.bin," + Md5Of(std::string(700, 'o')) +
                "\nlarge.bin," + Md5Of("l") + ",50000,map\n");
    drives.free[folder.Folder()] = 53700; // exactly the listed total is not enough
    store.values[RegKey] = folder.Folder();
    g_downloadSession.folderFromRegistry = 1;
    // large.bin is served with one byte, so a total of 53700 shows its listed 50000 was used
    // without a query.
    server.Put("game/large.bin", "l");

    EXPECT_EQ(CheckThreadProc(ContextOf(g_downloadSession)), 0);

    const auto requested = server.RequestedPaths();
    // Only old.bin, which lists no size, is asked for; its 700 bytes make the total 3000 + 700 +
    // 50000.
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "/game/old.bin"), 1);
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "/game/sized.bin"), 0);
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "/game/large.bin"), 0);
    const auto messages = window.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, NoSpaceText);

    // One byte more than the total passes the space test.
    drives.free[folder.Folder()] = 53701;
    g_downloadSession.SetDownloadFolder(folder.Folder());
    EXPECT_EQ(CheckThreadProc(ContextOf(g_downloadSession)), 0);
    EXPECT_EQ(g_downloadSession.totalBytes.load(), 53700u);
    EXPECT_EQ(g_downloadSession.bytesToFetch.load(), 53700u);
    EXPECT_EQ(g_downloadSession.fileCount.load(), 3);
}

TEST_F(CheckRun, too_little_space_in_a_chosen_folder_asks_for_another)
{
    Publish({{"big.bin", std::string(8000, 'b')}});
    drives.free[folder.Folder()] = 8000; // equal is not enough
    store.values[RegKey] = folder.Folder();
    g_downloadSession.folderFromRegistry = 1;

    EXPECT_EQ(CheckThreadProc(ContextOf(g_downloadSession)), 0);

    // A remembered folder without room is dropped from both session and store, so the user must
    // choose again.
    EXPECT_EQ(g_downloadSession.DownloadFolder(), "");
    EXPECT_EQ(store.values[RegKey], "");
    EXPECT_EQ(g_downloadSession.checkFinished.load(), 0);
    EXPECT_EQ(g_downloadSession.folderFromRegistry.load(), 0);
    EXPECT_EQ(g_downloadSession.totalBytes.load(), 0u);
    EXPECT_EQ(g_downloadSession.bytesToFetch.load(), 0u);
    EXPECT_EQ(g_downloadSession.fileCount.load(), 1); // kept until the next run
    const auto messages = window.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, NoSpaceText);
    EXPECT_EQ(messages[0].owner, MessageOwner::MainWindow);
    EXPECT_TRUE(window.Enabled(IDC_START));
    EXPECT_EQ(window.Face(), StartFace::Start);
    EXPECT_TRUE(window.Enabled(IDC_BROWSE));
    EXPECT_TRUE(window.Visible(IDC_BROWSE));
    EXPECT_EQ(window.Text(IDC_FOLDER), Prompt);
    EXPECT_FALSE(fs::exists(folder.Path() / "update.txt"));
    const auto events = window.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "start"), 0);
}

TEST_F(CheckRun, too_little_space_in_a_defaulted_folder_moves_to_the_next_fixed_drive_with_room)
{
    Publish({{"big.bin", std::string(8000, 'b')}});
    TempDir removable, fullFixed, roomyFixed;
    // The first fixed drive holds the folder, then come a removable drive with room, a fixed drive
    // with exactly 8000 free and one with 8001.
    drives.roots = {{folder.Folder(), DriveType::Fixed},
                    {removable.Folder(), DriveType::Removable},
                    {fullFixed.Folder(), DriveType::Fixed},
                    {roomyFixed.Folder(), DriveType::Fixed}};
    // Needing 8000: the first root has 100, the removable one is passed over for its type, 8000 is
    // not enough, and the last drive with 8001 is taken.
    drives.free = {{folder.Folder(), 100},
                   {removable.Folder(), 1 << 20},
                   {fullFixed.Folder(), 8000},
                   {roomyFixed.Folder(), 8001}};
    // The defaulted folder is the configured m_strDir under a drive root.
    const std::string defaulted = folder.Folder() + "Game/";
    fs::create_directories(defaulted);
    g_downloadSession.SetDownloadFolder(defaulted);
    g_downloadSession.folderDefaulted = 1;

    EXPECT_EQ(CheckThreadProc(ContextOf(g_downloadSession)), 0);

    // The move keeps the Game/ part and makes that folder on the new drive.
    const std::string expected = roomyFixed.Folder() + "Game/";
    EXPECT_EQ(g_downloadSession.DownloadFolder(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(g_downloadSession.folderDefaulted.load(), 0);
    EXPECT_EQ(g_downloadSession.checkFinished.load(), 1);
    EXPECT_EQ(g_downloadSession.bytesToFetch.load(), 8000u);
    EXPECT_EQ(g_downloadSession.Plan()->entries.front().path, expected + "big.bin");
    EXPECT_EQ(window.Text(IDC_FOLDER), " " + DisplayPath(expected));
    EXPECT_TRUE(window.Messages().empty());
    // A moved default is not remembered in the store.
    EXPECT_EQ(store.values[RegKey], "");
}

TEST_F(CheckRun, too_little_space_on_every_fixed_drive_ends_with_the_message)
{
    Publish({{"big.bin", std::string(8000, 'b')}});
    // A single root with 10 bytes free: no fixed drive has room.
    drives.free = {{folder.Folder(), 10}};
    g_downloadSession.SetDownloadFolder(folder.Folder());
    g_downloadSession.folderDefaulted = 1;

    EXPECT_EQ(CheckThreadProc(ContextOf(g_downloadSession)), 0);

    EXPECT_EQ(g_downloadSession.DownloadFolder(), "");
    ASSERT_EQ(window.Messages().size(), 1u);
    EXPECT_EQ(window.Messages()[0].text, NoSpaceText);
    EXPECT_EQ(g_downloadSession.checkFinished.load(), 0);
}

TEST_F(CheckRun, no_folder_fetches_the_lists_into_the_working_directory_and_needs_every_file)
{
    Publish({{"a.bin", std::string(500, 'a')}, {"sub\\b.bin", "b"}});
    TempDir work;
    work.Write("a.bin", std::string(500, 'a')); // not looked at without a folder
    const fs::path previous = fs::current_path();
    // With no folder the lists are fetched into the working directory, so the run is made in a
    // scratch one.
    fs::current_path(work.Path());
    g_downloadSession.SetDownloadFolder("");
    drives.free.clear(); // the space test must not be made

    const int result = CheckThreadProc(ContextOf(g_downloadSession));
    // Restored before any expectation, so a failing one cannot leave the process in the scratch
    // directory.
    fs::current_path(previous);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(g_downloadSession.fileCount.load(), 2);
    for (const PlanEntry& entry : g_downloadSession.Plan()->entries)
        EXPECT_EQ(entry.action, PlanAction::FetchWhole);
    // Paths stay relative to the working directory.
    EXPECT_EQ(g_downloadSession.Plan()->entries.at(1).path, "sub/b.bin");
    EXPECT_EQ(g_downloadSession.bytesToFetch.load(), 501u);
    EXPECT_EQ(g_downloadSession.checkFinished.load(), 1);
    EXPECT_TRUE(window.Messages().empty());
    EXPECT_FALSE(fs::exists(work.Path() / "update.txt"));
    EXPECT_FALSE(fs::exists(work.Path() / "setup.txt"));
    // No folder of the list is made when there is no download folder.
    EXPECT_FALSE(fs::exists(work.Path() / "sub"));
    EXPECT_EQ(g_downloadSession.InstallerPath(), "setup.exe");
}

TEST_F(CheckRun, free_space_that_cannot_be_read_does_not_stop_the_run)
{
    Publish({{"a.bin", std::string(500, 'a')}});
    // No root has a free-space figure, so the check goes on with no space test.
    drives.free.clear();

    EXPECT_EQ(CheckThreadProc(ContextOf(g_downloadSession)), 0);

    EXPECT_EQ(g_downloadSession.checkFinished.load(), 1);
    EXPECT_EQ(g_downloadSession.DownloadFolder(), folder.Folder());
    EXPECT_TRUE(window.Messages().empty());
}

// The runs below end the process, so each runs in a child.

TEST_F(CheckRun, unreachable_list_hides_the_window_reports_c_and_ends)
{
    const std::string dead = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/update.txt";
    LocalConfig config = window.config;
    config.m_strUpdate = dead;
    // The child must print HIDE before a message that has no owner window, then exit with code 0.
    EXPECT_EXIT(CheckInPrintingWindow(config), ::testing::ExitedWithCode(0),
                "HIDE\nMESSAGE none 读取配置文件失败");

    // The child appended one report to the parent's log, named through SYSREP_LOG.
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    const auto fields = Fields(reports[0]);
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[0], ".//sysinfo.ini");
    EXPECT_EQ(fields[1], ""); // no list read yet
    ASSERT_FALSE(fields[2].empty());
    EXPECT_EQ(fields[2].back(), 'C');
    // The last three fields joined read 5100.
    EXPECT_EQ(fields[3] + fields[4] + fields[5], "5100");
    EXPECT_FALSE(fs::exists(folder.Path() / "update.txt"));
}

// Tells which requests waited, and how long.
class RecordingWaits final : public IRunObserver {
public:
    void OnFileStarted(int, const std::string&, std::uint64_t) override {}
    void OnFileEnded(const FileOutcome&) override {}
    // Each wait is kept with the URL that waited; the mutex lets Waits read them while a run adds
    // more.
    void OnRetryWait(const TransferFailure& failure, double seconds) override
    {
        std::lock_guard lock(m_mutex);
        m_waits.emplace_back(failure.url, seconds);
    }
    std::vector<std::pair<std::string, double>> Waits() const
    {
        std::lock_guard lock(m_mutex);
        return m_waits;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, double>> m_waits;
};

// A busy server slows the check down and does not end it, whether it is
// the list's or the files' (the size query of a file the list gives no size
// for): the wait is told once, and the status line counts the server's
// wait down, then shows the check's own text again.
TEST_F(CheckRun, busy_server_is_waited_for_with_a_countdown_on_the_status_line)
{
    struct Case {
        const char* name;
        bool listBusy; // else the files' server is
    };
    // First the list's server is busy, then the files' server answering a size query.
    for (const Case c : {Case{"list", true}, Case{"size_query", false}}) {
        SCOPED_TRACE(c.name);
        // Both cases run in one test, so each resets the session and wires it again.
        g_downloadSession.ResetForTest();
        g_downloadSession.mainWindow = &window;
        g_downloadSession.environment = RunEnvironment{&store, &drives, &sequences};
        g_downloadSession.SetDownloadFolder(folder.Folder());
        RecordingWaits waits;
        g_downloadSession.runObserver = &waits;
        // Only events after this index belong to this case.
        const std::size_t seen = window.Events().size();
        Publish({{"a.bin", "a"}});
        FaultServer busy;
        // The fault server answers 503 with Retry-After 2, then a plain reply carrying the body
        // set below.
        FaultReply answer{503};
        answer.extraHeaders = {"Retry-After: 2"};
        busy.SetScript({answer, FaultReply{}});
        std::string busyUrl;
        if (c.listBusy) {
            // The busy server serves the very list Publish wrote.
            busy.SetBody(ReadFileText(server.DocumentRoot() / "lists/update.txt"));
            busyUrl = busy.BaseUrl() + "lists/update.txt";
            window.config.m_strUpdate = busyUrl;
        } else {
            busy.SetBody("a");
            busyUrl = busy.BaseUrl() + "game/a.bin";
            // The list names the busy server as the file base, so only a.bin's size query meets
            // the 503.
            server.Put("lists/update.txt", "1\nv1\n" + busy.BaseUrl() + "game/\na.bin," + Md5Of("a") + "\n");
            window.config.m_strUpdate = server.BaseUrl() + "lists/update.txt";
        }

        const CheckResult result = RunCheck(ContextOf(g_downloadSession));
        g_downloadSession.runObserver = nullptr;

        EXPECT_EQ(result.outcome, CheckOutcome::Ready);
        EXPECT_FALSE(result.failure.Failed());
        // Two requests: the refused one and its retry.
        EXPECT_EQ(busy.Requests().size(), 2u);
        const auto told = waits.Waits();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].first.substr(0, busyUrl.size()), busyUrl);
        // The wait told is at least the 2 s the server asked for.
        EXPECT_GE(told[0].second, 2.0);
        std::vector<std::string> statuses;
        const std::vector<std::string> events = window.Events();
        // Collects the status texts of this case only.
        for (auto event = events.begin() + static_cast<std::ptrdiff_t>(seen); event != events.end(); ++event) {
            const std::string prefix = "text " + std::to_string(IDC_STATUS) + " ";
            if (event->rfind(prefix, 0) == 0)
                statuses.push_back(event->substr(prefix.size()));
        }
        // 2 s and up to 2 s of spread: from "4" or "3" or "2" down to "1",
        // then the check's own text again.
        const auto first = std::find_if(statuses.begin(), statuses.end(),
                                        [](const std::string& text) { return text.rfind("服务器繁忙, ", 0) == 0; });
        ASSERT_NE(first, statuses.end()) << ::testing::PrintToString(statuses);
        const auto one = std::find(first, statuses.end(), "服务器繁忙, 1 秒后重试");
        ASSERT_NE(one, statuses.end()) << ::testing::PrintToString(statuses);
        // At least one step lies between the first countdown text and the 1-second one, so it did
        // count down.
        EXPECT_GE(one - first, 1) << "counted down: " << ::testing::PrintToString(statuses);
        ASSERT_NE(one + 1, statuses.end());
        // Right after the last countdown text the status shows kChecking again.
        EXPECT_EQ(*(one + 1), kChecking);
    }
}

// Every entry's decision is in the log, in list order, a block of lines at
// a time, so that a long list fills the log's queue with few items.
TEST(plan_log, every_entry_has_its_line_in_list_order_in_blocks)
{
    // 130 entries alternating keep and resume; even ones are present, and those at multiples of 4
    // are also remembered.
    PlannedFiles plan;
    for (int i = 0; i < 130; ++i) {
        PlanEntry entry;
        entry.path = "/game/f" + std::to_string(i);
        entry.size = 10;
        entry.action = i % 2 == 0 ? PlanAction::Keep : PlanAction::Resume;
        entry.reason = i % 2 == 0 ? PlanReason::DigestMatches : PlanReason::PartialVouched;
        entry.partialBytes = 4;
        plan.entries.push_back(entry);
    }
    const auto facts = [](std::size_t i) {
        PlanFacts f;
        f.sizeListed = true;
        f.present = i % 2 == 0;
        f.remembered = i % 4 == 0;
        return f;
    };
    // 130 lines at most 64 a block give three blocks.
    const std::vector<std::string> blocks = PlanLogBlocks(plan, facts, 64);
    ASSERT_EQ(blocks.size(), 3u);
    std::vector<std::string> lines;
    for (const std::string& block : blocks) {
        std::istringstream in(block);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 130u);
    // Present entries say whether the digest was remembered or hashed; entry 1 is not present and
    // says its size was listed.
    EXPECT_EQ(lines[0], "plan: entry 0 /game/f0: keep, 10 bytes (its digest is the listed one; digest remembered)");
    EXPECT_EQ(lines[1], "plan: entry 1 /game/f1: resume from 4 of 10 bytes (the side file names the listed digest; "
                        "size listed)");
    EXPECT_EQ(lines[2], "plan: entry 2 /game/f2: keep, 10 bytes (its digest is the listed one; digest hashed)");
    EXPECT_EQ(lines[129].rfind("plan: entry 129 /game/f129: ", 0), 0u);
}

TEST_F(CheckRun, maintenance_status_ends_with_its_message_and_writes_no_list)
{
    // A status line of 0 with a full head.
    server.Put("lists/update.txt", "0\nv9\n" + FileBase() + "\n");
    server.Put("lists/setup.txt", "setup.exe\n");
    LocalConfig config = window.config;
    EXPECT_EXIT(CheckInPrintingWindow(config), ::testing::ExitedWithCode(0),
                "HIDE\nMESSAGE none 服务器维护，暂时无可用更新!\n请稍后重新下载!");

    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Fields(reports[0]).at(2).back(), 'C');
    EXPECT_FALSE(fs::exists(folder.Path() / "update.txt"));
    EXPECT_FALSE(fs::exists(folder.Path() / "setup.txt"));
}

// A name that escapes the folder refuses the whole list: the message names the
// line, and nothing of the list is made on disk, not even the folders of the
// lines before it.
TEST_F(CheckRun, list_naming_a_file_outside_the_folder_is_refused_with_nothing_written)
{
    struct Case {
        const char* name;
        std::string update;
        std::string setup;
        std::string shown;
    };
    const std::string head = "1\nv1\n" + FileBase() + "\n";
    const std::string ok = "sub\\ok.bin," + Md5Of("ok") + "\n";
    const Case cases[] = {
        {"parent", head + ok + "..\\..\\evil.sh," + Md5Of("x") + "\n", "setup.exe", "update.txt 第5行"},
        {"absolute", head + ok + "/tmp/evil.sh," + Md5Of("x") + "\n", "setup.exe", "update.txt 第5行"},
        {"drive", head + "C:\\evil.sh," + Md5Of("x") + "\n" + ok, "setup.exe", "update.txt 第4行"},
        {"installer", head + ok, "..\\run.sh", "setup.txt 第1行"},
        {"device", head + ok + "sub\\aux.log," + Md5Of("x") + "\n", "setup.exe",
         "update.txt 第5行的文件名含有Windows的设备名"},
    };
    for (const Case& c : cases) {
        server.Put("lists/update.txt", c.update);
        server.Put("lists/setup.txt", c.setup);
        LocalConfig config = window.config;
        EXPECT_EXIT(CheckInPrintingWindow(config), ::testing::ExitedWithCode(0),
                    "HIDE\nMESSAGE none 读取配置文件失败!\n" + c.shown)
            << c.name;
        // Not even ok.bin's sub folder is made.
        EXPECT_TRUE(fs::is_empty(folder.Path())) << c.name;
    }
    EXPECT_FALSE(fs::exists(folder.Path().parent_path() / "evil.sh"));
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), std::size(cases));
    for (const std::string& report : reports)
        EXPECT_EQ(Fields(report).at(2).back(), 'C');
}

namespace {

// Releases signed with the stock minisign tool, checked with the key in the
// configuration.
class SignedCheckRun : public CheckRun {
protected:
    void SetUp() override
    {
        CheckRun::SetUp();
        if (!HaveMinisign())
            GTEST_SKIP() << kMinisignMissing;
        // The trusted key goes into the configuration; the other signs lists that must be refused.
        trusted = MakeStockKeyPair(keys, "trusted");
        other = MakeStockKeyPair(keys, "other");
        ASSERT_FALSE(trusted.publicKeyLine.empty());
        ASSERT_FALSE(other.publicKeyLine.empty());
        window.config.m_strPubkey = trusted.publicKeyLine;
        // Accepted releases are recorded under this key id's text.
        trustedKeyId = KeyIdText(ParsePublicKey(trusted.publicKeyLine)->keyId);
    }

public:
    // For the rows of the tables below.
    using CheckRun::sequences;
    using CheckRun::server;
    using CheckRun::window;

    // Path on disk of a served file, for signing or changing it in place.
    std::string Served(const std::string& relative) const { return (server.DocumentRoot() / relative).string(); }

    // Signs a served list: LIST.minisig beside it.
    void Sign(const std::string& list, const StockKeyPair& key, const std::string& trustedComment) const
    {
        // An empty result means the tool made no signature.
        ASSERT_NE(StockSign(key, Served("lists/" + list), trustedComment), "");
    }
    void SignBoth(const StockKeyPair& key, const std::string& trustedComment) const
    {
        Sign("update.txt", key, trustedComment);
        Sign("setup.txt", key, trustedComment);
    }

    // A release of two files, the installer among them, both lists signed
    // with seq:N.
    void PublishSigned(std::uint64_t sequence)
    {
        // Publish rewrites both lists, so they are signed after it.
        Publish({{"setup.exe", "installer"}, {"data\\a.pak", std::string(3000, 'a')}});
        SignBoth(trusted, "timestamp:1765000000 seq:" + std::to_string(sequence));
    }

    std::string PublishedDigest() const
    {
        // The digest of both served lists, as the record of an accepted release holds it.
        return SignedListsDigest(ReadFileText(Served("lists/update.txt")), ReadFileText(Served("lists/setup.txt")));
    }

    TempDir keys;
    StockKeyPair trusted;
    StockKeyPair other;
    std::string trustedKeyId;
};

// Replaces the idx-th byte of a served file with another one.
void FlipByte(const std::string& path, std::size_t idx)
{
    std::string text = ReadFileText(path);
    ASSERT_LT(idx, text.size());
    // Stays a base64 digit in a signature line, and stays printable in a list.
    text[idx] = text[idx] == 'A' ? 'B' : 'A';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The offset of the byte at column in the line-th line (0-based) of text.
std::size_t OffsetIn(const std::string& text, int line, std::size_t column)
{
    std::size_t at = 0;
    for (int i = 0; i < line; ++i)
        at = text.find('\n', at) + 1;
    return at + column;
}

} // namespace

TEST_F(SignedCheckRun, signed_release_is_read_recorded_and_taken_again_and_when_newer)
{
    PublishSigned(10);

    CheckResult result = RunCheck(ContextOf(g_downloadSession));

    EXPECT_EQ(result.outcome, CheckOutcome::Ready);
    ASSERT_NE(g_downloadSession.Plan(), nullptr);
    EXPECT_EQ(g_downloadSession.fileCount.load(), 2);
    ASSERT_EQ(sequences.releases.count(trustedKeyId), 1u);
    // The record holds sequence 10 and the digest of the two lists.
    EXPECT_EQ(sequences.releases[trustedKeyId], (AcceptedRelease{10, PublishedDigest()}));
    const auto requested = server.RequestedPaths();
    // Each signature is fetched once, beside its list.
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "/lists/update.txt.minisig"), 1);
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "/lists/setup.txt.minisig"), 1);

    // The same release fetched again is no replay to refuse.
    EXPECT_EQ(RunCheck(ContextOf(g_downloadSession)).outcome, CheckOutcome::Ready);

    PublishSigned(11);
    // A higher sequence replaces the record.
    EXPECT_EQ(RunCheck(ContextOf(g_downloadSession)).outcome, CheckOutcome::Ready);
    EXPECT_EQ(sequences.releases[trustedKeyId], (AcceptedRelease{11, PublishedDigest()}));
}

// Each way a signed release can fail to hold refuses the lists before a line
// of them is read: no file is asked for, nothing is made in the folder, the
// record of accepted releases is left as it was.
TEST_F(SignedCheckRun, lists_whose_signatures_do_not_hold_are_refused_with_nothing_fetched_or_written)
{
    // A record of a lower sequence, so in the damaged-store case only the damage can cause the
    // refusal.
    const AcceptedRelease earlier{9, std::string(64, '0')};
    struct Case {
        const char* name;
        std::function<void(SignedCheckRun&)> tamper;
        SignatureRefusal expected;
        std::optional<AcceptedRelease> recorded = std::nullopt; // before the run
    };
    const Case cases[] = {
        {"flipped_byte_in_a_list",
         [](SignedCheckRun& t) { FlipByte(t.Served("lists/update.txt"), 4); },
         SignatureRefusal::NotMatching},
        {"flipped_byte_in_a_signature",
         [](SignedCheckRun& t) {
             const std::string path = t.Served("lists/setup.txt.minisig");
             FlipByte(path, OffsetIn(ReadFileText(path), 1, 60));
         },
         SignatureRefusal::NotMatching},
        {"raised_seq_in_the_trusted_comment",
         [](SignedCheckRun& t) {
             const std::string path = t.Served("lists/update.txt.minisig");
             std::string text = ReadFileText(path);
             const auto at = text.find("seq:10");
             ASSERT_NE(at, std::string::npos);
             // Raising seq without signing again breaks the signature over the trusted comment.
             text.replace(at, 6, "seq:99");
             std::ofstream(path, std::ios::trunc) << text;
         },
         SignatureRefusal::NotMatching},
        {"signed_with_another_key",
         [](SignedCheckRun& t) { t.SignBoth(t.other, "seq:10"); },
         SignatureRefusal::OtherKey},
        {"signature_not_on_the_server",
         [](SignedCheckRun& t) { fs::remove(t.Served("lists/update.txt.minisig")); },
         SignatureRefusal::Missing},
        {"oversized_signature",
         [](SignedCheckRun& t) {
             // kMinisigMaxBytes newlines on top of a real signature push it past the limit.
             t.server.Put("lists/setup.txt.minisig", ReadFileText(t.Served("lists/setup.txt.minisig")) +
                                                         std::string(kMinisigMaxBytes, '\n'));
         },
         SignatureRefusal::TooLarge},
        {"signature_that_is_no_minisig",
         [](SignedCheckRun& t) { t.server.Put("lists/update.txt.minisig", "not a signature\n"); },
         SignatureRefusal::Malformed},
        {"trusted_comment_without_seq",
         [](SignedCheckRun& t) { t.SignBoth(t.trusted, "timestamp:1765000000"); },
         SignatureRefusal::NoSequence},
        {"update_and_setup_with_different_seq",
         [](SignedCheckRun& t) { t.Sign("setup.txt", t.trusted, "seq:11"); },
         SignatureRefusal::SequenceMismatch},
        {"lower_seq_than_accepted_before", [](SignedCheckRun&) {}, SignatureRefusal::Rollback,
         AcceptedRelease{11, std::string(64, '0')}},
        {"same_seq_as_accepted_before_with_other_lists", [](SignedCheckRun&) {},
         SignatureRefusal::SameSequenceOtherLists, AcceptedRelease{10, std::string(64, '0')}},
        {"record_of_accepted_releases_damaged", [](SignedCheckRun& t) { t.sequences.damaged = true; },
         SignatureRefusal::StoreDamaged, earlier},
        {"public_key_in_the_configuration_that_is_no_key",
         [](SignedCheckRun& t) { t.window.config.m_strPubkey = "RWnot a key"; },
         SignatureRefusal::BadPublicKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a freshly published release with seq 10, signed with the trusted
        // key, and an empty or given record.
        PublishSigned(10);
        window.config.m_strPubkey = trusted.publicKeyLine;
        sequences.damaged = false;
        sequences.releases.clear();
        if (c.recorded)
            sequences.releases[trustedKeyId] = *c.recorded;
        const auto recordedBefore = sequences.releases;
        c.tamper(*this);
        // Counted before the run, so only the run's own requests are checked.
        const std::size_t requestsBefore = server.RequestedPaths().size();

        const CheckResult result = RunCheck(ContextOf(g_downloadSession));

        EXPECT_EQ(result.outcome, CheckOutcome::SignatureRefused);
        EXPECT_EQ(result.signature, c.expected);
        EXPECT_EQ(g_downloadSession.Plan(), nullptr);
        EXPECT_EQ(g_downloadSession.InstallerListedDigest(), std::nullopt);
        EXPECT_TRUE(fs::is_empty(folder.Path()));
        EXPECT_EQ(sequences.releases, recordedBefore);
        const auto requested = server.RequestedPaths();
        for (std::size_t i = requestsBefore; i < requested.size(); ++i) {
            // The run may ask only for the lists and their signatures.
            EXPECT_THAT(requested[i], ::testing::AnyOf("/lists/update.txt", "/lists/setup.txt",
                                                       "/lists/update.txt.minisig", "/lists/setup.txt.minisig"));
        }
        if (c.expected == SignatureRefusal::BadPublicKey) {
            EXPECT_EQ(requested.size(), requestsBefore) << "a key that is no key fetches nothing";
        }
    }
}

// The window shows why, and the run ends as with any list it cannot use.
TEST_F(SignedCheckRun, refused_signature_hides_the_window_and_says_why)
{
    PublishSigned(10);
    FlipByte(Served("lists/update.txt"), 4);
    LocalConfig config = window.config;
    EXPECT_EXIT(CheckInPrintingWindow(config), ::testing::ExitedWithCode(0),
                "HIDE\nMESSAGE none 读取配置文件失败!\n更新列表的签名无效");
    // The report's third field ends in C, as for any list the run cannot use.
    EXPECT_EQ(Fields(Reports().at(0)).at(2).back(), 'C');
}

// The launch compares the installer it starts with the digest listed for
// it; an installer that is no listed file has none.
TEST_F(CheckRun, installer_listed_digest_is_kept_for_the_launch)
{
    Publish({{"setup.exe", "installer"}, {"a.bin", "a"}});
    EXPECT_EQ(RunCheck(ContextOf(g_downloadSession)).outcome, CheckOutcome::Ready);
    const auto listed = g_downloadSession.InstallerListedDigest();
    ASSERT_TRUE(listed.has_value());
    // The digest is kept as the listed hex text.
    EXPECT_EQ(std::string(listed->data(), listed->size()), Md5Of("installer"));

    // An installer that no line lists has no digest.
    Publish({{"a.bin", "a"}}, "tools\\install.sh");
    EXPECT_EQ(RunCheck(ContextOf(g_downloadSession)).outcome, CheckOutcome::Ready);
    EXPECT_EQ(g_downloadSession.InstallerListedDigest(), std::nullopt);
}

namespace {

struct RefusalCase {
    // line is the 1-based list line the refusal must name; nameFault is None unless the fault is
    // UnsafeName.
    const char* label;
    std::string fileLines; // after the head
    int line;
    ListFault fault;
    NameFault nameFault;
};

} // namespace

// A hostile update list is refused as a whole, naming line and reason as
// values; nothing is made on disk.
TEST_F(CheckRun, hostile_update_list_is_refused_with_line_and_reason)
{
    using namespace std::string_literals;
    const std::string md5 = Md5Of("x");
    const std::string head = "1\nv1\n" + FileBase() + "\n";
    // Lines of 4000 bytes without a comma until the list is past its limit.
    const std::string filler = std::string(4000, 'a') + "\n";
    std::string huge;
    // Filler lines are added while the list still fits, so the last one added is the first that
    // passes MaxListBytes.
    while (head.size() + huge.size() <= MaxListBytes)
        huge += filler;
    const int hugeLine = 4 + static_cast<int>((MaxListBytes - head.size()) / filler.size());
    const RefusalCase cases[] = {
        {"list too long", huge, hugeLine, ListFault::ListTooLong, NameFault::None},
        {"line too long", std::string(5000, 'b') + "," + md5 + "\n", 4, ListFault::LineTooLong, NameFault::None},
        {"NUL in a name", "a\0b.bin,"s + md5 + "\n", 4, ListFault::UnsafeName, NameFault::ControlCharacter},
        {"escape in a name", "ok.bin," + md5 + "\na\x1b[2Jb.bin," + md5 + "\n", 5, ListFault::UnsafeName,
         NameFault::ControlCharacter},
        {"empty level", "a\\\\b.bin," + md5 + "\n", 4, ListFault::UnsafeName, NameFault::EmptyComponent},
        {"dot level", "a\\.\\b.bin," + md5 + "\n", 4, ListFault::UnsafeName, NameFault::DotComponent},
        {"parent level", "..\\b.bin," + md5 + "\n", 4, ListFault::UnsafeName, NameFault::ParentComponent},
        {"trailing separator", "sub\\," + md5 + "\n", 4, ListFault::UnsafeName, NameFault::EndsWithSeparator},
        {"device name", "sub\\com1.tar.gz," + md5 + "\n", 4, ListFault::UnsafeName, NameFault::DeviceName},
        {"level ending in a space", "sub \\a.bin," + md5 + "\n", 4, ListFault::UnsafeName,
         NameFault::EndsWithDotOrSpace},
        {"short digest", "x.bin,0123abc\n", 4, ListFault::BadDigest, NameFault::None},
        {"size not a number", "a.bin," + md5 + ",1\nx.bin," + md5 + ",12x\n", 5, ListFault::BadSize,
         NameFault::None},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.label);
        server.Put("lists/update.txt", head + c.fileLines);
        server.Put("lists/setup.txt", "setup.exe\n");
        const CheckResult result = RunCheck(ContextOf(g_downloadSession));
        EXPECT_EQ(result.outcome, CheckOutcome::ListRefused);
        EXPECT_EQ(result.refusal.list, "update.txt");
        EXPECT_EQ(result.refusal.line, c.line);
        EXPECT_EQ(result.refusal.fault, c.fault);
        EXPECT_EQ(result.refusal.nameFault, c.nameFault);
        // A refused list leaves the folder empty.
        EXPECT_TRUE(fs::is_empty(folder.Path()));
    }
}

// Lists are read from memory: a link planted at update.txt in the folder is
// neither followed nor replaced, and what it points to stays as it was.
TEST_F(CheckRun, link_planted_at_the_list_name_is_left_alone)
{
    if (!LinksCanBeMade())
        GTEST_SKIP() << kNoLinksHere;
    TempDir outside;
    const std::string secret = outside.Write("secret.txt", "outside the folder");
    // Links at both list names point outside the folder.
    ASSERT_TRUE(MakeFileLink(secret, folder.Path() / "update.txt"));
    ASSERT_TRUE(MakeFileLink(secret, folder.Path() / "setup.txt"));
    Publish({{"a.bin", "a"}});

    const CheckResult result = RunCheck(ContextOf(g_downloadSession));

    EXPECT_EQ(result.outcome, CheckOutcome::Ready);
    EXPECT_EQ(ReadFileText(secret), "outside the folder");
    // Both are still links, not replaced by the lists.
    EXPECT_TRUE(fs::is_symlink(folder.Path() / "update.txt"));
    EXPECT_TRUE(fs::is_symlink(folder.Path() / "setup.txt"));
}

// A list written with uppercase digits names the same bytes: present files
// are kept as they are.
TEST_F(CheckRun, uppercase_list_keeps_the_correct_files)
{
    const std::string content = "exact bytes";
    folder.Write("keep.bin", content);
    std::string upper = Md5Of(content);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    server.Put("game/keep.bin", content);
    server.Put("lists/update.txt", "1\nv1\n" + FileBase() + "\nkeep.bin," + upper + "\n");
    // setup.txt names keep.bin, so the installer is the present file.
    server.Put("lists/setup.txt", "keep.bin\n");

    const CheckResult result = RunCheck(ContextOf(g_downloadSession));

    // The uppercase digest matched the file's, so nothing is left to fetch.
    EXPECT_EQ(result.outcome, CheckOutcome::NothingToFetch);
    EXPECT_EQ(ReadFileText(folder.Folder() + "keep.bin"), content);
}

// A folder that takes no file: the check says so, naming it.
TEST_F(CheckRun, folder_that_cannot_be_written_is_reported_with_its_path)
{
    Publish({{"sub\\a.bin", "a"}});
    // Makes the folder refuse new entries; on Windows, where that may not be possible, the test is
    // skipped.
    ImmutableFolder frozen(folder.Path());
#ifdef _WIN32
    if (!frozen.Ok())
        GTEST_SKIP() << kNoReadOnlyFolderHere;
#endif
    ASSERT_TRUE(frozen.Ok());

    const CheckResult result = RunCheck(ContextOf(g_downloadSession));

    EXPECT_EQ(result.outcome, CheckOutcome::ListsNotWritten);
    // The path named is the sub folder the list needed, ending in a slash.
    EXPECT_EQ(result.unwritablePath, folder.Folder() + "sub/");
}

// A first check of large present files shows how far it is: the status line
// and the bar move while the files are digested, and the bar goes back to
// where the download stands when the check is over.
TEST_F(CheckRun, digesting_present_files_shows_its_progress)
{
    // Four files of 128 MiB each, made sparse so they take no disk space but are read in full.
    constexpr std::uint64_t kFileBytes = std::uint64_t{128} << 20;
    // The listed digest is that of all-zero content, which is what the sparse files read as, so
    // all four are kept.
    const std::string zeros = Md5Of(std::string(kFileBytes, '\0'));
    std::string update = "1\nv1\n" + FileBase() + "\n";
    for (int i = 0; i < 4; ++i) {
        const std::string name = "big" + std::to_string(i) + ".bin";
        fs::resize_file(folder.Write(name, ""), kFileBytes); // sparse: read as zeros
        update += name + "," + zeros + "\n";
    }
    // One missing file keeps the outcome Ready, so afterwards the bar stands where the download
    // does.
    update += "missing.bin," + Md5Of("m") + "\n";
    server.Put("game/missing.bin", "m");
    server.Put("lists/update.txt", update);
    server.Put("lists/setup.txt", "setup.exe");
    g_downloadSession.verifyDigests = 1; // nothing remembered: every file is read

    EXPECT_EQ(RunCheck(ContextOf(g_downloadSession)).outcome, CheckOutcome::Ready);

    std::vector<int> percents;
    for (const std::string& event : window.Events()) {
        // Each progress text is the label followed by a percent.
        const std::string prefix = std::string("text 1010 ") + kCheckingProgressLabel;
        if (event.rfind(prefix, 0) == 0)
            percents.push_back(std::stoi(event.substr(prefix.size())));
    }
    ASSERT_FALSE(percents.empty()) << "no progress was shown";
    // The percent shown never goes down.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    const auto moved = bar.Accepted();
    // The bar took some value strictly between 0 and 100 while digesting.
    EXPECT_TRUE(std::any_of(moved.begin(), moved.end(), [](int p) { return p > 0 && p < 100; }));
    // The bar stands where the download does, hidden until it starts.
    const std::uint64_t total = g_downloadSession.totalBytes;
    ASSERT_GT(total, 0u);
    // bytesDone * 100 / total: 4 × 128 MiB kept of that plus one byte gives 99.
    EXPECT_EQ(bar.Pos(), static_cast<int>(g_downloadSession.bytesDone * 100 / total));
    EXPECT_FALSE(window.Visible(IDC_PROGRESS));
}
