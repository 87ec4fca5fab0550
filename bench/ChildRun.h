#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// What the benchmarks measure of one side of a round: its time, its own peak
// memory, and whether it did its work.
struct Run {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs body in a child process so that its peak memory is its own. The
// caller must have no threads of its own at the fork.
template <class Body>
Run InChild(Body body)
{
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body() ? 0 : 1);
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.peakKiB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// A program (full path first) in a child of its own.
inline Run RunProgram(std::vector<std::string> arguments)
{
    return InChild([&] {
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        return false;
    });
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs first and second side by side for rounds, alternating who goes first
// so that neither always follows the other; prints each round and the
// medians with "ratio R" (first / second). False when a round failed.
template <class First, class Second>
bool CompareRounds(const char* name, int rounds, First first, Second second, const char* firstName,
                   const char* secondName)
{
    std::vector<double> a;
    std::vector<double> b;
    long peakKiB = 0;
    for (int round = 0; round < rounds; ++round) {
        Run x;
        Run y;
        if (round % 2 == 0) {
            x = first();
            y = second();
        } else {
            y = second();
            x = first();
        }
        if (!x.ok || !y.ok) {
            std::fprintf(stderr, "%s round %d failed (%s %d, %s %d)\n", name, round + 1, firstName, x.ok, secondName,
                         y.ok);
            return false;
        }
        a.push_back(x.seconds);
        b.push_back(y.seconds);
        peakKiB = std::max(peakKiB, x.peakKiB);
        std::printf("%s round %d: %s %.3f s, %s %.3f s, %s peak %.1f MiB\n", name, round + 1, firstName, x.seconds,
                    secondName, y.seconds, firstName, x.peakKiB / 1024.0);
        std::fflush(stdout);
    }
    std::printf("%s: median %s %.3f s, %s %.3f s, %s peak %.1f MiB, ratio %.3f\n", name, firstName, Median(a),
                secondName, Median(b), firstName, peakKiB / 1024.0, Median(a) / Median(b));
    std::fflush(stdout);
    return true;
}

// One side of a comparison: its name and how to run it once.
struct Side {
    std::string name;
    std::function<Run()> run;
};

// What CompareSides measured: each side's median time, and the first
// side's peak memory.
struct SidesResult {
    std::vector<double> medians;
    long peakKiB = 0;
};

// Runs the sides side by side for rounds, each round starting with the next
// side so that none always follows another; prints each round, then the
// medians, the first side's peak memory and "ratio R over NAME" (first /
// that side) for every other side. False when a round failed. result, when
// given, receives the medians and the peak.
inline bool CompareSides(const char* name, int rounds, const std::vector<Side>& sides, SidesResult* result = nullptr)
{
    std::vector<std::vector<double>> times(sides.size());
    long peakKiB = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<Run> runs(sides.size());
        for (std::size_t k = 0; k < sides.size(); ++k) {
            const std::size_t i = (static_cast<std::size_t>(round) + k) % sides.size();
            runs[i] = sides[i].run();
            if (!runs[i].ok) {
                std::fprintf(stderr, "%s round %d failed (%s)\n", name, round + 1, sides[i].name.c_str());
                return false;
            }
        }
        std::printf("%s round %d:", name, round + 1);
        for (std::size_t i = 0; i < sides.size(); ++i) {
            times[i].push_back(runs[i].seconds);
            std::printf("%s %s %.3f s", i == 0 ? "" : ",", sides[i].name.c_str(), runs[i].seconds);
        }
        peakKiB = std::max(peakKiB, runs[0].peakKiB);
        std::printf(", %s peak %.1f MiB\n", sides[0].name.c_str(), runs[0].peakKiB / 1024.0);
        std::fflush(stdout);
    }
    std::printf("%s: median", name);
    for (std::size_t i = 0; i < sides.size(); ++i)
        std::printf("%s %s %.3f s", i == 0 ? "" : ",", sides[i].name.c_str(), Median(times[i]));
    std::printf(", %s peak %.1f MiB", sides[0].name.c_str(), peakKiB / 1024.0);
    for (std::size_t i = 1; i < sides.size(); ++i)
        std::printf(", ratio %.3f over %s", Median(times[0]) / Median(times[i]), sides[i].name.c_str());
    std::printf("\n");
    std::fflush(stdout);
    if (result != nullptr) {
        result->medians.clear();
        for (const auto& side : times)
            result->medians.push_back(Median(side));
        result->peakKiB = peakKiB;
    }
    return true;
}
