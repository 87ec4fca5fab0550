#include "platform/TextConversion.h"

#include <string>

#include <windows.h>

#include <gtest/gtest.h>

#include "planning/ServerLists.h"

// List text in code page 936, as on a Chinese-language Windows (ctest starts
// this test in a Chinese locale, from which Wine takes the code page).

TEST(ansi_text, converts_with_the_ansi_code_page_both_ways)
{
    ASSERT_EQ(::GetACP(), 936u) << "the test must run with code page 936";
    const struct {
        const char* name;
        std::string ansi;
        std::string utf8;
    } cases[] = {
        {"ascii unchanged", "data/maps/a.pak", "data/maps/a.pak"},
        {"chinese", "\xD3\xCE\xCF\xB7\\\xB0\xE6\xB1\xBE 1.0", "游戏\\版本 1.0"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocaleToUtf8(c.ansi), c.utf8) << c.name;
        EXPECT_EQ(Utf8ToLocale(c.utf8), c.ansi) << c.name;
    }
}

TEST(ansi_text, what_does_not_convert_is_marked_never_guessed)
{
    ASSERT_EQ(::GetACP(), 936u);
    // A lead byte without its second byte, and a byte 936 does not use.
    EXPECT_EQ(LocaleToUtf8("a\xD3"), "a\xEF\xBF\xBD");
    EXPECT_EQ(LocaleToUtf8("\xFFz"), "\xEF\xBF\xBD" "z");
    // A character 936 lacks becomes '?', and a look-alike of a path
    // character (fullwidth solidus, "⁄" fraction slash) never becomes one.
    EXPECT_EQ(Utf8ToLocale("ä"), "?");
    EXPECT_EQ(Utf8ToLocale("a\u2044b"), "a?b");
    EXPECT_EQ(Utf8ToLocale("\xFF"), "?") << "malformed UTF-8";
}

// What Windows refuses in a name is looked for in the characters the list
// means: the second byte of a double-byte character may be '|' in 936.
TEST(ansi_text, second_byte_of_a_character_is_not_taken_for_a_forbidden_one)
{
    ASSERT_EQ(::GetACP(), 936u);
    EXPECT_EQ(UnsafeNameFault("\xB0\x7C.txt"), NameFault::None) << "皘.txt";
    EXPECT_EQ(UnsafeNameFault("sub\\\x95\x7C\\a.bin"), NameFault::None) << "sub\\晐\\a.bin";
    EXPECT_EQ(UnsafeNameFault("\xB0\x7C|.txt"), NameFault::ForbiddenCharacter) << "皘|.txt";
}
