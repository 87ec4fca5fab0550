#pragma once

#include <cstdint>
#include <string>

// One line of the report library's log: the six arguments, tab-separated,
// ending with a line feed. Tabs, line ends and backslashes inside the texts
// (UTF-8) are written as \t, \n, \r, \\; a null text is empty.
std::string SysrepLine(const char* iniPath, const char* version, const char* steps, std::int32_t first,
                       std::int32_t second, std::int32_t third);
