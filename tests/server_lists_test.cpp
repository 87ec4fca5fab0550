/*
 * Tests the readers for the server's update and setup lists and the name rules they apply. A
 * lenient path reads the head and then the file lines as they come. A strict path, fed either a
 * stream or text held in memory, returns a refusal naming the list, the first bad line and the
 * rule it broke. File lines are numbered from 4, after the three-line head, and lines skipped for
 * lacking a comma still count. Most tests are tables of inputs, each with the outcome expected for
 * it.
 */
#include "planning/ServerLists.h"

#include <sstream>
#include <streambuf>

#include <gtest/gtest.h>

namespace {

// Collects every line ReadListLine yields until it reports the end, giving one vector to compare
// whole.
std::vector<std::string> AllLines(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> lines;
    std::string line;
    while (ReadListLine(in, line))
        lines.push_back(line);
    return lines;
}

std::string Md5Text(const FileLine& file)
{
    // Takes the whole fixed-size array, including zero bytes padding a short digest, so the cases
    // can compare those too.
    return std::string(file.md5.data(), file.md5.size());
}

} // namespace

TEST(server_lists, lines_end_at_lf_and_drop_one_trailing_cr)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    // Only one CR directly before the LF is dropped: "a\r\r\n" keeps one CR, and a CR inside a
    // line stays. A last line without LF is still returned, and an empty stream gives no lines.
    const Case cases[] = {
        {"lf", "1\nv\nhttp://x/\n", {"1", "v", "http://x/"}},
        {"crlf", "1\r\nv\r\nhttp://x/\r\n", {"1", "v", "http://x/"}},
        {"last line without lf", "a\nb", {"a", "b"}},
        {"empty lines kept", "a\n\n\nb\n", {"a", "", "", "b"}},
        {"cr inside a line kept", "a\rb\r\n", {"a\rb"}},
        {"only one cr dropped", "a\r\r\n", {"a\r"}},
        {"empty stream", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AllLines(c.text), c.lines) << c.name;
}

TEST(server_lists, head_is_available_only_when_the_status_starts_with_1)
{
    struct Case {
        std::string text;
        bool available;
    };
    // Only the first byte decides, so "10" and "1 ok" count as available. A leading space, an
    // empty first line, or any bytes before the 1 leave the list unavailable.
    const Case cases[] = {
        {"1\nv\nb\n", true},  {"1 ok\r\n", true}, {"10", true},   {"0\nv\nb\n", false},
        {" 1\n", false},      {"\n1\n", false},   {"", false},    {"\xEF\xBB\xBF" "1\n", false},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        EXPECT_EQ(ReadUpdateListHead(in).Available(), c.available) << c.text;
    }
}

TEST(server_lists, head_reads_version_and_base_line_then_stops_before_the_files)
{
    std::istringstream in("1\r\n2.3.4 beta\r\nhttp://h:8080/game/\r\nfile.bin,0123\r\n");
    const UpdateListHead head = ReadUpdateListHead(in);
    EXPECT_EQ(head.version, "2.3.4 beta");
    EXPECT_EQ(head.baseUrl, "http://h:8080/game/");
    const auto files = ReadFileLines(in);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "file.bin");
    EXPECT_EQ(files[0].lineNumber, FirstFileLineNumber);
}

TEST(server_lists, file_line_takes_the_name_before_the_first_comma_and_32_digest_bytes)
{
    const std::string digest = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* name;
        std::string line;
        bool parsed;
        std::string fileName;
        std::string md5;
    };
    // The digest is the next 32 bytes after the first comma, taken as they are rather than up to
    // the next comma. A shorter rest is padded with zero bytes, "ab,cd" keeps its comma, and
    // anything past 32 bytes is dropped. This parser checks neither case nor hex.
    const Case cases[] = {
        {"plain", "a\\b.dat," + digest, true, "a\\b.dat", digest},
        {"extra text ignored", "x," + digest + ",123 more", true, "x", digest},
        {"uppercase kept as listed", "x,0123456789ABCDEF0123456789ABCDEF", true, "x",
         "0123456789ABCDEF0123456789ABCDEF"},
        {"short digest zero filled", "x,abc", true, "x", std::string("abc") + std::string(29, '\0')},
        {"nothing after the comma", "x,", true, "x", std::string(32, '\0')},
        {"second comma is part of the digest", "x,ab,cd", true, "x", std::string("ab,cd") + std::string(27, '\0')},
        {"no comma", "just-a-name.dat", false, "", ""},
        {"empty line", "", false, "", ""},
    };
    for (const Case& c : cases) {
        const auto file = ParseFileLine(c.line, 7);
        ASSERT_EQ(file.has_value(), c.parsed) << c.name;
        if (!file)
            continue;
        EXPECT_EQ(file->name, c.fileName) << c.name;
        EXPECT_EQ(Md5Text(*file), c.md5) << c.name;
        EXPECT_EQ(file->lineNumber, 7) << c.name;
    }
}

TEST(server_lists, file_lines_without_a_comma_are_skipped_but_keep_line_numbers)
{
    std::istringstream in("a,1\r\nno comma here\r\n\r\nb,2\nc,3");
    const auto files = ReadFileLines(in);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "a");
    EXPECT_EQ(files[0].lineNumber, 4);
    EXPECT_EQ(files[1].name, "b");
    EXPECT_EQ(files[1].lineNumber, 7);
    EXPECT_EQ(files[2].name, "c");
    EXPECT_EQ(files[2].lineNumber, 8);
}

TEST(server_lists, installer_name_drops_every_cr_and_lf_and_ends_at_nul_or_512_bytes)
{
    struct Case {
        const char* name;
        std::string text;
        std::string installer;
    };
    // Every CR and LF is removed, not only at the end, so a second line joins the first. A NUL
    // ends the name, and 600 bytes are cut to 512.
    const Case cases[] = {
        {"crlf", "setup\\game setup.exe\r\n", "setup\\game setup.exe"},
        {"second line joined", "a.exe\r\nb.exe\n", "a.exeb.exe"},
        {"nul ends the name", std::string("a.exe\0junk", 10), "a.exe"},
        {"cut at 512 bytes", std::string(600, 'x'), std::string(512, 'x')},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        EXPECT_EQ(ReadInstallerName(in), c.installer) << c.name;
    }
}

TEST(server_lists, names_that_would_leave_the_folder_are_refused)
{
    // Dots inside a component, spaces, and forward slashes as separators are allowed; only whole
    // components . and .. count against a name.
    const char* safe[] = {"a.exe", "a\\b\\c.bin", "a/b.bin", "..a", "a..b\\c..d", "setup\\x y.exe", "1.2.txt"};
    for (const char* name : safe)
        EXPECT_EQ(UnsafeNameFault(name), NameFault::None) << name;

    // Refused names include empty, rooted, drive-prefixed and UNC names, parent or dot components,
    // trailing or doubled separators, and control bytes including tab and DEL.
    const char* unsafe[] = {"",         "\\windows\\x.dll", "/etc/passwd", "C:\\x.exe",   "c:x",
                            "..\\x",    "a\\..\\..\\b",     "a/../b",      "..",          "a\\..",
                            "a\\",      "a/",               "\\\\server\\share\\x", "a\\.\\b",
                            "sub\\.",  "a\\\\b",         "a//b",        "a\tb",       "a\x7f"};
    for (const char* name : unsafe)
        EXPECT_NE(UnsafeNameFault(name), NameFault::None) << name;
}


TEST(server_lists, name_fault_names_the_first_rule_broken)
{
    using namespace std::string_literals;
    struct Case {
        std::string name;
        NameFault fault;
    };
    // Each name here breaks one rule, and "a/\\b" shows that mixed separators still make an empty
    // component. The literal with the s suffix keeps the NUL and the ../ after it; the NUL is
    // reported rather than the .. component that follows it.
    const Case cases[] = {
        {"a\\b.dat", NameFault::None},
        {"..a\\b..c", NameFault::None},
        {"", NameFault::Empty},
        {"\\x", NameFault::Absolute},
        {"/x", NameFault::Absolute},
        {"D:x", NameFault::DriveLetter},
        {"a\\..\\b", NameFault::ParentComponent},
        {"sub\\", NameFault::EndsWithSeparator},
        {"a\\\\b", NameFault::EmptyComponent},
        {"a/\\b", NameFault::EmptyComponent},
        {".", NameFault::DotComponent},
        {"sub\\.", NameFault::DotComponent},
        {".\\a", NameFault::DotComponent},
        {"a\0../../etc/passwd"s, NameFault::ControlCharacter},
        {"a\x1b[2Jb", NameFault::ControlCharacter},
        {"a\x01", NameFault::ControlCharacter},
        {"a\x7f", NameFault::ControlCharacter},
        {"a\rb", NameFault::ControlCharacter},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnsafeNameFault(c.name), c.fault) << c.name;
    }
}

// A name Windows cannot hold is refused on every system: the game's files are
// written on Windows machines.
TEST(server_lists, names_windows_cannot_hold_are_refused_with_their_reason)
{
    struct Case {
        const char* name;
        NameFault fault;
    };
    // A device name is matched on the part before the first dot, so "com1.tar.gz" and "nul .txt"
    // are devices, while " nul", "com10" and "lpt" are not. Dots and spaces are refused only at
    // the end of a level, so "a .b" passes. A colon counts as a drive only after one leading
    // letter, which is why "1:2.txt" is a stream. A ".." component and a control byte are reported
    // ahead of the Windows rules.
    const Case cases[] = {
        // Device names, in any case, at any level, with or without extensions.
        {"CON", NameFault::DeviceName},
        {"nul", NameFault::DeviceName},
        {"Aux.dat", NameFault::DeviceName},
        {"prn", NameFault::DeviceName},
        {"sub\\nul.txt", NameFault::DeviceName},
        {"com1.tar.gz", NameFault::DeviceName},
        {"COM9", NameFault::DeviceName},
        {"lpt1\\x.bin", NameFault::DeviceName},
        {"LPT9.log", NameFault::DeviceName},
        {"nul .txt", NameFault::DeviceName},
        {"conin$", NameFault::DeviceName},
        {"a/CONOUT$.x", NameFault::DeviceName},
        // What only looks like one is a name.
        {"console.txt", NameFault::None},
        {"com10", NameFault::None},
        {"lpt", NameFault::None},
        {"nul_x.txt", NameFault::None},
        {"xnul", NameFault::None},
        {"my.nul", NameFault::None},
        {" nul", NameFault::None},
        // A level ending in a dot or a space.
        {"readme.", NameFault::EndsWithDotOrSpace},
        {"sub.\\a.bin", NameFault::EndsWithDotOrSpace},
        {"a\\b ", NameFault::EndsWithDotOrSpace},
        {"dir \\a.bin", NameFault::EndsWithDotOrSpace},
        {"a..", NameFault::EndsWithDotOrSpace},
        {"...", NameFault::EndsWithDotOrSpace},
        {"a .b", NameFault::None},
        // A stream of a file; "C:" at the start stays a drive.
        {"a.txt:hidden", NameFault::StreamColon},
        {"sub\\a:b", NameFault::StreamColon},
        {"1:2.txt", NameFault::StreamColon},
        {"C:x", NameFault::DriveLetter},
        // Characters Windows forbids.
        {"a<b", NameFault::ForbiddenCharacter},
        {"a>b", NameFault::ForbiddenCharacter},
        {"say \"hi\".txt", NameFault::ForbiddenCharacter},
        {"a|b", NameFault::ForbiddenCharacter},
        {"what?.txt", NameFault::ForbiddenCharacter},
        {"sub\\*.bin", NameFault::ForbiddenCharacter},
        // Where-it-leads rules come first.
        {"..\\nul", NameFault::ParentComponent},
        {"a\x01|b", NameFault::ControlCharacter},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnsafeNameFault(c.name), c.fault) << c.name;
    }
}

namespace {

// Thirty-two lowercase hex characters, a digest the strict reader accepts.
const std::string kDigest = "0123456789abcdef0123456789abcdef";
const std::string kHead = "1\r\nv1\r\nhttp://h/g/\r\n";

} // namespace

TEST(server_lists, update_list_is_refused_at_the_first_bad_line)
{
    using namespace std::string_literals;
    struct Case {
        const char* label;
        std::string text;
        ListFault fault;
        int line;
        NameFault nameFault;
    };
    // A size field must be 1 to 20 plain decimal digits whose value fits in 64 bits, and a digest
    // must be exactly 32 hex characters in either case. A fourth field is ignored. A line over
    // MaxListLineBytes is refused even in the head or without its LF.
    const Case cases[] = {
        {"accepted", kHead + "a\\b," + kDigest + "\r\nno comma\r\n\r\nc," + kDigest, ListFault::None, 0,
         NameFault::None},
        {"uppercase digest accepted", kHead + "a,0123456789ABCDEF0123456789ABCDEF\n", ListFault::None, 0,
         NameFault::None},
        {"size after the digest accepted", kHead + "a," + kDigest + ",123\n", ListFault::None, 0, NameFault::None},
        {"unknown fourth field ignored", kHead + "a," + kDigest + ",1,later,more\n", ListFault::None, 0,
         NameFault::None},
        {"empty size", kHead + "a," + kDigest + ",\n", ListFault::BadSize, 4, NameFault::None},
        {"negative size", kHead + "a," + kDigest + ",-1\n", ListFault::BadSize, 4, NameFault::None},
        {"size with plus", kHead + "a," + kDigest + ",+1\n", ListFault::BadSize, 4, NameFault::None},
        {"size with space", kHead + "a," + kDigest + ", 1\n", ListFault::BadSize, 4, NameFault::None},
        {"hex size", kHead + "a," + kDigest + ",0x10\n", ListFault::BadSize, 4, NameFault::None},
        {"size past 64 bits", kHead + "a," + kDigest + ",18446744073709551616\n", ListFault::BadSize, 4,
         NameFault::None},
        {"size of 21 digits", kHead + "a," + kDigest + ",000000000000000000001\n", ListFault::BadSize, 4,
         NameFault::None},
        {"bad size on a later line", kHead + "a," + kDigest + ",1\nb," + kDigest + ",1k\n", ListFault::BadSize, 5,
         NameFault::None},
        {"short digest", kHead + "a," + kDigest + "\nb,abc\n", ListFault::BadDigest, 5, NameFault::None},
        {"empty digest", kHead + "a,\n", ListFault::BadDigest, 4, NameFault::None},
        {"digest too long", kHead + "a," + kDigest + "0\n", ListFault::BadDigest, 4, NameFault::None},
        {"digest not hex", kHead + "a,0123456789abcdeg0123456789abcdef\n", ListFault::BadDigest, 4,
         NameFault::None},
        {"digest with space", kHead + "a, 123456789abcdef0123456789abcdef\n", ListFault::BadDigest, 4,
         NameFault::None},
        {"dot component", kHead + "sub\\.," + kDigest + "\n", ListFault::UnsafeName, 4, NameFault::DotComponent},
        {"nul in name", kHead + "x," + kDigest + "\nok\0../../x,"s + kDigest + "\n", ListFault::UnsafeName, 5,
         NameFault::ControlCharacter},
        {"empty name", kHead + "," + kDigest + "\n", ListFault::UnsafeName, 4, NameFault::Empty},
        {"escape in name", kHead + "\x1b]0;pwned\x07," + kDigest + "\n", ListFault::UnsafeName, 4,
         NameFault::ControlCharacter},
        {"parent", kHead + "..\\x," + kDigest + "\n", ListFault::UnsafeName, 4, NameFault::ParentComponent},
        {"device name", kHead + "a," + kDigest + "\nsub\\nul.txt," + kDigest + "\n", ListFault::UnsafeName, 5,
         NameFault::DeviceName},
        {"trailing dot", kHead + "readme.," + kDigest + "\n", ListFault::UnsafeName, 4, NameFault::EndsWithDotOrSpace},
        {"stream", kHead + "a.bin:x," + kDigest + "\n", ListFault::UnsafeName, 4, NameFault::StreamColon},
        {"forbidden character", kHead + "a?.bin," + kDigest + "\n", ListFault::UnsafeName, 4,
         NameFault::ForbiddenCharacter},
        {"long file line", kHead + std::string(MaxListLineBytes + 1, 'x') + "\n", ListFault::LineTooLong, 4,
         NameFault::None},
        {"long head line", "1\n" + std::string(MaxListLineBytes + 1, 'v') + "\n", ListFault::LineTooLong, 2,
         NameFault::None},
        {"long line without end", kHead + std::string(MaxListLineBytes + 1, 'x'), ListFault::LineTooLong, 4,
         NameFault::None},
        // A maintenance list is not looked at past its head.
        {"maintenance skips file lines", "0\nv\nb\n..\\x,1\n", ListFault::None, 0, NameFault::None},
    };
    for (const Case& c : cases) {
        // The list held in memory is read as the stream is.
        UpdateList inPlace;
        // The in-memory reader is checked on line and fault for every case; the stream reader
        // below is also checked on the list name and the name fault.
        const auto refusalInPlace = ReadUpdateList(std::string_view(c.text), inPlace);
        EXPECT_EQ(refusalInPlace.has_value() ? refusalInPlace->lineNumber : 0, c.line) << c.label;
        EXPECT_EQ(refusalInPlace.has_value() ? refusalInPlace->fault : ListFault::None, c.fault) << c.label;
        std::istringstream in(c.text);
        UpdateList list;
        const auto refusal = ReadUpdateList(in, list);
        if (c.fault == ListFault::None) {
            // On acceptance, both readers must keep the same number of file lines.
            EXPECT_EQ(inPlace.files.size(), list.files.size()) << c.label;
            EXPECT_FALSE(refusal.has_value()) << c.label;
            continue;
        }
        ASSERT_TRUE(refusal.has_value()) << c.label;
        EXPECT_EQ(refusal->list, UpdateListName) << c.label;
        EXPECT_EQ(refusal->fault, c.fault) << c.label;
        EXPECT_EQ(refusal->lineNumber, c.line) << c.label;
        EXPECT_EQ(refusal->nameFault, c.nameFault) << c.label;
    }
}

TEST(server_lists, accepted_update_list_keeps_head_names_digests_and_line_numbers)
{
    std::istringstream in(kHead + "a\\b," + kDigest + "\r\nno comma\r\nc,0123456789ABCDEF0123456789ABCDEF");
    UpdateList list;
    ASSERT_FALSE(ReadUpdateList(in, list).has_value());
    EXPECT_TRUE(list.head.Available());
    EXPECT_EQ(list.head.version, "v1");
    EXPECT_EQ(list.head.baseUrl, "http://h/g/");
    ASSERT_EQ(list.files.size(), 2u);
    EXPECT_EQ(list.files[0].name, "a\\b");
    EXPECT_EQ(list.files[0].lineNumber, 4);
    EXPECT_EQ(Md5Text(list.files[0]), kDigest);
    EXPECT_EQ(list.files[1].name, "c");
    EXPECT_EQ(list.files[1].lineNumber, 6);
    EXPECT_EQ(Md5Text(list.files[1]), "0123456789ABCDEF0123456789ABCDEF");
}

TEST(server_lists, size_and_map_fields_are_kept_and_old_lines_have_neither)
{
    // The five lines carry no size, the largest 64-bit value, zero, a size with map, and a size
    // with MAP plus an extra field.
    std::istringstream in(kHead + "old," + kDigest + "\r\nsized," + kDigest + ",18446744073709551615\r\n" +
                          "empty," + kDigest + ",0\nmapped," + kDigest + ",4096,map\r\nlater," + kDigest +
                          ",7,MAP,x");
    UpdateList list;
    ASSERT_FALSE(ReadUpdateList(in, list).has_value());
    ASSERT_EQ(list.files.size(), 5u);
    EXPECT_EQ(list.files[0].size, std::nullopt);
    EXPECT_FALSE(list.files[0].blockMap);
    EXPECT_EQ(list.files[1].size, std::optional<std::uint64_t>(UINT64_MAX));
    EXPECT_FALSE(list.files[1].blockMap);
    EXPECT_EQ(list.files[2].size, std::optional<std::uint64_t>(0));
    EXPECT_EQ(list.files[3].name, "mapped");
    EXPECT_EQ(list.files[3].size, std::optional<std::uint64_t>(4096));
    EXPECT_TRUE(list.files[3].blockMap);
    // Only the literal word marks a map; other fourth fields are for later.
    EXPECT_EQ(list.files[4].size, std::optional<std::uint64_t>(7));
    EXPECT_FALSE(list.files[4].blockMap);
    EXPECT_EQ(Md5Text(list.files[4]), kDigest);
}

// A list past the cap held in memory: refused at the same line as read from
// a stream, an earlier bad line still named first, and no file line kept.
TEST(server_lists, list_past_the_cap_in_memory_is_refused_where_the_stream_refuses_it)
{
    const std::string line = "g1\\f1.bin," + kDigest + ",2048\n";
    std::string text = kHead;
    text.reserve(MaxListBytes + line.size() + 64);
    // Lines are added until the text passes MaxListBytes, so both readers must hit the cap. The
    // stream reader's refusal fixes the line the memory reader must match.
    while (text.size() <= MaxListBytes)
        text += line;
    std::istringstream in(text);
    UpdateList streamed;
    const auto expected = ReadUpdateList(in, streamed);
    ASSERT_TRUE(expected.has_value());
    ASSERT_EQ(expected->fault, ListFault::ListTooLong);

    UpdateList list;
    const auto refusal = ReadUpdateList(std::string_view(text), list);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->fault, ListFault::ListTooLong);
    EXPECT_EQ(refusal->lineNumber, expected->lineNumber);
    // A refused list keeps no file lines, not even the many read before the cap.
    EXPECT_TRUE(list.files.empty());

    text.replace(kHead.size() + 5 * line.size(), 1, "\x01");
    const auto bad = ReadUpdateList(std::string_view(text), list);
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->fault, ListFault::UnsafeName);
    EXPECT_EQ(bad->lineNumber, 9);
}

TEST(server_lists, line_of_exactly_the_limit_is_accepted_with_or_without_cr)
{
    // The name is MaxListLineBytes - 33 bytes; one comma and 32 digest bytes make the line exactly
    // the limit. It passes with LF, with CRLF, or at the end of the text, so a dropped CR does not
    // count toward the limit.
    const std::string name(MaxListLineBytes - 33, 'n');
    for (const char* end : {"\n", "\r\n", ""}) {
        std::istringstream in(kHead + name + "," + kDigest + end);
        UpdateList list;
        EXPECT_FALSE(ReadUpdateList(in, list).has_value()) << end;
        ASSERT_EQ(list.files.size(), 1u);
        EXPECT_EQ(list.files[0].name.size() + 33, MaxListLineBytes);
    }
}

namespace {

// An endless list: the head, then the same short file line for ever. Counts
// what was taken so the test can see the reader stopped at the limit.
class EndlessList final : public std::streambuf {
public:
    // The first get area holds the head and one file line. setg points into the member string,
    // which must stay alive while the stream reads it.
    EndlessList() : m_text(kHead + "a," + kDigest + "\n") { setg(m_text.data(), m_text.data(), m_text.data() + m_text.size()); }

    // Bytes in get areas the reader has used up, added when it asks for the next; the area being
    // read is not yet included.
    std::size_t handedOut = 0;

protected:
    int_type underflow() override
    {
        // underflow runs only once the current area is exhausted, so its full size was taken. The
        // size is added before the first call swaps in the shorter text.
        handedOut += m_text.size();
        if (m_first) {
            m_first = false;
            m_text = "a," + kDigest + "\n";
        }
        // The string may have been reassigned, so the get pointers are set again from its current
        // data. Returning the first byte, never EOF, keeps the stream endless.
        setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
        return traits_type::to_int_type(m_text[0]);
    }

private:
    std::string m_text;
    bool m_first = true;
};

} // namespace

TEST(server_lists, endless_update_list_is_refused_once_it_passes_the_list_limit)
{
    EndlessList endless;
    std::istream in(&endless);
    UpdateList list;
    const auto refusal = ReadUpdateList(in, list);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->fault, ListFault::ListTooLong);
    // The reader must stop within 64 bytes of the cap instead of reading on for ever.
    EXPECT_LE(endless.handedOut, MaxListBytes + 64);
    // 35 bytes a line after the 21-byte head: the limit falls in this line.
    const std::size_t lineBytes = 35;
    EXPECT_EQ(refusal->lineNumber, static_cast<int>(4 + (MaxListBytes - kHead.size()) / lineBytes));
    EXPECT_TRUE(list.files.empty() || list.files.size() < MaxListBytes / lineBytes);
}

TEST(server_lists, setup_list_refuses_unsafe_installer_names_as_line_1)
{
    using namespace std::string_literals;
    struct Case {
        std::string text;
        NameFault fault;
        std::string name;
    };
    // The name is handed back even when refused, and a NUL ends it; the s suffix keeps the bytes
    // after the NUL in the test text.
    const Case cases[] = {
        {"setup\\game.exe\r\n", NameFault::None, "setup\\game.exe"},
        {"game.exe\0padding"s, NameFault::None, "game.exe"},
        {"..\\..\\bin\\sh\r\n", NameFault::ParentComponent, "..\\..\\bin\\sh"},
        {"setup\\.\r\n", NameFault::DotComponent, "setup\\."},
        {"setup\\con.exe\r\n", NameFault::DeviceName, "setup\\con.exe"},
        {"\x1b[31mgame.exe\n", NameFault::ControlCharacter, "\x1b[31mgame.exe"},
        {"\r\n", NameFault::Empty, ""},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        std::string name;
        const auto refusal = ReadSetupList(in, name);
        EXPECT_EQ(name, c.name);
        if (c.fault == NameFault::None) {
            EXPECT_FALSE(refusal.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(refusal.has_value()) << c.name;
        EXPECT_EQ(refusal->list, SetupListName);
        EXPECT_EQ(refusal->lineNumber, 1);
        EXPECT_EQ(refusal->fault, ListFault::UnsafeName);
        EXPECT_EQ(refusal->nameFault, c.fault);
        EXPECT_EQ(refusal->name, c.name);
    }
}
