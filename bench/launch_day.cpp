// Launch day: N console clients (30 by default) start at once against one
// nginx admitting R requests a second (60 by default) that answers the rest
// 503 with Retry-After: 2. Two limits side by side: a strict one (no burst:
// a request closer than 1/R s to the last one admitted is refused, even from
// a lone client) and one with a queue of a second's requests (burst=R: held
// back to the rate, refused beyond). For each, the time until every client
// is done over the time the admitted rate needs for the requests they made,
// and the busy answers per client.
//
//   bench-launch-day [N [R [BURST]]]   (BURST given: that limit only)

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConsoleRun.h"
#include "support/LaunchDay.h"

int main(int argc, char** argv)
{
    const int clients = argc > 1 ? std::atoi(argv[1]) : 30;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 60;
    std::vector<LaunchDayLimit> limits{{rate, 0, false}, {rate, rate, false}};
    if (argc > 3)
        limits = {{rate, std::atoi(argv[3]), false}};
    if (clients < 1 || rate < 1 || limits.front().burst < 0) {
        std::fprintf(stderr, "usage: bench-launch-day [CLIENTS [REQUESTS_PER_SECOND [BURST]]]\n");
        return 2;
    }
    // Three files above the size query's kept-body limit, so that each
    // costs a size query and a body request.
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 3; ++i)
        files.emplace_back("f" + std::to_string(i) + ".bin", RandomBytes(200000, 100 + static_cast<unsigned>(i)));

    std::vector<LaunchDayFigures> figures;
    for (const LaunchDayLimit& limit : limits) {
        NginxServer server(LaunchDayServer(limit));
        figures.push_back(RunLaunchDay(ConsoleClientProgram(argv[0]), server, clients, files, limit));
    }

    std::printf("launch day: %d clients, nginx admitting %d requests/s, 503 + Retry-After: 2 beyond\n", clients, rate);
    std::printf("  %-32s", "limit_req_zone rate");
    for (const LaunchDayLimit& limit : limits)
        std::printf("  %-26s", (std::to_string(limit.rate) + "r/s, key $server_name").c_str());
    std::printf("\n  %-32s", "limit_req");
    for (const LaunchDayLimit& limit : limits)
        std::printf("  %-26s", limit.Directive().c_str());
    const auto row = [&figures](const char* name, auto value) {
        std::printf("\n  %-32s", name);
        for (const LaunchDayFigures& f : figures)
            std::printf("  %-26s", value(f).c_str());
    };
    const auto number = [](const char* format, double value) {
        char text[64];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    row("clients with every file exact", [](const LaunchDayFigures& f) {
        return std::to_string(f.exact) + " of " + std::to_string(f.clients);
    });
    row("time until all done", [&](const LaunchDayFigures& f) { return number("%.2f s", f.seconds); });
    row("admitted requests", [](const LaunchDayFigures& f) { return std::to_string(f.admitted); });
    row("admitted rate's time for them", [&](const LaunchDayFigures& f) { return number("%.2f s", f.admittedSeconds); });
    row("ratio (target at most 1.5)", [&](const LaunchDayFigures& f) {
        return number("%.2f", f.admittedSeconds > 0 ? f.seconds / f.admittedSeconds : 0.0);
    });
    row("busy answers per client", [&](const LaunchDayFigures& f) {
        return number("%.1f", static_cast<double>(f.busy) / f.clients) + " (" + std::to_string(f.busy) + ")";
    });
    std::printf("\n");
    int failed = 0;
    for (const LaunchDayFigures& f : figures)
        failed += f.exact == f.clients ? 0 : 1;
    return failed == 0 ? 0 : 1;
}
