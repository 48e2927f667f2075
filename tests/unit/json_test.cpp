#include <sys/mman.h>

#include <gtest/gtest.h>

#include "util/json.h"
#include "util/text.h"

namespace {

TEST(Json, InvalidUtf8NeverMakesSerialisationThrow) {
    Json record{{"path", "/games/\xff\xfe.iso"}};
    EXPECT_EQ(jsonutil::compact(record), "{\"path\":\"/games/\xEF\xBF\xBD\xEF\xBF\xBD.iso\"}");
    EXPECT_NO_THROW(jsonutil::pretty(record));
    EXPECT_EQ(text::utf8_lossy("a\xc3("), "a\xEF\xBF\xBD(");
}

TEST(Json, StringsAreWrittenAsTheSerialiserWritesThem) {
    std::string every_byte;
    for (int c = 1; c < 0x100; ++c) every_byte += static_cast<char>(c);
    const std::string cases[] = {
        "",
        "plain",
        std::string("a\0b", 3),
        "\"\\/\b\f\n\r\t\x01\x1f\x7f",
        "\xc3\xa9\xe2\x80\xa8\xf0\x9f\x8e\xae",
        every_byte,  // invalid as a whole: each bad sequence replaced where the serialiser puts U+FFFD
        "\xff",
        "a\xe0\x80"
        "b",
        "\xed\xa0\x80",
        "\xc0\xaf",
        "\xf4\x90\x80\x80",
        "end\xf0\x9f\x8e",
        "\xc3(\n",
    };
    for (const auto& text : cases) {
        std::string written = "x";
        jsonutil::append_string(written, text);
        EXPECT_EQ(written, "x" + jsonutil::compact(Json(text))) << jsonutil::compact(Json(text));
    }
}

TEST(Json, StrictParseRejectsDuplicateKeysAtAnyDepthAndTrailingText) {
    EXPECT_TRUE(jsonutil::parse_strict(" {\"a\": {\"b\": 1}, \"b\": 2}\n"));
    EXPECT_FALSE(jsonutil::parse_strict("{\"a\": 1, \"a\": 2}"));
    EXPECT_FALSE(jsonutil::parse_strict("[{\"x\": {\"k\": 1, \"k\": 1}}]"));
    EXPECT_FALSE(jsonutil::parse_strict("{} {}"));
    EXPECT_FALSE(jsonutil::parse_strict(""));
    // Text after a NUL byte counts like any other text after the value.
    auto nul = jsonutil::parse_strict(std::string("[]\0trailing garbage", 19));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), "parse error at line 1, column 3: unexpected NUL character; expected end of input");
    EXPECT_FALSE(jsonutil::parse_strict(std::string("{}\n \0", 5)));
    EXPECT_FALSE(jsonutil::parse_strict(std::string("[1,\0 2]", 7)));
}

TEST(Text, CaseFoldingIgnoresTheProcessLocale) {
    std::setlocale(LC_ALL, "tr_TR.UTF-8");
    EXPECT_EQ(text::unicode_lower("ISTANBUL ÉTÉ"), "istanbul été");
    EXPECT_EQ(text::ascii_lower("ÉTÉ Ab"), "ÉtÉ ab");
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(text::trim("\u00a0 x y\u3000"), "x y");
    EXPECT_EQ(text::first_chars("ééé", 2), "éé");
}

}  // namespace

// Text past 2 GiB: positions must not wrap around a 32-bit index. The mapping is made of
// untouched zero pages, so the test costs no memory.
TEST(Text, Utf8ChecksReachPastTwoGibibytes) {
    const std::size_t size = (std::size_t{2} << 30) + 2;
    void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    char* bytes = static_cast<char*>(mapping);
    std::string_view whole(bytes, size);

    bytes[size - 2] = '\xC3';  // "é" as its last two bytes
    bytes[size - 1] = '\xA9';
    EXPECT_TRUE(text::is_valid_utf8(whole));
    EXPECT_EQ(text::first_chars(whole.substr(size - 2), 1), "é");

    bytes[size - 1] = '(';  // a lead byte without its continuation
    EXPECT_FALSE(text::is_valid_utf8(whole));
    ::munmap(mapping, size);
}
