// A real ACP agent written on the official SDK, started through the fake package runner: the
// test plays the page, answering the permission request with acp::send and reading events.
#include <gtest/gtest.h>

#include "agent_fixture.hpp"

namespace acp = vistrel::acp;
using namespace acp_test;

namespace {

// Adds lookups over the messages the agent sent, polling until one matches or the wait limit
// passes.
class SdkAgent : public AgentWorld {
  protected:
    // The first message that answers request `id`, or null after the wait.
    Json response_to(const std::string& handle, int id) {
        Json found;
        eventually([&] {
            // A reply carries the id but no method; requests sent by the agent also carry ids, so
            // the method check keeps them out.
            for (const auto& m : messages(handle))
                if (m.is_object() && m.contains("id") && m["id"] == id && !m.contains("method")) {
                    found = m;
                    return true;
                }
            return false;
        });
        // Stays null when the wait runs out, so callers check for a result or an object before
        // using it.
        return found;
    }
    Json request_named(const std::string& handle, const std::string& method) {
        Json found;
        eventually([&] {
            // Requiring an id leaves out notifications of the same method, since only a request
            // can be answered.
            for (const auto& m : messages(handle))
                if (m.is_object() && m.value("method", "") == method && m.contains("id")) {
                    found = m;
                    return true;
                }
            return false;
        });
        return found;
    }
};

}  // namespace

TEST_F(SdkAgent, PromptTurnWithFileRequestsAndAPermission) {
    const std::string node = node_program();
    const fs::path script = fs::path(VISTREL_NODE_TESTS_DIR) / "acp_agent.mjs";
    // Skipped rather than failed when node or the SDK package is not installed in the node test
    // folder.
    if (node.empty() ||
        !fs::exists(fs::path(VISTREL_NODE_TESTS_DIR) / "node_modules/@agentclientprotocol/sdk"))
        GTEST_SKIP() << "node or the ACP SDK (tests/node: npm ci) is missing";
    write_file(work / "notes.txt", "first\nsecond\nthird\n");
    // exec makes the fake runner's shell replace itself with node, so the agent is the process
    // started under npx.
    const std::string h = start_scripted("exec '" + node + "' '" + script.string() + "'");

    ASSERT_TRUE(
        acp::send(h,
                  {{"jsonrpc", "2.0"},
                   {"id", 1},
                   {"method", "initialize"},
                   {"params",
                    {{"protocolVersion", 1},
                     {"clientCapabilities", {{"fs", {{"readTextFile", true}, {"writeTextFile", true}}}}}}}})
            .has_value());
    // The failure message adds how many exit events came, to show whether the agent had already
    // ended.
    const Json init = response_to(h, 1);
    ASSERT_TRUE(init.contains("result")) << init.dump() << " stderr so far; exits: " << exits(h).size();
    EXPECT_EQ(init["result"]["protocolVersion"], 1);
    // npx.args holds one argument per line as the fake runner recorded them: -y and the package
    // the engine asks for.
    EXPECT_EQ(read_file(root / "npx.args"), "-y\n@agentclientprotocol/claude-agent-acp@0.89.1\n");

    // The canonical path is the form the stderr check at the end expects in the agent's ready
    // line.
    const std::string folder = fs::canonical(work).string();
    ASSERT_TRUE(acp::send(h, {{"jsonrpc", "2.0"},
                              {"id", 2},
                              {"method", "session/new"},
                              {"params", {{"cwd", folder}, {"mcpServers", Json::array()}}}})
                    .has_value());
    const Json created = response_to(h, 2);
    ASSERT_TRUE(created.contains("result")) << created.dump();
    const Json session_id = created["result"]["sessionId"];

    ASSERT_TRUE(acp::send(h, {{"jsonrpc", "2.0"},
                              {"id", 3},
                              {"method", "session/prompt"},
                              {"params",
                               {{"sessionId", session_id},
                                {"prompt", Json::array({{{"type", "text"}, {"text", "answer"}}})}}}})
                    .has_value());
    // The prompt turn pauses on a permission request; the reply below must reuse that request's
    // id.
    const Json permission = request_named(h, "session/request_permission");
    ASSERT_TRUE(permission.is_object()) << "no permission request";
    EXPECT_EQ(permission["params"]["toolCall"]["toolCallId"], "write-1");
    ASSERT_TRUE(acp::send(h, {{"jsonrpc", "2.0"},
                              {"id", permission["id"]},
                              {"result", {{"outcome", {{"outcome", "selected"}, {"optionId", "allow"}}}}}})
                    .has_value());

    const Json done = response_to(h, 3);
    ASSERT_TRUE(done.contains("result")) << done.dump();
    EXPECT_EQ(done["result"]["stopReason"], "end_turn");
    // The write happened only after permission was given, and its content took the second line of
    // notes.txt.
    EXPECT_EQ(read_file(work / "out/answer.txt"), "answer: second\n");

    // The page saw each served request as a report, in order, and the agent's own update.
    std::vector<std::pair<std::string, bool>> reports;
    std::string chunk;
    // Reports are _vistrel/fs notifications, one per served file request, carrying the request and
    // whether it succeeded; the last agent_message_chunk seen is the one kept.
    for (const auto& m : messages(h)) {
        if (m.value("method", "") == "_vistrel/fs")
            reports.emplace_back(m["params"]["request"]["method"], m["params"]["ok"]);
        if (m.value("method", "") == "session/update" &&
            m["params"]["update"].value("sessionUpdate", "") == "agent_message_chunk")
            chunk = m["params"]["update"]["content"]["text"];
    }
    const std::vector<std::pair<std::string, bool>> want_reports = {
        {"fs/read_text_file", true}, {"fs/write_text_file", true}, {"fs/read_text_file", false}};
    // Expected order: the read of notes.txt, the allowed write, then a read refused as outside the
    // folder.
    EXPECT_EQ(reports, want_reports);
    // The first 27 characters fix the start of the agent's summary; the refusal text may appear
    // anywhere in it.
    EXPECT_EQ(chunk.substr(0, 27), "read=second allowed=true ou");
    EXPECT_NE(chunk.find("outside the session folder"), std::string::npos) << chunk;

    acp::stop(h);
    const Json exit = wait_exit(h);
    // After acp::stop the exit event carries a null code rather than a number.
    EXPECT_TRUE(exit["code"].is_null());
    // The last stderr lines travel with the exit event, and the agent's ready line there names the
    // session folder.
    EXPECT_NE(exit["stderr_tail"].get<std::string>().find("agent ready in " + folder), std::string::npos)
        << exit.dump();
}
