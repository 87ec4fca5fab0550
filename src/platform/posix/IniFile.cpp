/*
 * Reads one value from an INI-style file. It loads the whole file, skips a UTF-8 byte-order mark,
 * and returns the first matching key inside a matching section. Section and key names compare
 * ignoring ASCII case. Blanks around names and values are trimmed, and lines starting with ';' are
 * skipped. A value in matching quotes loses them, and the result is cut to maxChars code points. A
 * file that cannot be read, or a missing key, gives an empty string.
 */
#include "platform/IniFile.h"

#include <fstream>
#include <sstream>
#include <string_view>

namespace {

std::string_view Trim(std::string_view text)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Cuts text after maxChars UTF-8 code points, never inside a sequence.
std::string CutToCodePoints(std::string_view text, std::size_t maxChars)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a sequence, so the cut falls on the lead byte of the
        // next code point. For "aéb" with maxChars 2, the cut falls at 'b', giving "aé".
        const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        if (!continuation) {
            if (chars == maxChars)
                return std::string(text.substr(0, i));
            ++chars;
        }
    }
    return std::string(text);
}

} // namespace

std::string ReadIniValue(const std::string& path, const std::string& section, const std::string& key,
                         std::size_t maxChars)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream whole;
    whole << in.rdbuf();
    std::string_view text = whole.view();
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);

    bool inSection = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line with no newline is still read, and the loop then ends.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = Trim(line);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            // A header missing ']' uses the rest of the line; "[ main ]" names main.
            const std::string_view name =
                Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            inSection = EqualsIgnoringAsciiCase(name, section);
            continue;
        }
        // Keys before the first section header are never matched.
        if (!inSection)
            continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || !EqualsIgnoringAsciiCase(Trim(line.substr(0, equals)), key))
            continue;
        std::string_view value = Trim(line.substr(equals + 1));
        // Both quotes must be the same character: 'abc' gives abc, while "abc' is kept as it is. A
        // lone quote is also kept.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return CutToCodePoints(value, maxChars);
    }
    return {};
}
