#pragma once

#include <optional>
#include <string>

// Asks the user at the terminal (the console on Windows), not through the
// standard streams, which may be redirected: writes prompt, reads one line
// with echo off, and puts the terminal back as it was. The line's end is not
// part of the answer; the answer is UTF-8. nullopt when there is no terminal
// to ask at. Any thread, one at a time.
std::optional<std::string> AskHidden(const std::string& prompt);
