// Launch day: 30 players start the console client at once against one nginx
// that admits 60 requests a second and answers the rest 503 with
// "Retry-After: 2". A busy answer slows a player down and never stops one.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/LaunchDay.h"

TEST(launch_day, thirty_clients_against_a_busy_server_all_end_with_every_file_exact)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 3; ++i)
        files.emplace_back("f" + std::to_string(i) + ".bin", RandomBytes(100000, 200 + static_cast<unsigned>(i)));
    const LaunchDayLimit limit{60, 0, false};
    NginxServer server(LaunchDayServer(limit));
    const LaunchDayFigures figures =
        RunLaunchDay(std::string(ZORVATH_BIN_DIR) + "/zorvath-cli", server, 30, files, limit);

    EXPECT_EQ(figures.exact, figures.clients);
    // The server was busy indeed: the test says nothing otherwise.
    EXPECT_GT(figures.busy, 0);
}
