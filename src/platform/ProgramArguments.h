#pragma once

#include <string>
#include <vector>

// The program's command-line arguments as UTF-8 text, the program's name
// first. On Linux argv as given; on Windows the UTF-16 command line split as
// the C runtime splits it, so that names beyond the ANSI code page survive.
// Called from main.
std::vector<std::string> ProgramArguments(int argc, char** argv);
