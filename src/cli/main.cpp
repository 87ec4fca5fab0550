/*
 * Parses the arguments, answers help and version itself, and hands every other run to the console
 * client.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/ConsoleClient.h"
#include "platform/ProgramArguments.h"

int main(int argc, char** argv)
{
    std::vector<std::string> arguments = ProgramArguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    // Ends the argv-style array with a null pointer. Its pointers point into arguments, which must
    // stay unchanged while the array is used.
    pointers.push_back(nullptr);
    std::string error;
    const auto options = ParseCliOptions(static_cast<int>(arguments.size()), pointers.data(), error);
    if (!options) {
        std::fprintf(stderr, "zorvath-cli: %s\nTry 'zorvath-cli --help'.\n", error.c_str());
        return ExitUsage;
    }
    if (options->help) {
        std::fputs(CliUsage().c_str(), stdout);
        return 0;
    }
    if (options->version) {
        std::printf("zorvath-cli %s\n", ZORVATH_VERSION);
        return 0;
    }
    RunConsoleClient(*options);
}
