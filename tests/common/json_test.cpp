#include "common/json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "support/processor_time.hpp"

using vistrel::DuplicateKeys;
using vistrel::Json;
using vistrel::parse_json;

TEST(JsonReader, KeepsMemberOrderAndWritesCompactly) {
    auto v = parse_json(R"( {"b": 1, "a": [true, null, "x\u00e9\n"], "c": {"z": -2, "y": 1.5}} )");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(vistrel::to_json(*v),
              "{\"b\":1,\"a\":[true,null,\"x\xC3\xA9\\n\"],\"c\":{\"z\":-2,\"y\":1.5}}");
}

struct BadCase {
    const char* text;
    const char* error;
};

TEST(JsonReader, RejectsWhatIsNotStrictJson) {
    const BadCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1} x", "trailing characters at line 1 column 9"},
        {"// c\n{}", "expected value at line 1 column 1"},
        {"{'a':1}", "key must be a string at line 1 column 2"},
        {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"[1\n,2", "EOF while parsing a list at line 2 column 2"},
    };
    for (const auto& c : cases) {
        auto v = parse_json(c.text);
        ASSERT_FALSE(v.has_value()) << c.text;
        EXPECT_EQ(v.error().to_string(), c.error) << c.text;
    }
}

TEST(JsonReader, BoundsNestingAt128) {
    std::string ok(128, '['), deep(129, '[');
    ok += std::string(128, ']');
    deep += std::string(129, ']');
    EXPECT_TRUE(parse_json(ok).has_value());
    auto v = parse_json(deep);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message, "recursion limit exceeded");
}

TEST(JsonReader, DuplicateKeysAreKeptOrRejected) {
    auto kept = parse_json(R"({"a":1,"a":2})");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->size(), 2u);
    EXPECT_EQ(*vistrel::json_find(*kept, "a"), 1);
    auto rejected = parse_json(R"({"a":1,"b":{"a":1},"a":2})", {.duplicates = DuplicateKeys::Reject});
    ASSERT_FALSE(rejected.has_value());
    EXPECT_EQ(rejected.error().message, "duplicate field `a`");
}

TEST(JsonReader, NumbersKeepTheirKind) {
    auto v = parse_json("[18446744073709551615, -9223372036854775808, 1e400, 2.5e-3, 36893488147419103232]");
    EXPECT_FALSE(v.has_value());  // 1e400 is out of range
    v = parse_json("[18446744073709551615, -9223372036854775808, 2.5e-3, 36893488147419103232]");
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE((*v)[0].is_number_unsigned());
    EXPECT_TRUE((*v)[1].is_number_integer());
    EXPECT_TRUE((*v)[2].is_number_float());
    EXPECT_TRUE((*v)[3].is_number_float());
}

TEST(JsonReader, LargeObjectsReadInLinearTime) {
    const auto object_of = [](int keys) {
        std::string text = "{";
        for (int i = 0; i < keys; ++i) {
            if (i) text += ',';
            text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
        }
        return text + "}";
    };
    // What reading costs against what the least a reader must do costs (put the members in an
    // object, check their keys in a hash set): the growth of the memory and of the cache's misses
    // with the size is in both, so the quotient of the two stays near 1 from one size to the next
    // for a linear reader and grows with the size for a quadratic one.
    const auto read_per_build = [&](int keys) {
        const std::string text = object_of(keys);
        const double read = vistrel::testing::least_cpu_seconds(
            [&] {
                auto v = parse_json(text, {.duplicates = DuplicateKeys::Reject});
                ASSERT_TRUE(v.has_value());
                EXPECT_EQ(v->size(), static_cast<std::size_t>(keys));
            },
            5);
        const double build = vistrel::testing::least_cpu_seconds(
            [&] {
                Json v = Json::object();
                auto& members = v.get_ref<Json::object_t&>();
                for (int i = 0; i < keys; ++i) members.emplace_back("k" + std::to_string(i), i);
                std::unordered_set<std::string_view> seen;
                for (const auto& m : members) seen.insert(m.first);
                EXPECT_EQ(seen.size(), static_cast<std::size_t>(keys));
            },
            5);
        return read / build;
    };
    // Sizes that stay in the processor's caches: beyond them, other work on the machine makes
    // misses for one size and not for the other. Eight times the keys give a quotient under 1 for
    // a linear reader (0.3 to 0.7 measured) and about 5 for a quadratic one (4.6 to 5.2 with a
    // duplicate check that searches the members).
    const double small = read_per_build(2000);
    const double large = read_per_build(16000);
    EXPECT_LT(large / small, 2.0) << "reading per building: " << small << " at 2,000 keys, " << large
                                  << " at 16,000";
}

TEST(JsonEquality, ObjectsCompareAsUnorderedMaps) {
    auto a = parse_json(R"({"a":1,"b":[1,{"x":1,"y":2}]})");
    auto b = parse_json(R"({"b":[1,{"y":2,"x":1}],"a":1})");
    auto c = parse_json(R"({"b":[{"y":2,"x":1},1],"a":1})");
    EXPECT_TRUE(vistrel::json_equal_unordered(*a, *b));
    EXPECT_FALSE(vistrel::json_equal_unordered(*a, *c));
}

TEST(JsonStringWriter, EscapesOnlyWhatJsonRequires) {
    struct Case {
        std::string text;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"", R"("")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f caf\xC3\xA9 \xF0\x9F\x8C\x8D", "\"\x7f caf\xC3\xA9 \xF0\x9F\x8C\x8D\""},
        {"\xFF", "\"\xFF\""},  // bytes pass as they are, valid UTF-8 or not
    };
    for (const auto& c : cases) {
        std::string out = "[";
        vistrel::append_json_string(out, c.text);
        EXPECT_EQ(out, "[" + c.written) << c.written;
    }
    // Every ASCII byte reads back as itself.
    std::string all;
    for (int b = 0; b < 0x80; ++b) all.push_back(static_cast<char>(b));
    std::string written;
    vistrel::append_json_string(written, all);
    auto back = parse_json(written);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->get<std::string>(), all);
}
