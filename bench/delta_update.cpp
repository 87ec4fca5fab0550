// bench-delta: a game update patched from block maps. Release 1 has two
// archives (512 MiB and 256 MiB of random bytes); release 2 rewrites 1 MiB
// inside the first and inserts 1 MiB near the start of the second. Both are
// published with zorvath-publish (block maps on). For nginx as it comes and
// for nginx with one range a request (max_ranges 1), the whole console client
// (zorvath-cli beside this program) downloads release 1, then updates to
// release 2; the update's time is set against `md5sum` of the two old
// archives measured just before it, and the bytes nginx sent for the update
// are read from its log. Prints, per server, the MiB fetched (ranges and
// maps; the check's size questions apart), the update's seconds, md5sum's,
// "ratio R" and the client's peak memory.
// Usage: bench-delta [first MiB] [second MiB]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ChildRun.h"
#include "ConsoleRun.h"
#include "support/NginxServer.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// Fast bytes that no block of another file repeats.
void WriteRandom(std::ofstream& out, std::uint64_t size, std::uint64_t& state)
{
    std::vector<std::uint64_t> buffer(MiB / 8);
    while (size > 0) {
        for (auto& word : buffer) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const std::uint64_t n = std::min<std::uint64_t>(size, MiB);
        out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(n));
        size -= n;
    }
}

void CopyRange(std::ifstream& in, std::ofstream& out, std::uint64_t size)
{
    std::vector<char> buffer(MiB);
    while (size > 0) {
        const std::uint64_t n = std::min<std::uint64_t>(size, MiB);
        in.read(buffer.data(), static_cast<std::streamsize>(n));
        out.write(buffer.data(), static_cast<std::streamsize>(n));
        size -= n;
    }
}

// Release 2's copy of from: the bytes [at, at + MiB) replaced (insert false)
// or a fresh MiB put in before at (insert true).
void Changed(const fs::path& from, const fs::path& to, std::uint64_t at, bool insert, std::uint64_t seed)
{
    const std::uint64_t size = fs::file_size(from);
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    CopyRange(in, out, at);
    WriteRandom(out, MiB, seed);
    if (!insert)
        in.seekg(static_cast<std::streamoff>(at + MiB));
    CopyRange(in, out, size - (insert ? at : at + MiB));
}

// A program with its standard output thrown away.
Run Quietly(std::vector<std::string> arguments)
{
    std::fflush(stdout);
    return InChild([&] {
        if (!std::freopen("/dev/null", "w", stdout))
            return false;
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        return false;
    });
}

bool Publish(const fs::path& dir)
{
    const std::string program = fs::canonical("/proc/self/exe").parent_path().string() + "/zorvath-publish";
    return Quietly({program, "--base-url", "http://unused/", "--installer", "setup.sh", dir.string()}).ok;
}

// The published list with base as its file server.
std::string ListFor(const fs::path& dir, const std::string& base)
{
    std::ifstream in(dir / "update.txt");
    std::string status, version, unused, rest, line;
    std::getline(in, status);
    std::getline(in, version);
    std::getline(in, unused);
    while (std::getline(in, line))
        rest += line + "\n";
    return status + "\n" + version + "\n" + base + "\n" + rest;
}

struct Logged {
    std::uint64_t ranged = 0;   // 206 bodies
    std::uint64_t maps = 0;     // block maps
    std::uint64_t unranged = 0; // whole answers: the check's size questions (abandoned) and whole fetches
    std::uint64_t refused = 0;  // whole answers to several ranges (abandoned after the headers)
    int rangeRequests = 0;
};

Logged Since(const NginxServer& server, std::size_t from)
{
    Logged logged;
    const auto requests = server.Requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
        const auto& r = requests[i];
        if (r.path.find(".blockmap") != std::string::npos)
            logged.maps += r.bodyBytes;
        else if (r.path.find("/r2/") == std::string::npos && r.path.find("/r1/") == std::string::npos)
            continue;
        else if (!r.range.empty() && r.status != 206)
            logged.refused += r.bodyBytes;
        else if (!r.range.empty())
            logged.ranged += r.bodyBytes, ++logged.rangeRequests;
        else
            logged.unranged += r.bodyBytes;
    }
    return logged;
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t first = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512) * MiB;
    const std::uint64_t second = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256) * MiB;
    const std::string client = fs::canonical("/proc/self/exe").parent_path().string() + "/zorvath-cli";

    TempDir work;
    const fs::path r1 = work.Path() / "r1";
    const fs::path r2 = work.Path() / "r2";
    fs::create_directories(r1);
    fs::create_directories(r2);
    {
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        std::ofstream a(r1 / "a.pak", std::ios::binary), b(r1 / "b.pak", std::ios::binary);
        WriteRandom(a, first, state);
        WriteRandom(b, second, state);
        std::ofstream(r1 / "setup.sh") << "#!/bin/sh\n";
        std::ofstream(r2 / "setup.sh") << "#!/bin/sh\n";
    }
    Changed(r1 / "a.pak", r2 / "a.pak", first / 3, false, 11);
    Changed(r1 / "b.pak", r2 / "b.pak", MiB + 12345, true, 12);
    if (!Publish(r1) || !Publish(r2)) {
        std::fprintf(stderr, "bench-delta: zorvath-publish failed\n");
        return 1;
    }
    std::printf("release 1: %llu + %llu MiB; release 2: 1 MiB rewritten at %llu MiB of the first, 1 MiB inserted at "
                "1 MiB + 12345 of the second; maps %llu + %llu KiB\n",
                static_cast<unsigned long long>(first / MiB), static_cast<unsigned long long>(second / MiB),
                static_cast<unsigned long long>(first / 3 / MiB),
                static_cast<unsigned long long>(fs::file_size(r2 / "a.pak.blockmap") / 1024),
                static_cast<unsigned long long>(fs::file_size(r2 / "b.pak.blockmap") / 1024));

    const struct {
        const char* name;
        std::string config;
    } servers[] = {{"nginx as it comes", ""}, {"nginx max_ranges 1", "max_ranges 1;"}};
    bool allOk = true;
    for (const auto& s : servers) {
        NginxServer::Options options;
        options.extraServerConfig = s.config;
        std::fflush(stdout);
        NginxServer nginx(options);
        fs::create_directory_symlink(r1, nginx.DocumentRoot() / "r1");
        fs::create_directory_symlink(r2, nginx.DocumentRoot() / "r2");
        ConsoleMachine machine(nginx, nginx.BaseUrl() + "r1/", {{"setup.sh", ""}});
        nginx.Put("cli-lists/update.txt", ListFor(r1, nginx.BaseUrl() + "r1/"));
        std::fflush(stdout);
        const Run install = machine.Client(client, {});
        if (!install.ok) {
            std::printf("%s: release 1 did not download\n", s.name);
            allOk = false;
            continue;
        }
        const fs::path folder = machine.Folder();
        const Run md5 = Quietly({"/usr/bin/md5sum", (folder / "a.pak").string(), (folder / "b.pak").string()});
        const std::size_t mark = nginx.Requests().size();
        nginx.Put("cli-lists/update.txt", ListFor(r2, nginx.BaseUrl() + "r2/"));
        std::fflush(stdout);
        const Run update = machine.Client(client, {});
        const Logged logged = Since(nginx, mark);
        const bool same = RunProgram({"/usr/bin/cmp", "-s", (folder / "a.pak").string(), (r2 / "a.pak").string()}).ok &&
                          RunProgram({"/usr/bin/cmp", "-s", (folder / "b.pak").string(), (r2 / "b.pak").string()}).ok;
        allOk = allOk && update.ok && same;
        std::printf("%s: update %s; fetched %.2f MiB (ranges %.2f MiB in %d requests, maps %.2f MiB); "
                    "abandoned answers %.2f MiB (the check's size questions) and %.2f MiB (whole files for several ranges)\n",
                    s.name, update.ok && same ? "ok" : "FAILED", (logged.ranged + logged.maps) / double(MiB),
                    logged.ranged / double(MiB), logged.rangeRequests, logged.maps / double(MiB),
                    logged.unranged / double(MiB), logged.refused / double(MiB));
        std::printf("%s: update %.3f s, md5sum of the old archives %.3f s, client peak %.1f MiB, ratio %.3f\n",
                    s.name, update.seconds, md5.seconds, update.peakKiB / 1024.0, update.seconds / md5.seconds);
        std::fflush(stdout);
    }
    return allOk ? 0 : 1;
}
