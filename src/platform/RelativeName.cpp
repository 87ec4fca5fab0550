/*
 * Splits relative at each '/' into views of the caller's string, refusing an empty name, a leading
 * '/', and empty, "." or ".." parts; the views must not outlive relative.
 */
#include "platform/RelativeName.h"

bool SplitRelativeName(const std::string& relative, std::vector<std::string_view>& parts)
{
    parts.clear();
    if (relative.empty() || relative.front() == '/')
        return false;
    std::size_t start = 0;
    // The <= lets a trailing '/' yield a final empty part, so "a/b/" fails, with a and b already
    // pushed into parts.
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string_view part(relative.data() + start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        parts.push_back(part);
        start = end + 1;
    }
    return true;
}
