// String helpers: Base64, UTF-8, numbers, split and replace.
#include "Foundation/StringUtils.h"

#include <gtest/gtest.h>

using namespace Foundation;

TEST(Base64, StandardAlphabetWithPadding)
{
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"abc", "YWJj"}, {"a", "YQ=="}, {"ab", "YWI="}, {"", ""},
        {std::string("\xff\xfe\xfd\x00", 4), "//79AA=="},
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        base64Encode(out, reinterpret_cast<const uint8_t*>(c.in.data()), static_cast<uint32_t>(c.in.size()));
        EXPECT_EQ(c.out, out) << c.in;
    }
    std::string binary("\x00\x01\x02", 3);
    std::string out;
    base64Encode(out, reinterpret_cast<const uint8_t*>(binary.data()), 3);
    EXPECT_EQ("AAEC", out);
}

TEST(Utf8, DecodesValidInvalidAndTruncatedSequences)
{
    struct Case { std::string text; uint32_t codePoint; uint32_t position; };
    const Case cases[] = {
        {"\xC3\xA9", 0xE9, 2},
        {"A", 0x41, 1},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xFF", 0, 1},
        {"\xFF" "abc", 0, 4},          // the rejecting state swallows the rest
        {"\xE2\x82", (0x2u << 6) | 0x02, 2}, // partial value of the bytes read
        {"\xC0\xAF", 0, 2},            // overlong encoding
    };
    for (const Case& c : cases) {
        uint32_t position = 0;
        EXPECT_EQ(c.codePoint, utf8NextCodePoint(c.text, position)) << testing::PrintToString(c.text);
        EXPECT_EQ(c.position, position) << testing::PrintToString(c.text);
    }
    const std::string word = "h\xC3\xA9!";
    uint32_t position = 0;
    std::vector<uint32_t> points;
    while (position < word.size())
        points.push_back(utf8NextCodePoint(word, position));
    EXPECT_EQ((std::vector<uint32_t>{'h', 0xE9, '!'}), points);
}

TEST(ToString, TwentyFourSignificantDigits)
{
    EXPECT_EQ("0.100000000000000005551115", toString(0.1));
    EXPECT_EQ("2", toString(2.0));
    EXPECT_EQ("-1.5", toString(-1.5));
}

TEST(SplitString, PiecesAreNeverEmpty)
{
    struct Case { std::string text, delimiters; std::vector<std::string> pieces; };
    const Case cases[] = {
        {",a,,b,", ",", {"a", "b"}},
        {",,,", ",", {}},
        {"", ",", {}},
        {"abc", ",", {"abc"}},
        {"/x\\y//z", "/\\", {"x", "y", "z"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> out = {"kept"};
        EXPECT_EQ(static_cast<int>(c.pieces.size()), splitString(c.text, c.delimiters, out)) << c.text;
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(expected, out) << c.text;
    }
}

TEST(ReplaceAll, ReplacesFromStartWithoutRescanning)
{
    struct Case { std::string text, pattern, replacement; uint32_t start; std::string result; };
    const Case cases[] = {
        {"%x/%y/%x", "%x", "12", 0, "12/%y/12"},
        {"%x/%y/%x", "%x", "12", 3, "%x/%y/12"},
        {"aaa", "a", "aa", 0, "aaaaaa"},
        {"abc", "", "z", 0, "abc"},
        {"abc", "b", "", 0, "ac"},
        {"abc", "c", "d", 10, "abc"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(c.result, replaceAll(text, c.pattern, c.replacement, c.start)) << c.text << " " << c.pattern;
    }
    std::string text = "{z}/{x}";
    EXPECT_EQ("3/{x}", replaceAll(text, "{z}", "3"));
}
