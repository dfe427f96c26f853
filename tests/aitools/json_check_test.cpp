/*
 * Checks the fast JSON classifier check_json against a fixed table and against the full reader
 * parse_json. check_json answers Valid, Invalid or Unsure, and the table pins the exact answer for
 * each case. expect_agrees requires every sure answer to match whether parse_json accepts the
 * text. The second test applies the same agreement check to thousands of randomly damaged copies
 * of a sample settings file.
 */
#include "aitools/json_check.hpp"

#include <gtest/gtest.h>

#include <random>

#include "common/json.hpp"

namespace vistrel::aitools {
namespace {

// The check must agree with the reader wherever it is sure.
void expect_agrees(std::string_view text) {
    JsonCheck check = check_json(text);
    // Unsure hands the decision to the reader, so only sure verdicts are compared with parse_json.
    if (check == JsonCheck::Unsure) return;
    EXPECT_EQ(check == JsonCheck::Valid, parse_json(text).has_value()) << "text: " << text;
}

TEST(JsonCheck, Table) {
    // The last two cases pin the nesting limit: 128 nested arrays pass and 129 fail. A
    // surrogate-pair escape and an exponent past double range are left Unsure. Form feed and
    // comments are not accepted as white space.
    const std::vector<std::pair<std::string, JsonCheck>> cases = {
        {"{}", JsonCheck::Valid},
        {" \r\n\t{\"a\": [1, -0.5e+7, true, false, null, \"x\\n\\u00e9\\/\"], \"b\": {}}  ",
         JsonCheck::Valid},
        {"[]", JsonCheck::Valid},
        {"\"\xc3\xa9\"", JsonCheck::Valid},
        {"", JsonCheck::Invalid},
        {"{", JsonCheck::Invalid},
        {"{\"a\": 1,}", JsonCheck::Invalid},
        {"[1,]", JsonCheck::Invalid},
        {"{\"a\" 1}", JsonCheck::Invalid},
        {"{a: 1}", JsonCheck::Invalid},
        {"01", JsonCheck::Invalid},
        {"1.", JsonCheck::Invalid},
        {"-", JsonCheck::Invalid},
        {"1e", JsonCheck::Invalid},
        {"nul", JsonCheck::Invalid},
        {"\"a\tb\"", JsonCheck::Invalid},
        {"\"\\x\"", JsonCheck::Invalid},
        {"\"\\ug000\"", JsonCheck::Invalid},  // each of the four digits is looked at
        {"\"\\u0g00\"", JsonCheck::Invalid},
        {"\"\\u000g\"", JsonCheck::Invalid},
        {"\"\\u00e\"", JsonCheck::Invalid},
        {"\"\xff\"", JsonCheck::Invalid},
        {"{} x", JsonCheck::Invalid},
        {"\f{}", JsonCheck::Invalid},
        {"// c\n{}", JsonCheck::Invalid},
        {"\"\\ud83d\\ude00\"", JsonCheck::Unsure},
        {"1e400", JsonCheck::Unsure},
        {std::string(128, '[') + std::string(128, ']'), JsonCheck::Valid},
        {std::string(129, '[') + std::string(129, ']'), JsonCheck::Invalid},
    };
    // Each case must give its exact verdict and must also agree with the reader.
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(check_json(text), want) << text;
        expect_agrees(text);
    }
}

TEST(JsonCheck, AgreesWithTheReaderOnDamagedFiles) {
    const std::string sample =
        "{\n  \"numStartups\": 4,\n  \"tips\": {\"a\": [1, 2.5, -3e2, true, null]},\n  \"mcpServers\": {\n    \"x\": {\"command\": \"np\\\"x\", \"args\": [\"-y\"], \"env\": {}}\n  }\n}\n";
    // Punctuation, digits and the letters of true, false and null make most edits land on text
    // close to valid JSON, where the classifier has to be sure.
    const std::string alphabet = "{}[],:\"\\ -+.0123456789eEtrufalsn\n\t";
    // The fixed seed makes all 3000 damaged texts the same on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; ++i) {
        std::string text = sample;
        // Between one and three edits per copy. The sample is long enough that three erasures
        // never empty it, so rng() % text.size() never divides by zero.
        int edits = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < edits; ++k) {
            std::size_t at = rng() % text.size();
            switch (rng() % 3) {
                case 0:
                    text.erase(at, 1);
                    break;
                case 1:
                    text.insert(at, 1, alphabet[rng() % alphabet.size()]);
                    break;
                default:
                    text[at] = alphabet[rng() % alphabet.size()];
            }
        }
        expect_agrees(text);
    }
}

}  // namespace
}  // namespace vistrel::aitools
