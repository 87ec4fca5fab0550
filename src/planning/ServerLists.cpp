#include "planning/ServerLists.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/TextConversion.h"
#include "platform/WindowsNames.h"

bool ReadListLine(std::istream& in, std::string& line)
{
    line.clear();
    if (!std::getline(in, line)) {
        // getline fails at the end only when nothing at all was read.
        return false;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

UpdateListHead ReadUpdateListHead(std::istream& in)
{
    UpdateListHead head;
    ReadListLine(in, head.status) && ReadListLine(in, head.version) && ReadListLine(in, head.baseUrl);
    return head;
}

std::optional<FileLine> ParseFileLine(const std::string& line, int lineNumber)
{
    const std::size_t comma = line.find(',');
    if (comma == std::string::npos)
        return std::nullopt;
    FileLine file;
    file.lineNumber = lineNumber;
    file.name = line.substr(0, comma);
    file.md5.fill(0);
    // A short digest field keeps zeros in the rest: never read past the line,
    // and such a file always differs from what is on disk.
    const std::size_t available = std::min<std::size_t>(file.md5.size(), line.size() - comma - 1);
    std::memcpy(file.md5.data(), line.data() + comma + 1, available);
    return file;
}

std::vector<FileLine> ReadFileLines(std::istream& in, int firstLineNumber)
{
    std::vector<FileLine> files;
    std::string line;
    for (int number = firstLineNumber; ReadListLine(in, line); ++number) {
        auto file = ParseFileLine(line, number);
        if (file)
            files.push_back(std::move(*file));
    }
    return files;
}

std::string ReadInstallerName(std::istream& in)
{
    char buffer[SetupListBytes] = {};
    in.read(buffer, sizeof buffer);
    const std::size_t read = static_cast<std::size_t>(in.gcount());
    std::string name(buffer, std::find(buffer, buffer + read, '\0'));
    std::erase_if(name, [](char c) { return c == '\r' || c == '\n'; });
    return name;
}

namespace {

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

NameFault FromWindowsNameFault(WindowsNameFault fault)
{
    switch (fault) {
    case WindowsNameFault::DeviceName: return NameFault::DeviceName;
    case WindowsNameFault::EndsWithDotOrSpace: return NameFault::EndsWithDotOrSpace;
    case WindowsNameFault::StreamColon: return NameFault::StreamColon;
    case WindowsNameFault::ForbiddenCharacter: return NameFault::ForbiddenCharacter;
    case WindowsNameFault::None: break;
    }
    return NameFault::None;
}

// The first level of name that Windows cannot hold. Names in ASCII read the
// same in every code page; others are read in the locale first.
NameFault WindowsFault(const std::string& name)
{
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string converted;
    if (!ascii)
        converted = LocaleToUtf8(name);
    const std::string_view text = ascii ? std::string_view(name) : std::string_view(converted);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !IsSeparator(text[end]))
            ++end;
        const std::string_view component = text.substr(start, end - start);
        const NameFault fault = FromWindowsNameFault(FindWindowsNameFault(component));
        if (fault != NameFault::None)
            return fault;
        start = end + 1;
    }
    return NameFault::None;
}

} // namespace

NameFault UnsafeNameFault(const std::string& name)
{
    if (name.empty())
        return NameFault::Empty;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return NameFault::ControlCharacter;
    }
    if (IsSeparator(name.front()))
        return NameFault::Absolute;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return NameFault::DriveLetter;
    if (IsSeparator(name.back()))
        return NameFault::EndsWithSeparator;
    // Components, split at every separator; the name neither starts nor ends
    // with one here, so an empty component means two separators in a row.
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t end = start;
        while (end < name.size() && !IsSeparator(name[end]))
            ++end;
        const std::string_view component(name.data() + start, end - start);
        if (component.empty())
            return NameFault::EmptyComponent;
        if (component == "..")
            return NameFault::ParentComponent;
        if (component == ".")
            return NameFault::DotComponent;
        start = end + 1;
    }
    return WindowsFault(name);
}

bool IsDigestText(std::string_view text)
{
    if (text.size() != 32)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::optional<std::uint64_t> ParseSizeField(std::string_view text)
{
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

namespace {

enum class LineRead { Line, End, TooLong, ListTooLong };

// One line of at most MaxListLineBytes (after dropping a trailing CR), read
// straight from the stream buffer so a line without end never grows beyond
// the limit; consumed counts every byte taken against MaxListBytes.
LineRead ReadBoundedLine(std::istream& in, std::string& line, std::size_t& consumed)
{
    line.clear();
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr)
        return LineRead::End;
    bool any = false;
    for (;;) {
        const auto next = buffer->sbumpc();
        if (std::char_traits<char>::eq_int_type(next, std::char_traits<char>::eof()))
            break;
        any = true;
        if (++consumed > MaxListBytes)
            return LineRead::ListTooLong;
        const char c = std::char_traits<char>::to_char_type(next);
        if (c == '\n')
            break;
        // One byte of slack for the CR that may end the line.
        if (line.size() > MaxListLineBytes)
            return LineRead::TooLong;
        line.push_back(c);
    }
    if (!any)
        return LineRead::End;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line.size() > MaxListLineBytes ? LineRead::TooLong : LineRead::Line;
}

ListRefusal Refuse(const char* list, int lineNumber, ListFault fault, NameFault nameFault = NameFault::None,
                   std::string name = {})
{
    return ListRefusal{list, lineNumber, fault, nameFault, std::move(name)};
}

// The next comma-separated field of line from start: its text, and start moved
// past it and its comma (to npos after the last field).
std::string_view NextField(std::string_view line, std::size_t& start)
{
    const std::size_t end = line.find(',', start);
    const std::string_view field = line.substr(start, end == std::string_view::npos ? line.npos : end - start);
    start = end == std::string_view::npos ? std::string_view::npos : end + 1;
    return field;
}

// A file line with a comma at comma, checked field by field; nothing, with
// refusal set, at the first fault.
std::optional<FileLine> ParseCheckedFileLine(std::string_view line, std::size_t comma, int number,
                                             ListRefusal& refusal)
{
    std::string name(line.substr(0, comma));
    if (const NameFault nameFault = UnsafeNameFault(name); nameFault != NameFault::None) {
        refusal = Refuse(UpdateListName, number, ListFault::UnsafeName, nameFault, std::move(name));
        return std::nullopt;
    }
    std::size_t next = comma + 1;
    const std::string_view digest = NextField(line, next);
    if (!IsDigestText(digest)) {
        refusal = Refuse(UpdateListName, number, ListFault::BadDigest, NameFault::None, std::move(name));
        return std::nullopt;
    }
    FileLine file;
    file.lineNumber = number;
    std::memcpy(file.md5.data(), digest.data(), file.md5.size());
    if (next != std::string_view::npos) {
        file.size = ParseSizeField(NextField(line, next));
        if (!file.size) {
            refusal = Refuse(UpdateListName, number, ListFault::BadSize, NameFault::None, std::move(name));
            return std::nullopt;
        }
    }
    if (next != std::string_view::npos)
        file.blockMap = NextField(line, next) == "map";
    file.name = std::move(name);
    return file;
}

} // namespace

namespace {

// Reads text in place, as a stream, without a copy.
class TextInPlace final : public std::streambuf {
public:
    explicit TextInPlace(std::string_view text)
    {
        char* begin = const_cast<char*>(text.data()); // only ever read
        setg(begin, begin, begin + text.size());
    }
};

std::optional<ListRefusal> ReadUpdateListKeeping(std::istream& in, UpdateList& list, bool keep);

} // namespace

std::optional<ListRefusal> ReadUpdateList(std::istream& in, UpdateList& list)
{
    return ReadUpdateListKeeping(in, list, true);
}

std::optional<ListRefusal> ReadUpdateList(std::string_view text, UpdateList& list)
{
    TextInPlace buffer(text);
    std::istream in(&buffer);
    // A list past the cap is refused whatever its lines hold: they are still
    // checked, so the first bad one is named as always, but none is kept.
    const auto refusal = ReadUpdateListKeeping(in, list, text.size() <= MaxListBytes);
    if (!refusal)
        return refusal;
    list.files.clear();
    list.files.shrink_to_fit();
    return refusal;
}

namespace {

std::optional<ListRefusal> ReadUpdateListKeeping(std::istream& in, UpdateList& list, bool keep)
{
    list = UpdateList{};
    ListRefusal refusal;
    std::size_t consumed = 0;
    std::string line;
    std::string* const head[] = {&list.head.status, &list.head.version, &list.head.baseUrl};
    int number = 1;
    for (std::string* field : head) {
        const LineRead read = ReadBoundedLine(in, line, consumed);
        if (read == LineRead::TooLong)
            return Refuse(UpdateListName, number, ListFault::LineTooLong);
        if (read == LineRead::ListTooLong)
            return Refuse(UpdateListName, number, ListFault::ListTooLong);
        if (read == LineRead::End)
            return std::nullopt;
        *field = line;
        ++number;
    }
    if (!list.head.Available())
        return std::nullopt;

    for (;; ++number) {
        const LineRead read = ReadBoundedLine(in, line, consumed);
        if (read == LineRead::End)
            break;
        if (read == LineRead::TooLong)
            return Refuse(UpdateListName, number, ListFault::LineTooLong);
        if (read == LineRead::ListTooLong)
            return Refuse(UpdateListName, number, ListFault::ListTooLong);
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        std::optional<FileLine> file = ParseCheckedFileLine(line, comma, number, refusal);
        if (!file)
            return refusal;
        if (keep)
            list.files.push_back(std::move(*file));
    }
    return std::nullopt;
}

} // namespace

std::optional<ListRefusal> ReadSetupList(std::istream& in, std::string& name)
{
    name = ReadInstallerName(in);
    const NameFault fault = UnsafeNameFault(name);
    if (fault != NameFault::None)
        return Refuse(SetupListName, 1, ListFault::UnsafeName, fault, name);
    return std::nullopt;
}
