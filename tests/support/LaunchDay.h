#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/NginxServer.h"
#include "support/TempDir.h"
#include "support/TestData.h"

// Launch day: many players start the console client at once against one
// nginx that admits a fixed number of requests a second (limit_req) and
// answers the rest 503 with "Retry-After: 2", as a busy web server or CDN
// does the day a game comes out.
struct LaunchDayFigures {
    int clients = 0;
    int exact = 0;          // clients that ended 0 with every file byte for byte
    double seconds = 0;     // from the first start to the last end
    int admitted = 0;       // answers other than 503
    int busy = 0;           // 503 answers
    double admittedSeconds = 0; // what the admitted rate needs for the admitted requests
};

// How the server limits requests: rate a second, and a queue of burst
// requests beyond it (held back to the rate; nodelay: served at once) before
// it answers 503. Burst 0 refuses any request closer than 1/rate seconds to
// the last one admitted.
struct LaunchDayLimit {
    int rate = 60;
    int burst = 0;
    bool nodelay = false;

    // The limit_req line as nginx reads it.
    std::string Directive() const
    {
        return "limit_req zone=launch" + (burst > 0 ? " burst=" + std::to_string(burst) : std::string()) +
               (nodelay ? " nodelay" : "") + ";";
    }
};

inline NginxServer::Options LaunchDayServer(const LaunchDayLimit& limit)
{
    NginxServer::Options options;
    options.workerConnections = 1024;
    options.extraHttpConfig = "limit_req_zone $server_name zone=launch:1m rate=" + std::to_string(limit.rate) +
                              "r/s; limit_req_status 503;";
    options.extraServerConfig = limit.Directive() + " error_page 503 @busy; "
                                "location @busy { add_header Retry-After 2 always; return 503; }";
    return options;
}

// clients players, each with files (name, content) to fetch from server.
inline LaunchDayFigures RunLaunchDay(const std::string& program, NginxServer& server, int clients,
                                     const std::vector<std::pair<std::string, std::string>>& files,
                                     const LaunchDayLimit& limit)
{
    std::string update = "1\nv1\n" + server.BaseUrl() + "game/\n";
    for (const auto& [name, content] : files) {
        server.Put("game/" + name, content);
        update += name + "," + Md5Of(content) + "\n";
    }
    server.Put("lists/update.txt", update);
    server.Put("lists/setup.txt", files.front().first + "\n");

    TempDir root;
    std::vector<pid_t> pids;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < clients; ++i) {
        const std::string dir = root.Path().string() + "/p" + std::to_string(i);
        std::filesystem::create_directories(dir + "/home/.config");
        std::ofstream(dir + "/config.ini", std::ios::trunc)
            << "[settings]\nupdate=" << server.BaseUrl() << "lists/update.txt\nsetup=" << server.BaseUrl()
            << "lists/setup.txt\nreg_key=launch\ndir=Game\n";
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            setenv("HOME", (dir + "/home").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (dir + "/home/.config").c_str(), 1);
            setenv("XDG_STATE_HOME", (dir + "/home/.state").c_str(), 1);
            unsetenv("XDG_CACHE_HOME");
            setenv("SYSREP_LOG", "/dev/null", 1);
            const std::string folder = dir + "/game/";
            execl(program.c_str(), program.c_str(), "--folder", folder.c_str(), "--quiet", static_cast<char*>(nullptr));
            _exit(127);
        }
        pids.push_back(pid);
    }
    LaunchDayFigures figures;
    figures.clients = clients;
    for (int i = 0; i < clients; ++i) {
        int status = 0;
        waitpid(pids[static_cast<std::size_t>(i)], &status, 0);
        bool exact = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        const std::string folder = root.Path().string() + "/p" + std::to_string(i) + "/game/";
        for (const auto& [name, content] : files)
            exact = exact && ReadFileText(folder + name) == content;
        figures.exact += exact ? 1 : 0;
    }
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (int status : server.AnswerStatuses())
        (status == 503 ? figures.busy : figures.admitted) += 1;
    figures.admittedSeconds = static_cast<double>(figures.admitted) / limit.rate;
    return figures;
}
