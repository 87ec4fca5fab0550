/*
 * Builds one tab-separated report line, escaping each text so that its own tabs and line ends
 * cannot split a field or the line.
 */
#include "SysrepLine.h"

namespace {

void AppendField(std::string& line, const char* text)
{
    if (text == nullptr)
        return;
    for (; *text != '\0'; ++text) {
        switch (*text) {
        case '\t': line += "\\t"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        // The backslash is escaped too, so a text holding a backslash followed by t stays distinct
        // from an escaped tab.
        case '\\': line += "\\\\"; break;
        default: line += *text;
        }
    }
}

} // namespace

std::string SysrepLine(const char* iniPath, const char* version, const char* steps, std::int32_t first,
                       std::int32_t second, std::int32_t third)
{
    std::string line;
    AppendField(line, iniPath);
    line += '\t';
    AppendField(line, version);
    line += '\t';
    AppendField(line, steps);
    line += '\t' + std::to_string(first) + '\t' + std::to_string(second) + '\t' + std::to_string(third) + '\n';
    return line;
}
