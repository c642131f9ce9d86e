/*
 * Pins down how JSON is written and read: dumps are compact with sorted keys, refused text parses
 * to nothing, and a typed read gives nothing when the key is missing or the value does not fit.
 * Several tests parse a text and dump it again, so one literal checks both directions.
 */
#include <gtest/gtest.h>

#include "support/json.h"

namespace zelto {
namespace {

TEST(Json, DumpIsCompactSortedWithPlainSlashes) {
    Json j = {{"type", "x"}, {"t", 1}, {"path", "/a/b"}, {"nested", {{"b", true}, {"a", nullptr}}}};
    EXPECT_EQ(dumpJson(j), R"({"nested":{"a":null,"b":true},"path":"/a/b","t":1,"type":"x"})");
}

TEST(Json, DumpReplacesInvalidUtf8) {
    // The literal is split because a hex escape would otherwise take the b as a further digit.
    Json j = std::string("a\xff" "b");
    EXPECT_EQ(dumpJson(j), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(Json, ParseRefusesMalformedAndDeepInput) {
    EXPECT_FALSE(parseJson("{"));
    EXPECT_FALSE(parseJson(""));
    EXPECT_FALSE(parseJson("{} x"));
    EXPECT_TRUE(parseJson("  {\"a\":1}  "));
    EXPECT_FALSE(parseJson(std::string(100000, '[')));
    EXPECT_TRUE(parseJson(std::string(100, '[') + std::string(100, ']')));
    EXPECT_TRUE(parseJson("\"[[[[\"")); // brackets inside strings do not count
    // The deepest nesting accepted is 256. Both this text and the next one, with 257, are
    // balanced, so depth alone decides.
    EXPECT_TRUE(parseJson(std::string(256, '[') + std::string(256, ']')));
    EXPECT_FALSE(parseJson(std::string(257, '[') + std::string(257, ']')));
    EXPECT_FALSE(parseJson(std::string(129, '[') + std::string(128, '{') + "}"));
}

TEST(Json, ParseBuildsEveryKindOfValue) {
    // The last number is 2^64 - 1, which must survive unchanged; a double could not hold it
    // exactly.
    auto j = parseJson(R"([{"a":[1,-2,3.5,true,null,"s",{}],"b":{"c":[[]]},"a":"again"},"x",18446744073709551615,[]])");
    ASSERT_TRUE(j);
    EXPECT_EQ(dumpJson(*j), R"([{"a":"again","b":{"c":[[]]}},"x",18446744073709551615,[]])") << "the last of a repeated key wins";
    EXPECT_EQ(dumpJson(*parseJson(R"({"a":[1,-2,3.5,true,null,"s",{}]})")), R"({"a":[1,-2,3.5,true,null,"s",{}]})");
    EXPECT_EQ(parseJson(" 7 "), Json(7));
    EXPECT_FALSE(parseJson(R"({"a":1,})"));
    EXPECT_FALSE(parseJson("[\"\xff\"]")); // invalid UTF-8 in a string
}

TEST(Json, NulByteMakesTheWholeTextInvalid) {
    using namespace std::string_literals;
    // The parser would stop at a NUL and take what came before as the value.
    EXPECT_FALSE(parseJson("{\"type\":\"shutdown\"}\0garbage"s));
    // The s suffix keeps the whole length of the literal; without it the string would end at the
    // NUL and the garbage would go unnoticed.
    EXPECT_FALSE(parseJson("{\"type\":\"shutdown\"}\0"s));
    EXPECT_FALSE(parseJson("{\"a\":\"x\0y\"}"s));
    EXPECT_FALSE(parseJson("\0"s));
    EXPECT_EQ(parseJson("{\"a\":\"x\\u0000y\"}"s)->at("a"), "x\0y"s); // an escaped NUL is fine
}

TEST(Json, TypedReads) {
    auto j = *parseJson(R"({"s":"x","b":true,"n":2.5,"i":3,"big":1e19,"neg":-4,"f":3.0,"u":18446744073709551615})");
    EXPECT_EQ(jsonString(j, "s"), "x");
    EXPECT_FALSE(jsonString(j, "b"));
    EXPECT_EQ(jsonBool(j, "b"), true);
    EXPECT_FALSE(jsonBool(j, "i"));
    EXPECT_EQ(jsonNumber(j, "i"), 3.0);
    EXPECT_EQ(jsonInteger(j, "i"), 3);
    EXPECT_EQ(jsonInteger(j, "neg"), -4);
    // 3.0 is a whole number and is accepted, while 2.5 is refused rather than rounded.
    EXPECT_EQ(jsonInteger(j, "f"), 3);
    EXPECT_FALSE(jsonInteger(j, "n"));
    // 1e19 and 2^64 - 1 both lie above the largest signed 64-bit value, about 9.22e18.
    EXPECT_FALSE(jsonInteger(j, "big"));
    EXPECT_FALSE(jsonInteger(j, "u"));
    EXPECT_FALSE(jsonInteger(j, "missing"));
    // Reading a key from something other than an object gives nothing.
    EXPECT_FALSE(jsonString(Json::array(), "s"));
}

} // namespace
} // namespace zelto
