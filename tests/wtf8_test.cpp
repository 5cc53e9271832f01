// File names between Windows' UTF-16 and the tool's bytes: every sequence
// of 16-bit units, a lone surrogate among them, comes back exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/wtf8.h"
#include "test_support.h"

namespace quorvane {
namespace {

struct wtf8_case {
    const char* name;
    std::u16string units;
    std::string bytes;       // as WTF-8
    std::string for_output;  // as valid UTF-8
    friend void PrintTo(const wtf8_case& c, std::ostream* out) { *out << c.name; }
};

const std::vector<wtf8_case>& wtf8_cases() {
    static const std::vector<wtf8_case> cases{
        {"empty", u"", "", ""},
        {"ascii", u"demo.dem", "demo.dem", "demo.dem"},
        {"two_and_three_bytes", u"d\u00e9mo \u2713", "d\xc3\xa9mo \xe2\x9c\x93",
         "d\xc3\xa9mo \xe2\x9c\x93"},
        {"surrogate_pair", u"\U0001F3AE.dem", "\xf0\x9f\x8e\xae.dem", "\xf0\x9f\x8e\xae.dem"},
        {"lone_high_surrogate", std::u16string(u"a") + char16_t{0xD800} + u"b",
         "a\xed\xa0\x80"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"lone_low_surrogate_at_the_end", std::u16string(u"a") + char16_t{0xDFFF}, "a\xed\xbf\xbf",
         "a\xef\xbf\xbd"},
        {"low_before_high", std::u16string{char16_t{0xDC00}, char16_t{0xD800}},
         "\xed\xb0\x80\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"highest_code_point", u"\U0010FFFF", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    };
    return cases;
}

class wtf8 : public ::testing::TestWithParam<wtf8_case> {};

TEST_P(wtf8, round_trips_every_sequence_of_units) {
    const wtf8_case& c = GetParam();
    EXPECT_EQ(wtf8_from_utf16(c.units), c.bytes);
    EXPECT_TRUE(utf16_from_wtf8(c.bytes) == c.units);
    EXPECT_EQ(utf8_for_output(c.bytes), c.for_output);
}

INSTANTIATE_TEST_SUITE_P(table, wtf8, ::testing::ValuesIn(wtf8_cases()), testing::case_name{});

// Bytes that no encoder here makes: each byte that starts no valid
// sequence gives U+FFFD, and decoding goes on after it.
TEST(wtf8_decoding, malformed_bytes_give_the_replacement_character) {
    EXPECT_TRUE(utf16_from_wtf8("a\xff"
                                "b") == u"a\ufffdb");
    EXPECT_TRUE(utf16_from_wtf8("\xc3") == u"\ufffd");            // cut short
    EXPECT_TRUE(utf16_from_wtf8("\xc0\xaf") == u"\ufffd\ufffd");  // overlong
    EXPECT_TRUE(utf16_from_wtf8("\xf4\x90\x80\x80") ==
                u"\ufffd\ufffd\ufffd\ufffd");  // past U+10FFFF
}

}  // namespace
}  // namespace quorvane
