// process_end: ends itself with EndProcessAfter(300 ms) while an exit
// routine and a static object's destructor stand ready to write to the file
// named as its first argument, and a second thread is busy.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/ProcessEnd.h"

namespace {

std::string g_marker;

void Mark(const char* what)
{
    if (FILE* file = std::fopen(g_marker.c_str(), "ab")) {
        std::fputs(what, file);
        std::fclose(file);
    }
}

struct MarksOnDestruction {
    ~MarksOnDestruction() { Mark("destructor\n"); }
} g_static;

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    g_marker = argv[1];
    std::atexit([] { Mark("exit routine\n"); });
    std::thread([] {
        for (;;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }).detach();
    EndProcessAfter(std::chrono::milliseconds(300));
}
