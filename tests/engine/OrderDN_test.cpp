/*
 * Checks OrderDN, which rewrites a distinguished name as "C=..;O=..;CN=..", together with ParseDN,
 * FreeDN and DNNeedsReverse, which it rests on. The table holds input and expected output, and
 * each case is run through both the char-buffer and the std::string overloads. Further tests cover
 * null arguments, the limit of kDNMaxNameLength characters (511), cutting the output at
 * kDNOutSize, the limit of 32 tokens, ParseDN's return codes and the cleared record on failure,
 * and the order of the codes and values it stores.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Tvectortree.h"

namespace {

// name is the input text and out is the exact string OrderDN must produce for it.
struct OrderCase {
    const char* name;
    const char* out;
};

// Each backslash below is one character of the stored name.
const OrderCase kOrderCases[] = {
    {"/C=AA/O=Office/CN=Clerk", "C=AA;O=Office;CN=Clerk"},
    {"CN=Clerk, O=Office, C=AA", "C=AA;O=Office;CN=Clerk"},
    {"CN = Clerk ; O = Office ; C = AA", "C=AA;O=Office;CN=Clerk"},
    {"cn=Clerk,o=Office,c=AA", "C=AA;O=Office;CN=Clerk"},
    {"CN=Clerk;OU=Unit;O=Office;L=Town;C=AA", "C=AA;O=Office;CN=Clerk"},
    {"T=Head, CN=Clerk, O=Office, C=AA", "C=AA;O=Office;CN=Clerk"},
    {"CN=Clerk, O=Office=Main, C=AA", "C=AA;O=Office=Main;CN=Clerk"},
    {"CN=Clerk, O=Office, O=Branch, C=AA", "C=AA;O=Branch;CN=Clerk"},
    {"C=AA, O=Office", "C=AA;O=Office"},
    {"O=Office, C=AA", "C=AA;O=Office"},
    {"O=Office, CN=Clerk", ";O=Office"},
    {"CN=Clerk", ";;CN=Clerk"},
    {"DC=org, DC=office, CN=Clerk", ";;CN=Clerk"},
    {"O=A\\, B, C=AA", "C=AA;O=A\\, B"},
    {"/O=A\\/B/C=AA", "C=AA;O=A\\;B"},
    {"OU=Unit, L=Town", ";"},
    {"SN=Clerk, T=Head", ";;"},
    {"C=AA;O=Office;CN=Clerk;", "C=AA;O=Office;CN=Clerk"},
    {"CN=Clerk, Office", ""},
    {"C=", ""},
    {"/C=AA/O=Office//CN=Clerk", ""},
    // Further cases around the same rules.
    {"", ""},
    {"CN=Clerk, O=Office, C=AA \t\r\n,;", "C=AA;O=Office;CN=Clerk"},
    {"O=Office\\ , C=AA", "C=AA;O=Office\\ "}, // an escaped trailing blank stays
    {"CN=Клерк, O=Контора, C=KZ", "C=KZ;O=Контора;CN=Клерк"},
};

TEST(OrderDNTest, ExamplesTable)
{
    for (const OrderCase& c : kOrderCases) {
        char out[kDNOutSize];
        // Filling the buffer with 'x' first means a missing terminator or unwritten output shows
        // up as stray characters.
        std::memset(out, 'x', sizeof(out));
        OrderDN(c.name, out);
        EXPECT_STREQ(c.out, out) << "name: " << c.name;
        EXPECT_EQ(c.out, OrderDN(std::string(c.name))) << "name: " << c.name;
    }
}

TEST(OrderDNTest, NullArgumentsAndLongNames)
{
    char out[kDNOutSize] = "stale";
    OrderDN(nullptr, out);
    EXPECT_STREQ("", out);
    OrderDN("C=AA, O=Office", nullptr); // nothing to write into: no crash

    const std::string longest = "CN=" + std::string(kDNMaxNameLength - 3, 'a'); // 511 characters
    OrderDN(longest.c_str(), out);
    // 511 characters is still accepted. The CN value is cut to 124 characters, 127 minus the
    // length of "CN=", so the output is ";;CN=" followed by 124 'a'.
    EXPECT_EQ(";;CN=" + std::string(127 - 3, 'a'), std::string(out)) << "the part text is cut at its buffer";

    const std::string tooLong = "CN=" + std::string(kDNMaxNameLength + 1 - 3, 'a'); // 512 characters
    // Resets the buffer so the check proves that the too-long name clears the output, not that it
    // left the buffer as it was.
    std::strcpy(out, "stale");
    OrderDN(tooLong.c_str(), out);
    EXPECT_STREQ("", out);
}

TEST(OrderDNTest, OutputIsCutAtItsBuffer)
{
    // The name is 2+150+4+150+5+150 = 461 characters, under the 511 limit. The C and O values are
    // cut to 125 characters, CN to 124, and the joined text is then cut to kDNOutSize-1 characters
    // plus a terminator.
    const std::string value(150, 'v'); // the name stays within 511 characters
    const std::string name = "C=" + value + ", O=" + value + ", CN=" + value;
    char guard[kDNOutSize + 16];
    std::memset(guard, '#', sizeof(guard));
    OrderDN(name.c_str(), guard);
    const std::string part = std::string(125, 'v');
    const std::string whole = "C=" + part + ";O=" + part + ";CN=" + std::string(124, 'v');
    EXPECT_EQ(whole.substr(0, kDNOutSize - 1), std::string(guard));
    // The guard bytes after the buffer must stay '#', so nothing is written past kDNOutSize.
    for (size_t i = kDNOutSize; i < sizeof(guard); ++i)
        EXPECT_EQ('#', guard[i]) << "written past the buffer at " << i;
}

TEST(OrderDNTest, OnlyThirtyTwoTokensAreRead)
{
    std::string name = "O=Office";
    // O=Office plus 31 OU parts make exactly 32 tokens. The token added after them is dropped
    // unread, which is why C=AA is missing from the output.
    for (int i = 0; i < 31; ++i)
        name += ", OU=Unit" + std::to_string(i);
    EXPECT_EQ(";O=Office;", OrderDN(name + ", C=AA")) << "a 33rd part, even a country, is ignored";
    EXPECT_EQ(";O=Office;", OrderDN(name + ", Garbage")) << "nor is a 33rd token checked";

    TDNParts parts{};
    ASSERT_EQ(kDNOk, ParseDN((name + ", C=AA").c_str(), &parts));
    EXPECT_EQ(32, parts.Count);
    FreeDN(&parts);
}

TEST(ParseDNTest, ReturnCodesLeaveTheRecordEmpty)
{
    struct Case {
        const char* name;
        int32_t code;
    };
    const std::string tooLong(512, 'a');
    const Case cases[] = {
        {"T=Head, C=AA, O=Office, C", kDNNoEquals}, // parts and a "t" were taken first
        {"C=AA, =Office", kDNEmptyKeyOrValue},
        {"C=AA, O=  \t", kDNEmptyKeyOrValue},
        {"T=Head, C=AA, O= ", kDNEmptyKeyOrValue},
        {"  =x, abc", kDNNoEquals},                  // every token is split before any is checked
        {tooLong.c_str(), kDNTooLong},
    };
    for (const Case& c : cases) {
        TDNParts parts;
        // Filling the record with 0x5a before each call shows that ParseDN itself resets the
        // codes, the count and every pointer.
        std::memset(&parts, 0x5a, sizeof(parts)); // the parse must clear it
        EXPECT_EQ(c.code, ParseDN(c.name, &parts)) << c.name;
        EXPECT_STREQ("", parts.Codes) << c.name;
        EXPECT_EQ(0, parts.Count) << c.name;
        EXPECT_EQ(nullptr, parts.TValue) << c.name;
        for (char* value : parts.Values)
            EXPECT_EQ(nullptr, value) << c.name;
    }
    // A null record gives kDNNoRecord, while a null or empty name gives kDNOk with no parts.
    EXPECT_EQ(kDNNoRecord, ParseDN("C=AA", nullptr));

    TDNParts parts;
    std::memset(&parts, 0x5a, sizeof(parts));
    EXPECT_EQ(kDNOk, ParseDN(nullptr, &parts));
    EXPECT_EQ(0, parts.Count);
    EXPECT_EQ(nullptr, parts.Values[0]);
    EXPECT_EQ(kDNOk, ParseDN("", &parts));
    EXPECT_EQ(0, parts.Count);
}

TEST(ParseDNTest, PartsOrderAndValues)
{
    TDNParts parts{};
    // Keys are case-insensitive, and blanks around keys and values are trimmed unless escaped. T
    // is kept apart in TValue, and its last value wins; X is not stored. Codes and values are
    // stored in reversed order.
    ASSERT_EQ(kDNOk, ParseDN("  uid = u1 ,T=First, cn=Clerk\\ , ST=State, T = Last, X=ignored, DC=org, C=AA",
                             &parts));
    EXPECT_STREQ("cdsni", parts.Codes) << "reversed: no 'o' present";
    ASSERT_EQ(5, parts.Count);
    EXPECT_STREQ("AA", parts.Values[0]);
    EXPECT_STREQ("org", parts.Values[1]);
    EXPECT_STREQ("State", parts.Values[2]);
    EXPECT_STREQ("Clerk\\ ", parts.Values[3]);
    EXPECT_STREQ("u1", parts.Values[4]);
    EXPECT_EQ(nullptr, parts.Values[5]);
    EXPECT_STREQ("Last", parts.TValue);
    FreeDN(&parts);
    // FreeDN resets Count, TValue and the value pointers, and takes a null record without failing.
    EXPECT_EQ(0, parts.Count);
    EXPECT_EQ(nullptr, parts.TValue);
    EXPECT_EQ(nullptr, parts.Values[0]);
    FreeDN(nullptr);

    ASSERT_EQ(kDNOk, ParseDN("C=AA, L=Town, O=Office", &parts));
    EXPECT_STREQ("clo", parts.Codes) << "country before organisation keeps its order";
    FreeDN(&parts);
    ASSERT_EQ(kDNOk, ParseDN("O=Office, C=AA", &parts));
    EXPECT_STREQ("co", parts.Codes) << "two parts are reversed as well";
    EXPECT_STREQ("AA", parts.Values[0]);
    FreeDN(&parts);
    ASSERT_EQ(kDNOk, ParseDN("CN=Clerk", &parts));
    EXPECT_STREQ("n", parts.Codes) << "a single part is never reversed";
    FreeDN(&parts);
}

TEST(ParseDNTest, NeedsReverse)
{
    // These cases fix which code strings need reversing; an empty string does.
    EXPECT_FALSE(DNNeedsReverse("co"));
    EXPECT_FALSE(DNNeedsReverse("ucnoc"));
    EXPECT_TRUE(DNNeedsReverse("oc"));
    EXPECT_TRUE(DNNeedsReverse("nooc"));
    EXPECT_TRUE(DNNeedsReverse("cn"));
    EXPECT_TRUE(DNNeedsReverse("on"));
    EXPECT_TRUE(DNNeedsReverse(""));
}

} // namespace
