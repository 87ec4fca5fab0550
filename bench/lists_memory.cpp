// The update list as a hostile server or a large game sends it: the whole
// console client fed a list of 200 MiB (refused at its cap) from nginx on
// loopback, its peak memory and time; and a valid list of 100,000 lines
// read by ReadUpdateList, in a child of its own (time and peak memory).
// Usage: bench-lists [rounds]

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "ChildRun.h"
#include "ConsoleRun.h"
#include "planning/ServerLists.h"
#include "support/NginxServer.h"
#include "support/TestData.h"

namespace {

std::string FileLines(std::size_t bytes)
{
    const std::string md5 = Md5Of("x");
    std::string text;
    text.reserve(bytes + 64);
    for (int i = 0; text.size() < bytes; ++i)
        text += "g" + std::to_string(i % 400) + "\\f" + std::to_string(i) + ".bin," + md5 + ",2048\n";
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    NginxServer server;
    ConsoleMachine machine(server, server.BaseUrl(), {{"a.bin", Md5Of("a")}});
    server.Put("cli-lists/update.txt", "1\nv1\n" + server.BaseUrl() + "\n" + FileLines(std::size_t{200} << 20));
    const std::string client = ConsoleClientProgram(argv[0]);
    // Refused: the run ends without a file, so "ok" is whether it refused.
    const auto hostile = [&](std::string program) {
        return [&, program] {
            Run run = machine.Client(program, {});
            run.ok = !run.ok;
            return run;
        };
    };
    if (!CompareSides("hostile 200 MiB list, console client", rounds, {{"client", hostile(client)}}))
        return 1;
    // BENCH_BEFORE_CLIENT: an earlier build of the client, for its figures.
    if (const char* before = std::getenv("BENCH_BEFORE_CLIENT")) {
        if (!CompareSides("hostile 200 MiB list, earlier client", rounds, {{"before", hostile(before)}}))
            return 1;
    }

    std::string valid = "1\nv1\nhttp://127.0.0.1/\n";
    for (int i = 0; i < 100000; ++i)
        valid += "g" + std::to_string(i % 400) + "\\f" + std::to_string(i) + ".bin," + Md5Of(std::to_string(i)) +
                 ",2048\n";
    const auto read = [&] {
        return InChild([&] {
            std::istringstream in(valid);
            UpdateList list;
            return !ReadUpdateList(in, list).has_value() && list.files.size() == 100000;
        });
    };
    std::printf("valid list: 100000 lines, %.1f MiB\n", valid.size() / 1048576.0);
    return CompareSides("valid list of 100000 lines, ReadUpdateList", rounds, {{"read", read}}) ? 0 : 1;
}
