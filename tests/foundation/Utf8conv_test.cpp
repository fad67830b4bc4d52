#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Utf8conv.h"

namespace {

std::string Hex(const char* s, size_t n)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string Convert(const std::string& src, int table, int count = -1)
{
    if (count < 0)
        count = int(src.size());
    std::vector<char> out(Utf8RoomFor(count), '\x7F');
    CodePageToUtf8(src.data(), out.data(), table, count);
    return Hex(out.data(), std::strlen(out.data()) + 1); // with the terminator
}

} // namespace

TEST(Utf8conv, BytesThroughTheThreeTables)
{
    struct Case {
        std::string src;
        int table;
        std::string hex;
    } cases[] = {
        {"abc", kTableCyrillic, "61 62 63 00"},
        {"\xC0", kTableCyrillic, "D0 90 00"},
        {"\xFF", kTableCyrillic, "D1 8F 00"},
        {"\xA8", kTableCyrillic, "D0 81 00"},
        {"\x80", kTableCyrillic, "D2 B0 00"},      // Kazakh straight u with stroke
        {"\x98", kTableCyrillic, "EF BF BD 00"},   // the replacement character: three bytes
        {"\xE9", kTableLatin1, "C3 A9 00"},
        {"\xC1", kTableKoi8r, "D0 B0 00"},
        {"\xC1", 7, "D0 91 00"},                   // any other number is the Cyrillic table
        {"", kTableCyrillic, "00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Convert(c.src, c.table), c.hex) << Hex(c.src.data(), c.src.size()) << " table " << c.table;
}

TEST(Utf8conv, ZeroByteEndsTheTextEarly)
{
    EXPECT_EQ(Convert(std::string("ab\0cd", 5), kTableCyrillic, 5), "61 62 00");
}

TEST(Utf8conv, ThreeByteUnitsHaveRoomAndAreTerminated)
{
    // Every byte of this text is a three-byte unit: a room of 2 x count + 1 would cut it.
    std::string boxes(50, '\x80');
    std::vector<char> out(Utf8RoomFor(50), '\x7F');
    CodePageToUtf8(boxes.data(), out.data(), kTableKoi8r, 50);
    ASSERT_EQ(std::strlen(out.data()), 150u);
    EXPECT_EQ(out[150], '\0');

    std::string replacement(10, '\x98');
    EXPECT_EQ(CyrillicToUtf8String(replacement).size(), 30u);
}

TEST(Utf8conv, EncodeCharRoom)
{
    unsigned char buf[4] = {9, 9, 9, 9};
    EXPECT_EQ(Utf8EncodeChar(buf, 0x0800, 2), 0);
    EXPECT_EQ(buf[0], 9);
    EXPECT_EQ(Utf8EncodeChar(buf, 0x07FF, 2), 2);
    EXPECT_EQ(Utf8EncodeChar(buf, 0x41, 0), 0);
    EXPECT_EQ(Utf8EncodeChar(buf, 0xD800, 3), 3); // a surrogate is encoded by itself
    EXPECT_EQ(buf[0], 0xED);
}

TEST(Utf8conv, WideToUtf8StopsWhenFullAndZeroFills)
{
    const uint16_t text[] = {0x41, 0x0800, 0x42, 0};
    unsigned char out[5];
    std::memset(out, 0x55, sizeof out);
    // Room 3: "A" fits, the three-byte unit does not fit the two bytes left before the terminator.
    EXPECT_EQ(WideToUtf8(out, text, 3), 1);
    EXPECT_EQ(out[0], 'A');
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0x55); // nothing beyond the room
    EXPECT_EQ(WideToUtf8(out, nullptr, 5), 0);
    EXPECT_EQ(out[0], 0);
}

TEST(Utf8conv, NullArguments)
{
    EXPECT_STREQ(CodePageToUtf8("abc", nullptr, 1, 3), "");
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(CodePageToUtf8(nullptr, out, 1, 3), out);
    EXPECT_EQ(out[0], '\0');
}

TEST(Utf8conv, InverseRoundTripsEveryByteAndMarksTheRest)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(char(b));
    EXPECT_EQ(Utf8ToCyrillicString(CyrillicToUtf8String(all)), all);
    // A character the table lacks, and a malformed sequence, become '?'.
    EXPECT_EQ(Utf8ToCyrillicString("a\xE4\xB8\xAD" "b"), "a?b");       // CJK ideograph
    EXPECT_EQ(Utf8ToCyrillicString("\xFF" "x\xD0"), "?x?");
    // Program literals are CP1251; u8 literals are UTF-8 whatever the execution charset.
    const char8_t* utf8 = u8"Привет, Ёжик Ұ";
    std::string utf8Bytes(reinterpret_cast<const char*>(utf8));
    EXPECT_EQ(CyrillicToUtf8String("Привет, Ёжик \x80"), utf8Bytes);
    EXPECT_EQ(Utf8ToCyrillicString(utf8Bytes), "Привет, Ёжик \x80");
}

TEST(Utf8conv, OverlongSurrogateAndTooLargeFormsNeverBecomeCharacters)
{
    // Each of these would read as '/', '\0', '.' or a code point beyond Unicode if decoded
    // leniently; each byte of them becomes '?'.
    const struct {
        const char* bytes;
        size_t size;
    } cases[] = {
        {"\xC0\xAF", 2},             // '/' in two bytes
        {"\xE0\x80\xAF", 3},         // '/' in three bytes
        {"\xF0\x80\x80\xAF", 4},     // '/' in four bytes
        {"\xC0\x80", 2},             // the zero character in two bytes
        {"\xC0\xAE\xC0\xAE", 4},     // ".."
        {"\xC1\xBF", 2},             // U+007F in two bytes
        {"\xE0\x9F\xBF", 3},         // U+07FF in three bytes
        {"\xF0\x8F\xBF\xBF", 4},     // U+FFFF in four bytes
        {"\xED\xA0\x80", 3},         // a high surrogate
        {"\xED\xBF\xBF", 3},         // a low surrogate
        {"\xF4\x90\x80\x80", 4},     // U+110000
    };
    for (const auto& c : cases) {
        const std::string in(c.bytes, c.size);
        EXPECT_EQ(Utf8ToCyrillicString(in), std::string(c.size, '?')) << testing::PrintToString(in);
    }
    // The shortest forms next to the limits still decode.
    EXPECT_EQ(Utf8ToCyrillicString("\xD0\x90/\xE2\x84\x96"), "\xC0/\xB9"); // А / №
}
