// Launch day: N console clients (30 by default) start at once against one
// nginx admitting R requests a second (60 by default) that answers the rest
// 503 with Retry-After: 2. Prints, side by side, the time until every client
// is done and the time the admitted rate needs for the requests they made,
// and the busy answers per client.
//
//   bench-launch-day [N [R]]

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
    if (clients < 1 || rate < 1) {
        std::fprintf(stderr, "usage: bench-launch-day [CLIENTS [REQUESTS_PER_SECOND]]\n");
        return 2;
    }
    // Three files above the size query's kept-body limit, so that each
    // costs a size query and a body request.
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 3; ++i)
        files.emplace_back("f" + std::to_string(i) + ".bin", RandomBytes(200000, 100 + static_cast<unsigned>(i)));
    NginxServer server(LaunchDayServer(rate));
    const LaunchDayFigures f = RunLaunchDay(ConsoleClientProgram(argv[0]), server, clients, files, rate);

    std::printf("launch day: %d clients, nginx admitting %d requests/s, 503 + Retry-After: 2 beyond\n", clients, rate);
    std::printf("  clients with every file exact   %d of %d\n", f.exact, f.clients);
    std::printf("  time until all done             %.2f s\n", f.seconds);
    std::printf("  admitted requests               %d (the rate needs %.2f s for them)\n", f.admitted,
                f.admittedSeconds);
    std::printf("  ratio all done / admitted time  %.2f  (target at most 1.5)\n",
                f.admittedSeconds > 0 ? f.seconds / f.admittedSeconds : 0.0);
    std::printf("  busy answers                    %d, %.1f per client\n", f.busy,
                static_cast<double>(f.busy) / f.clients);
    return f.exact == f.clients ? 0 : 1;
}
