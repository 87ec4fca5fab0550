// 1,000 small files (1-12 KB) from a local nginx behind a proxy that adds a
// 20 ms round trip (and one more per new connection): TransferEngine with 6
// connections against `curl --parallel --parallel-max 8` through the same
// proxy, alternating; then the size queries of all files (ours: GET abandoned
// after the headers; curl: HEAD, -I). Prints each round, the medians, our
// peak memory, and "ratio R" (ours / curl's) for both. Last, the peak memory
// of one 32 MiB file per connection fetched at once without the proxy.
// Then the whole console client (zorvath-cli beside this program, lists and
// files through the same proxy): a fresh download against curl's fetch, and
// a check of the folder with every file present (digests remembered from
// the download) against curl's size queries; its peak memory with it.
// Both client runs go once with each file's size in the list (no size
// queries) and once without (as lists of earlier publishers: a size query per
// file), side by side.
// Then a large game without the proxy: many files of 0.5-4 KB in 400 folders
// from nginx on loopback, the console client's fresh download (list with and
// without sizes) against `curl --parallel --parallel-max 8 --create-dirs`,
// and its warm check (digests remembered) with its peak memory.
// With strace installed, one more fresh download of the large game (sized
// list, not timed) is counted: its system calls per file, by call.
// Last, every figure again, side by side in one summary.
// BENCH_BEFORE_CLIENT names an earlier build of the client to run beside
// (with the list without sizes, which any build reads).
// Usage: bench-many-files [rounds] [files] [round trip ms] [our connections] [large game files, 0: none]

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChildRun.h"
#include "ConsoleRun.h"
#include "FileSink.h"
#include "support/LatencyProxy.h"
#include "support/NginxServer.h"
#include "support/TempDir.h"
#include "support/TestData.h"
#include "transfer/TransferEngine.h"

namespace {

// The figures of the whole run, printed together at its end.
struct Summary {
    std::vector<std::string> lines;
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char line[512];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(line, sizeof line, format, arguments);
        va_end(arguments);
        lines.emplace_back(line);
    }
    void Print() const
    {
        std::printf("summary:\n");
        for (const auto& line : lines)
            std::printf("  %s\n", line.c_str());
        std::fflush(stdout);
    }
};

// "strace -c -f" output: calls by name, the total under "".
std::vector<std::pair<std::string, long>> CountedCalls(const std::string& file)
{
    std::vector<std::pair<std::string, long>> calls;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;)
            words.push_back(word);
        // % time, seconds, usecs/call, calls, [errors,] name
        if (words.size() < 5 || !std::isdigit(static_cast<unsigned char>(words[0][0])))
            continue;
        calls.emplace_back(words.back() == "total" ? std::string() : words.back(), std::atol(words[3].c_str()));
    }
    std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return calls;
}


// The proxy in a child process of its own; its port comes back through a pipe.
struct ProxyProcess {
    pid_t pid = -1;
    std::string url;

    explicit ProxyProcess(int roundTripMs)
    {
        int fds[2];
        if (pipe(fds) != 0)
            std::exit(1);
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            LatencyProxy proxy(roundTripMs);
            const auto port = proxy.Port();
            if (write(fds[1], &port, sizeof port) != sizeof port)
                _exit(1);
            close(fds[1]);
            for (;;)
                pause();
        }
        close(fds[1]);
        std::uint16_t port = 0;
        if (read(fds[0], &port, sizeof port) != sizeof port)
            std::exit(1);
        close(fds[0]);
        url = "http://127.0.0.1:" + std::to_string(port);
    }
    ~ProxyProcess()
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

bool FetchAll(const std::vector<std::string>& urls, const std::vector<std::string>& targets,
    const std::vector<std::size_t>& sizes, const std::string& proxy, int connections)
{
    TransferEngineOptions options;
    options.connections = connections;
    options.proxy = proxy;
    TransferEngine engine(options);
    std::vector<std::unique_ptr<BenchFileSink>> sinks;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        sinks.push_back(std::make_unique<BenchFileSink>(targets[i]));
        engine.Add({urls[i]}, *sinks.back());
    }
    engine.Run();
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (sinks[i]->Result() != DownloadOk || std::filesystem::file_size(targets[i]) != sizes[i])
            return false;
    }
    return true;
}

// The large game: count files of 0.5-4 KB in 400 folders, straight from
// nginx. False when a round failed.
bool LargeGame(const std::string& client, int rounds, int count, int connections, Summary& summary)
{
    NginxServer server;
    TempDir folder;
    std::mt19937 random(2027);
    std::vector<std::pair<std::string, std::string>> listed;
    std::vector<std::size_t> sizes;
    std::string curlFetch;
    for (int i = 0; i < count; ++i) {
        const std::size_t size = 512 + random() % (3584 + 1);
        const std::string dir = "g" + std::to_string(i % 400);
        const std::string name = dir + "/f" + std::to_string(i) + ".bin";
        const std::string bytes = RandomBytes(size, 7000 + static_cast<unsigned>(i));
        server.Put("large/" + name, bytes);
        listed.emplace_back(dir + "\\f" + std::to_string(i) + ".bin", Md5Of(bytes));
        sizes.push_back(size);
        curlFetch += "url = \"" + server.BaseUrl() + "large/" + name + "\"\noutput = \"" + folder.Folder() + "curl/" +
                     name + "\"\n";
    }
    const auto fetchConfig = folder.Write("large.curlrc", curlFetch);
    std::printf("large game: %d files of 0.5-4 KB in 400 folders, no proxy, %d rounds; ours %d connections, curl "
                "--parallel-max 8\n",
                count, rounds, connections);
    std::fflush(stdout);

    ConsoleMachine machine(server, server.BaseUrl() + "large/", listed, sizes);
    const std::vector<std::string> clientArgs{"--connections", std::to_string(connections)};
    const auto fresh = [&](bool withSizes, const std::string& program) {
        return [&, withSizes, program] {
            machine.List(withSizes);
            machine.Clear(true);
            return machine.Client(program, clientArgs);
        };
    };
    const auto curl = [&] {
        std::filesystem::remove_all(folder.Folder() + "curl");
        return RunProgram({"/usr/bin/curl", "-s", "--no-progress-meter", "-f", "--create-dirs", "--parallel",
                           "--parallel-max", "8", "--noproxy", "*", "-K", fetchConfig});
    };
    std::vector<Side> sides{{"sized list", fresh(true, client)}, {"unsized list", fresh(false, client)}};
    if (const char* before = std::getenv("BENCH_BEFORE_CLIENT"))
        sides.push_back({"before", fresh(false, before)});
    sides.push_back({"curl", curl});
    SidesResult download;
    if (!CompareSides("large game, console client download", rounds, sides, &download))
        return false;
    const double curlSeconds = download.medians.back();
    summary.Add("large game (%d files), fresh download: sized list %.3f s (%.2fx curl), unsized list %.3f s "
                "(%.2fx curl), curl %.3f s; sized / unsized %.2f; peak %.1f MiB",
                count, download.medians[0], download.medians[0] / curlSeconds, download.medians[1],
                download.medians[1] / curlSeconds, curlSeconds, download.medians[0] / download.medians[1],
                download.peakKiB / 1024.0);
    if (sides.size() == 4)
        summary.Add("large game, before (unsized list): %.3f s (%.2fx curl)", download.medians[2],
                    download.medians[2] / curlSeconds);
    // Every file present from the download before, digests remembered.
    machine.List(true);
    const auto warm = [&] { return machine.Client(client, clientArgs); };
    SidesResult check;
    if (!CompareSides("large game, console client warm check", rounds, {{"warm check", warm}}, &check))
        return false;
    summary.Add("large game, warm check: %.3f s, peak %.1f MiB", check.medians[0], check.peakKiB / 1024.0);
    if (::access("/usr/bin/strace", X_OK) == 0 && std::getenv("BENCH_CLIENT_WRAPPER") == nullptr) {
        const std::string counts = folder.Folder() + "calls.txt";
        ::setenv("BENCH_CLIENT_WRAPPER", ("/usr/bin/strace -c -f -o " + counts).c_str(), 1);
        machine.Clear(true);
        const Run counted = machine.Client(client, clientArgs);
        ::unsetenv("BENCH_CLIENT_WRAPPER");
        const auto calls = CountedCalls(counts);
        if (counted.ok && !calls.empty()) {
            std::string line;
            char part[64];
            for (std::size_t i = 0; i < calls.size() && i < 11; ++i) {
                std::snprintf(part, sizeof part, "%s%s %.2f", i == 0 ? "" : ", ",
                              calls[i].first.empty() ? "all" : calls[i].first.c_str(),
                              static_cast<double>(calls[i].second) / count);
                line += part;
            }
            std::printf("large game, system calls per file (fresh download, sized list): %s\n", line.c_str());
            summary.Add("large game, system calls per file (fresh, sized): %s", line.c_str());
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    const int roundTripMs = argc > 3 ? std::atoi(argv[3]) : 20;
    const int OurConnections = argc > 4 ? std::max(1, std::atoi(argv[4])) : 6;
    const int largeCount = argc > 5 ? std::max(0, std::atoi(argv[5])) : 20000;

    NginxServer server;
    ProxyProcess proxy(roundTripMs);
    TempDir folder;
    std::mt19937 random(2026);
    std::vector<std::string> urls;
    std::vector<std::pair<std::string, std::string>> listed;
    std::vector<std::string> targets;
    std::vector<std::size_t> sizes;
    std::string curlFetch;
    std::string curlHead;
    for (int i = 0; i < count; ++i) {
        const std::size_t size = 1024 + random() % (11 * 1024 + 1);
        const auto name = "d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".bin";
        const std::string bytes = RandomBytes(size, static_cast<unsigned>(i));
        server.Put(name, bytes);
        listed.emplace_back("d" + std::to_string(i % 10) + "\\f" + std::to_string(i) + ".bin", Md5Of(bytes));
        urls.push_back(server.BaseUrl() + name);
        targets.push_back(folder.Folder() + "f" + std::to_string(i) + ".bin");
        sizes.push_back(size);
        curlFetch += "url = \"" + urls.back() + "\"\noutput = \"" + targets.back() + "\"\n";
        curlHead += "url = \"" + urls.back() + "\"\noutput = \"/dev/null\"\n";
    }
    const auto fetchConfig = folder.Write("fetch.curlrc", curlFetch);
    const auto headConfig = folder.Write("head.curlrc", curlHead);
    const auto clearTargets = [&] {
        for (const auto& target : targets)
            std::filesystem::remove(target);
    };
    std::printf("%d files of 1-12 KB, proxy round trip %d ms, %d rounds; ours %d connections, curl --parallel-max 8\n",
        count, roundTripMs, rounds, OurConnections);

    const auto ourFetch = [&] {
        clearTargets();
        return InChild([&] { return FetchAll(urls, targets, sizes, proxy.url, OurConnections); });
    };
    const auto curlFetchRun = [&] {
        clearTargets();
        return RunProgram({"/usr/bin/curl", "-s", "--no-progress-meter", "-f", "--parallel", "--parallel-max", "8", "--proxy", proxy.url,
            "--noproxy", "", "-K", fetchConfig});
    };
    const auto ourSizes = [&] {
        return InChild([&] {
            TransferEngineOptions options;
            options.connections = OurConnections;
            options.proxy = proxy.url;
            TransferEngine engine(options);
            const auto answers = engine.QuerySizes(urls);
            for (std::size_t i = 0; i < answers.size(); ++i) {
                if (answers[i].state != DownloadOk || answers[i].size != sizes[i])
                    return false;
            }
            return true;
        });
    };
    const auto curlSizes = [&] {
        return RunProgram({"/usr/bin/curl", "-s", "--no-progress-meter", "-f", "-I", "--parallel", "--parallel-max", "8", "--proxy", proxy.url,
            "--noproxy", "", "-K", headConfig});
    };

    struct Pair {
        const char* name;
        std::function<Run()> ours;
        std::function<Run()> curl;
    };
    ConsoleMachine machine(server, server.BaseUrl(), listed, sizes);
    const std::string client = ConsoleClientProgram(argv[0]);
    const std::vector<std::string> clientArgs{"--connections", std::to_string(OurConnections)};
    const auto clientDownload = [&](bool withSizes) {
        return [&, withSizes] {
            machine.List(withSizes);
            machine.Clear(true);
            return machine.Client(client, clientArgs, proxy.url);
        };
    };
    const auto clientCheck = [&](bool withSizes) {
        // Every file present from the download before, digests remembered.
        return [&, withSizes] {
            machine.List(withSizes);
            return machine.Client(client, clientArgs, proxy.url);
        };
    };
    Summary summary;
    const std::vector<Pair> pairs = {{"fetch", ourFetch, curlFetchRun}, {"size queries", ourSizes, curlSizes}};
    for (const auto& pair : pairs) {
        SidesResult result;
        if (!CompareSides(pair.name, rounds, {{"ours", pair.ours}, {"curl", pair.curl}}, &result))
            return 1;
        summary.Add("%d files behind %d ms, engine %s: %.2fx curl, peak %.1f MiB", count, roundTripMs, pair.name,
                    result.medians[0] / result.medians[1], result.peakKiB / 1024.0);
    }
    SidesResult download;
    if (!CompareSides("console client download", rounds,
                      {{"sized list", clientDownload(true)}, {"unsized list", clientDownload(false)},
                       {"curl", curlFetchRun}}, &download))
        return 1;
    summary.Add("%d files behind %d ms, client download: sized list %.2fx curl, unsized list %.2fx curl, peak "
                "%.1f MiB",
                count, roundTripMs, download.medians[0] / download.medians[2],
                download.medians[1] / download.medians[2], download.peakKiB / 1024.0);
    SidesResult check;
    if (!CompareSides("console client check, all present", rounds,
                      {{"sized list", clientCheck(true)}, {"unsized list", clientCheck(false)},
                       {"curl -I", curlSizes}}, &check))
        return 1;
    summary.Add("%d files behind %d ms, client check (all present): sized list %.3f s, unsized list %.3f s", count,
                roundTripMs, check.medians[0], check.medians[1]);
    clearTargets();
    if (largeCount > 0 && !LargeGame(client, rounds, largeCount, OurConnections, summary))
        return 1;

    // Memory with large bodies: as many 32 MiB files at once as connections, no proxy.
    std::vector<std::string> bigUrls;
    std::vector<std::string> bigTargets;
    std::vector<std::size_t> bigSizes;
    for (int i = 0; i < OurConnections; ++i) {
        const std::size_t size = std::size_t{32} << 20;
        server.Put("big" + std::to_string(i) + ".bin", RandomBytes(size, 100 + static_cast<unsigned>(i)));
        bigUrls.push_back(server.BaseUrl() + "big" + std::to_string(i) + ".bin");
        bigTargets.push_back(folder.Folder() + "big" + std::to_string(i) + ".bin");
        bigSizes.push_back(size);
    }
    const auto big = InChild([&] { return FetchAll(bigUrls, bigTargets, bigSizes, "", OurConnections); });
    std::printf("%d files of 32 MiB at once: %s, %.3f s, our peak %.1f MiB\n", OurConnections, big.ok ? "ok" : "FAILED", big.seconds,
        big.peakKiB / 1024.0);
    summary.Add("%d files of 32 MiB at once: %.3f s, peak %.1f MiB", OurConnections, big.seconds, big.peakKiB / 1024.0);
    summary.Print();
    return big.ok ? 0 : 1;
}
