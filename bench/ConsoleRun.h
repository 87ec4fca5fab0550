#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ChildRun.h"
#include "support/NginxServer.h"
#include "support/TempDir.h"

// A player's machine for the whole console client (build/bin/zorvath-cli):
// a home (remembered folder, digest cache), a working directory with
// config.ini pointing at lists served by nginx, and a download folder.
class ConsoleMachine {
public:
    // files: names (as listed) and their digests; the lists name base as the
    // file server. sizes, when given, are the files' sizes in the same order:
    // then the list can be served with them (List).
    ConsoleMachine(const NginxServer& lists, const std::string& base,
                   const std::vector<std::pair<std::string, std::string>>& files,
                   std::vector<std::size_t> sizes = {})
        : m_lists(lists), m_base(base), m_files(files), m_sizes(std::move(sizes))
    {
        std::filesystem::create_directories(Home() + "/.config");
        std::filesystem::create_directories(RunDir());
        List(false);
        lists.Put("cli-lists/setup.txt", files.front().first + "\n");
        std::ofstream(RunDir() + "/config.ini", std::ios::trunc)
            << "[settings]\nupdate=" << lists.BaseUrl() << "cli-lists/update.txt\nsetup=" << lists.BaseUrl()
            << "cli-lists/setup.txt\nreg_key=bench\ndir=Game\n";
    }

    // Serves update.txt with each file's size after its digest, or without
    // (as an earlier publisher wrote it: the client asks the server).
    void List(bool withSizes)
    {
        std::string update = "1\nv1\n" + m_base + "\n";
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            update += m_files[i].first + "," + m_files[i].second;
            if (withSizes && i < m_sizes.size())
                update += "," + std::to_string(m_sizes[i]);
            update += "\n";
        }
        m_lists.Put("cli-lists/update.txt", update);
    }

    std::string Home() const { return m_root.Path().string() + "/home"; }
    std::string RunDir() const { return m_root.Path().string() + "/run"; }
    std::string Folder() const { return m_root.Path().string() + "/game/"; }

    // Forgets the downloaded files (and, with cache, the remembered digests).
    void Clear(bool cache)
    {
        std::filesystem::remove_all(Folder());
        if (cache)
            std::filesystem::remove_all(Home() + "/.cache");
    }

    // One whole run of the client; ok when it ended with every file present.
    Run Client(const std::string& program, const std::vector<std::string>& extra, const std::string& proxy = "")
    {
        // BENCH_CLIENT_WRAPPER (e.g. "/usr/bin/strace -c -f -o /tmp/calls.{n}") runs
        // the client under another program, "{n}" numbering the runs.
        std::vector<std::string> arguments;
        if (const char* wrapper = std::getenv("BENCH_CLIENT_WRAPPER")) {
            std::istringstream words(wrapper);
            for (std::string word; words >> word;) {
                if (const auto at = word.find("{n}"); at != std::string::npos)
                    word.replace(at, 3, std::to_string(m_runs));
                arguments.push_back(word);
            }
        }
        ++m_runs;
        arguments.insert(arguments.end(), {program, "--folder", Folder(), "--quiet"});
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const std::string home = Home();
        const std::string dir = RunDir();
        return InChild([&] {
            if (::chdir(dir.c_str()) != 0)
                return false;
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
            ::unsetenv("XDG_CACHE_HOME");
            ::setenv("SYSREP_LOG", "/dev/null", 1);
            if (!proxy.empty()) {
                ::setenv("http_proxy", proxy.c_str(), 1);
                ::unsetenv("no_proxy");
                ::unsetenv("NO_PROXY");
            }
            std::vector<char*> argv;
            for (auto& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            return false;
        });
    }

private:
    TempDir m_root;
    const NginxServer& m_lists;
    std::string m_base;
    std::vector<std::pair<std::string, std::string>> m_files;
    std::vector<std::size_t> m_sizes;
    int m_runs = 0;
};

// build/bin/zorvath-cli beside this benchmark.
inline std::string ConsoleClientProgram(const char* argv0)
{
    return (std::filesystem::absolute(argv0).parent_path() / "zorvath-cli").string();
}
