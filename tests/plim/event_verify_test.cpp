/*
 * Checks verify_event and verify_events against events signed elsewhere and against altered copies
 * of them. verify_event must recompute the id from the event's fields, compare it with the stored
 * id as exact lowercase text, and check the BIP-340 signature against the pubkey; any missing
 * field, wrong JSON type or out-of-range created_at makes it false. verify_events answers a list
 * with one result per item, in order. It refuses the whole batch, with a message, when the input
 * is not a list, holds more than 500 events, or their counted size exceeds 4 MiB.
 */
#include "plim/event_verify.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plim/event_signing.hpp"
#include "plim/keys.hpp"
#include "test_keys.hpp"

namespace vistrel::plim {
namespace {

// Signed by nostr-tools' finalizeEvent with the first test key: every escape a standard JSON
// writer makes, and the characters it leaves as they are (DEL, U+2028, astral, "</").
constexpr std::string_view escapes_event =
    R"({"kind": 9, "created_at": 1700000000, "tags": [["h", "0b6f3c1e"], ["t", "q\"\n\\\u0000\u2028"], ["emoji", "\ud83d\ude00", "\u007f"]], "content": "line\nfeed \"quoted\" back\\slash \u0001 tab\t bell\b ff\f cr\r us\u001f / del\u007f caf\u00e9 \ud83c\udf0d \u4e16 \u2028\u2029 </script>", "pubkey": "dff1d77f2a671c5f36183726db2341be58feae1da2deced843240f7b502ba659", "id": "73777d1457a9b66a73fe73bdab7095aba71d706f4a596fd0d76d9e194f38df43", "sig": "64fa10f4ea22513aaee3eb97bc5219f37ba2ef3cdd1ca7b7f6a77430e5e8a8d38a31b501d2874d04a217cea8fc4dc112a4ef539051cfb2cf2cad890d27272c00"})";
// Another event of the same key, also signed by nostr-tools.
constexpr std::string_view other_event =
    R"({"kind":1,"created_at":1700000001,"tags":[],"content":"another","pubkey":"dff1d77f2a671c5f36183726db2341be58feae1da2deced843240f7b502ba659","id":"1ba248d04879b27d94a304d7fde9865a52febeab12a65d226fd1dc0581863515","sig":"c8f28502d561493e4e73006ab49e277fe1d91714e0ae1603d3acdf7264480e97df356013151c6e776e0370b0bf94f4337dd4c31048083845d05d1cd8464dac0d"})";

Json parsed(std::string_view text) { return Json::parse(text); }

// Changes only the last hex digit, to '1' if it was '0' and to '0' otherwise, so the value stays
// hexadecimal and keeps its length but no longer matches.
std::string flip_last(std::string hex) {
    hex.back() = hex.back() == '0' ? '1' : '0';
    return hex;
}

// Upper-cases only the letters a to f and leaves every other character, so a hex string keeps its
// value and changes only its case.
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

TEST(VerifyEvent, EventsSignedByAPeerVerify) {
    EXPECT_TRUE(verify_event(parsed(escapes_event)));
    EXPECT_TRUE(verify_event(parsed(other_event)));
    // The signature's hexadecimal digits may come in either case, as the page and peers read them.
    Json upper_sig = parsed(escapes_event);
    upper_sig["sig"] = upper(upper_sig["sig"].get<std::string>());
    EXPECT_TRUE(verify_event(upper_sig));
}

TEST(VerifyEvent, ChangedOrMalformedEventsFail) {
    const Json good = parsed(escapes_event);
    const Json other = parsed(other_event);
    using Change = std::function<void(Json&)>;
    // Each case changes one thing in the good event. Together they require ids and pubkeys in
    // lowercase, whereas an upper-case signature still verifies, and they require created_at to be
    // a non-negative integer no greater than 2^53 - 1, which is 9007199254740991. The lambdas that
    // capture by reference read other, which outlives the loop.
    const std::vector<std::pair<std::string, Change>> cases = {
        {"content changed", [](Json& e) { e["content"] = e["content"].get<std::string>() + "!"; }},
        {"a tag changed", [](Json& e) { e["tags"][0][1] = "0b6f3c1f"; }},
        {"kind changed", [](Json& e) { e["kind"] = 1; }},
        {"created_at changed", [](Json& e) { e["created_at"] = 1700000001; }},
        {"id of another event", [&](Json& e) { e["id"] = other["id"]; }},
        {"id one digit off", [](Json& e) { e["id"] = flip_last(e["id"].get<std::string>()); }},
        {"id upper-case", [](Json& e) { e["id"] = upper(e["id"].get<std::string>()); }},
        {"signature over another id", [&](Json& e) { e["sig"] = other["sig"]; }},
        {"signature one digit off", [](Json& e) { e["sig"] = flip_last(e["sig"].get<std::string>()); }},
        {"pubkey of another key", [](Json& e) { e["pubkey"] = std::string(testing::other_pub); }},
        {"pubkey upper-case", [](Json& e) { e["pubkey"] = upper(e["pubkey"].get<std::string>()); }},
        {"pubkey not on the curve", [](Json& e) { e["pubkey"] = std::string(64, 'f'); }},
        {"sig not hexadecimal", [](Json& e) { e["sig"] = "g" + e["sig"].get<std::string>().substr(1); }},
        {"sig short", [](Json& e) { e["sig"] = e["sig"].get<std::string>().substr(2); }},
        {"sig long", [](Json& e) { e["sig"] = e["sig"].get<std::string>() + "00"; }},
        {"id short", [](Json& e) { e["id"] = e["id"].get<std::string>().substr(1); }},
        {"id with a space", [](Json& e) { e["id"] = " " + e["id"].get<std::string>().substr(1); }},
        {"pubkey short", [](Json& e) { e["pubkey"] = e["pubkey"].get<std::string>().substr(2); }},
        {"id missing", [](Json& e) { e.erase("id"); }},
        {"sig missing", [](Json& e) { e.erase("sig"); }},
        {"content missing", [](Json& e) { e.erase("content"); }},
        {"tags missing", [](Json& e) { e.erase("tags"); }},
        {"id a number", [](Json& e) { e["id"] = 7; }},
        {"content a number", [](Json& e) { e["content"] = 7; }},
        {"created_at a fraction", [](Json& e) { e["created_at"] = 1700000000.5; }},
        {"created_at negative", [](Json& e) { e["created_at"] = -1; }},
        {"created_at beyond 2^53 - 1", [](Json& e) { e["created_at"] = 9007199254740992ull; }},
        {"created_at a text", [](Json& e) { e["created_at"] = "1700000000"; }},
        {"kind a text", [](Json& e) { e["kind"] = "9"; }},
        {"tags not a list", [](Json& e) { e["tags"] = "h"; }},
        {"a tag not a list", [](Json& e) { e["tags"][0] = "h"; }},
        {"a tag item a number", [](Json& e) { e["tags"][0][1] = 1; }},
        {"not an object", [](Json& e) { e = Json::array({e}); }},
        {"null", [](Json& e) { e = nullptr; }},
    };
    // Each case works on a fresh copy, because good is const and every change must start from the
    // untouched event.
    for (const auto& [name, change] : cases) {
        Json event = good;
        change(event);
        EXPECT_FALSE(verify_event(event)) << name;
    }
}

TEST(VerifyEvent, TimesBeyondWhatThePageCanHoldFail) {
    // The page reads numbers as doubles: 2^53 - 1 is the last time it holds exactly, so an event
    // signed with a later one never has the id the page would compute.
    auto session = derive_chat_keys(testing::secret);
    ASSERT_TRUE(session.has_value());
    // 9007199254740991 is 2^53 - 1, the last time accepted. Signing does not refuse the next
    // value, so both events are produced and only verification tells them apart.
    auto last = sign_event(**session, UnsignedEvent{1, "t", {}, 9007199254740991ull});
    auto beyond = sign_event(**session, UnsignedEvent{1, "t", {}, 9007199254740992ull});
    ASSERT_TRUE(last && beyond);
    EXPECT_TRUE(verify_event(*last));
    EXPECT_FALSE(verify_event(*beyond));
}

TEST(VerifyEvents, AnswersEachEventInOrder) {
    const Json good = parsed(escapes_event);
    Json forged = good;
    forged["content"] = "forged";
    // The string in the batch yields false for its own slot instead of failing the whole call, so
    // the results stay aligned with the input positions.
    const Json batch = Json::array({good, forged, "not an event", parsed(other_event)});
    auto results = verify_events(batch);
    ASSERT_TRUE(results.has_value()) << results.error();
    EXPECT_EQ(*results, (std::vector<bool>{true, false, false, true}));
    // An empty list is valid and gives an empty result.
    EXPECT_EQ(*verify_events(Json::array()), std::vector<bool>{});
}

TEST(VerifyEvents, BatchesBeyondTheirBoundsAreRefused) {
    const Json one = parsed(other_event);
    // Anything other than a JSON array is refused with this exact message.
    EXPECT_EQ(verify_events(Json::object()).error(), "events must be a list");

    Json most = Json::array();
    // 500 events is the largest batch accepted, and the 501st turns the call into a refusal.
    for (int i = 0; i < 500; ++i) most.push_back(one);
    ASSERT_TRUE(verify_events(most).has_value());
    most.push_back(one);
    EXPECT_EQ(verify_events(most).error(), "too many events to check at once (at most 500)");

    // Four events of a little over 1 MiB each: more than 4 MiB in all.
    Json big = one;
    // Each big event counts 1048576 bytes of content plus 512, which is 1049088. Three of them
    // make 3147264, under 4194304, and a fourth brings the total to 4196352, over it.
    big["content"] = std::string(1024 * 1024, 'x');
    Json heavy = Json::array({big, big, big});
    ASSERT_TRUE(verify_events(heavy).has_value());
    heavy.push_back(big);
    EXPECT_EQ(verify_events(heavy).error(), "events too large to check at once (at most 4 MiB)");
    // Text in tags counts as well.
    Json tagged = one;
    // One tag of "t" and 2097152 bytes counts 512 + 4 + (4+1) + (4+2097152), plus the 7 bytes of
    // content, which is 2097684. One such event fits, and three make 6293052, which exceeds 4 MiB.
    tagged["tags"] = Json::array({Json::array({"t", std::string(2 * 1024 * 1024, 'y')})});
    ASSERT_TRUE(verify_events(Json::array({tagged})).has_value()) << "2 MiB of tags is within the bound";
    EXPECT_EQ(verify_events(Json::array({tagged, tagged, tagged})).error(),
              "events too large to check at once (at most 4 MiB)");
}

// An event counts 512 bytes beside its content, 4 for each tag and 4 for each tag item beside
// its text: an event exactly at 4 MiB is checked, a byte more is refused.
TEST(VerifyEvents, TheSizeBoundCountsEachTagAndItem) {
    // For example, [["ab","c"],[]] counts 512 + 4 + (4+2) + (4+1) + 4 = 531.
    struct Case {
        Json tags;
        std::size_t counted;  // besides the content
    };
    const Case cases[] = {
        {Json::array(), 512},
        {Json::array({Json::array()}), 516},
        {Json::array({Json::array({"ab"})}), 522},
        {Json::array({Json::array({"ab", "c"}), Json::array()}), 531},
    };
    for (const auto& c : cases) {
        Json event = parsed(other_event);
        event["tags"] = c.tags;
        // The content fills the rest exactly, so the total is 4194304 bytes and must pass; adding
        // one more byte below must fail.
        event["content"] = std::string(4 * 1024 * 1024 - c.counted, 'x');
        EXPECT_TRUE(verify_events(Json::array({event})).has_value()) << c.tags.dump();
        event["content"] = event["content"].get<std::string>() + "x";
        auto over = verify_events(Json::array({event}));
        ASSERT_FALSE(over.has_value()) << c.tags.dump();
        EXPECT_EQ(over.error(), "events too large to check at once (at most 4 MiB)");
    }
}

}  // namespace
}  // namespace vistrel::plim
