/*
 * Exercises command dispatch end to end: finding a name in the command table, reading JSON or
 * raw-byte arguments for each argument kind, choosing the thread that runs a command, and turning
 * body results, errors and exceptions into exactly one answer. Call builds an invocation around a
 * FakeApp, and its responder writes every answer into a shared Reply that a test can wait on. The
 * Dispatcher fixture binds an echo body to every command in cmd::Commands before each test. Each
 * body answers with the arguments it was handed, so a test sees exactly what each reader produced.
 * Tests that rebind or unbind a body change only that command, and the next SetUp puts the echo
 * back.
 */
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "app/command_table.hpp"
#include "app/dispatcher_bodies.hpp"
#include "downloads/downloads.hpp"
#include "support/fake_app.hpp"
#include "support/wait_limit.hpp"

namespace {

using namespace vistrel;
using cmd::Exec;

// Collects the one answer of a request; waits for it when the command runs as a task.
struct Reply {
    // Guards answers and thread; the responder can be called from a pool thread while the test
    // thread reads.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<fw::Answer> answers;
    // Id of the thread that delivered the most recent answer, used to tell inline commands from
    // tasks.
    std::thread::id thread;

    // Returns false if no answer arrived within the limit, so a test can also check that a command
    // has not answered yet.
    bool wait(std::chrono::milliseconds limit = vistrel::testing::wait_limit) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, [&] { return !answers.empty(); });
    }
    // Throws through at() if nothing has been answered, so call wait() first for commands that run
    // as tasks.
    const fw::Answer& answer() {
        std::lock_guard lock(mutex);
        return answers.at(0);
    }
};

struct Call {
    vistrel::testing::FakeApp app;
    // Shared so the responder's own copy keeps the Reply alive for as long as a task may still
    // answer.
    std::shared_ptr<Reply> reply = std::make_shared<Reply>();
    fw::Invocation inv;

    // The invocation points at this Call's own FakeApp, and the responder records each answer
    // together with the thread it came from, then wakes waiters.
    Call(std::string name, std::variant<Json, fw::RawBody> payload) {
        inv.command = std::move(name);
        inv.payload = std::move(payload);
        inv.app = &app;
        auto r = reply;
        inv.responder = std::make_shared<fw::Responder>([r](fw::Answer a) {
            std::lock_guard lock(r->mutex);
            r->answers.push_back(std::move(a));
            r->thread = std::this_thread::get_id();
            r->cv.notify_all();
        });
    }
    // Returns false when the name is not in the table, true once the command has been taken.
    bool dispatch() { return cmd::dispatch_command(inv); }
};

Json parse(const char* text) {
    auto v = parse_json(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Json();
}

// What a body was handed, as JSON, so that a test sees exactly what each reader produced.
Json echo(const std::string& v) { return v; }
// The unsigned overloads keep u32 and u64 values distinct, so 4294967295 and 18446744073709551615
// come back unchanged.
Json echo(std::uint32_t v) { return v; }
Json echo(std::uint64_t v) { return v; }
Json echo(bool v) { return v; }
Json echo(const Json& v) { return v; }
Json echo(const std::vector<std::string>& v) { return v; }
// An absent optional is echoed as null, for example lima_logs with {} answers {"lines":null}.
template <class T>
Json echo(const std::optional<T>& v) {
    return v ? echo(*v) : Json(nullptr);
}
// Each tray item becomes an [id, label] pair, the same array form the reader accepts.
Json echo(const std::vector<shell::TrayItem>& items) {
    Json out = Json::array();
    for (const auto& i : items) out.push_back({i.id, i.label});
    return out;
}
// Echoed as [kind, content, tags, created_at or null], so {"kind":1} reads back as [1,"",[],null].
Json echo(const plim::UnsignedEvent& e) {
    return Json::array({e.kind, e.content, e.tags, e.created_at ? Json(*e.created_at) : Json(nullptr)});
}
// Only the optional fields that are set are written, so an answer shows which ones the reader
// filled; a null shift or dy leaves no key.
Json echo(const computer_use::ComputerUseRequest& r) {
    Json o = {{"action", r.action}, {"callerId", r.caller_id}, {"epoch", r.epoch}};
    if (r.screen) o["screen"] = *r.screen;
    if (r.x) o["x"] = *r.x;
    if (r.count) o["count"] = *r.count;
    if (r.shift) o["shift"] = *r.shift;
    if (r.dy) o["dy"] = *r.dy;
    return o;
}

// A body that answers with the arguments it was given, under their keys.
template <class C>
void bind_echo(cmd::Bodies& bodies) {
    // Raw-body commands report the byte count and header instead of named arguments. Other
    // commands fold over the tuple of argument descriptors, writing each member under its key.
    // Keys not declared by the command, such as "extra", never appear in the answer.
    bodies.bind<C>([](cmd::CallContext&, const C& a) -> cmd::Result {
        Json out = Json::object();
        if constexpr (cmd::TakesRawBody<C>) {
            out["bytes"] = a.body ? Json(a.body->size()) : Json(nullptr);
            out["name"] = a.header ? Json(*a.header) : Json(nullptr);
        } else {
            std::apply([&](const auto&... arg) { ((out[std::string(arg.key)] = echo(a.*arg.member)), ...); },
                       cmd::args_of<C>());
        }
        return out;
    });
}

// Deduces the command structs from the CommandList type and binds an echo body to each of them.
template <class... Cs>
void bind_echo_to_all(cmd::CommandList<Cs...>) {
    (bind_echo<Cs>(cmd::command_bodies()), ...);
}

class Dispatcher : public ::testing::Test {
  protected:
    // Rebinding runs before every test, which undoes any rebinding, unbinding or real bodies left
    // behind by an earlier test.
    void SetUp() override { bind_echo_to_all(cmd::Commands{}); }
};

// Lookup must return the address of the table entry itself, and command_index must equal that
// entry's position in the table.
TEST(CommandTable, FindsEveryEntryByItsNameAndRunsEachWhereItShould) {
    for (const auto& entry : cmd::command_table()) {
        EXPECT_EQ(cmd::find_command(entry.name), &entry) << entry.name;
        EXPECT_EQ(cmd::command_index(entry), static_cast<std::size_t>(&entry - cmd::command_table().data()));
    }
    // The plain tasks, and a few of each other kind: the short ones answer on the event loop,
    // anything that waits for the keyring, a dialog or a child process runs on the blocking pool.
    const std::pair<const char*, Exec> threads[] = {
        {"loopback_listen", Exec::Task},       {"notify", Exec::Task},
        {"plim_resolve_link", Exec::Task},     {"plim_open", Exec::Task},
        {"show_window", Exec::Inline},         {"set_attention_count", Exec::Inline},
        {"mcp_result", Exec::Inline},          {"pkce_pair", Exec::Inline},
        {"plim_close", Exec::Inline},          {"plim_encrypt_self", Exec::Inline},
        {"plim_user_agent", Exec::Inline},     {"lima_logs", Exec::Inline},
        {"secure_get", Exec::BlockingTask},    {"save_download", Exec::BlockingTask},
        {"aitools_apply", Exec::BlockingTask}, {"lima_create", Exec::BlockingTask},
        {"broker_logs", Exec::BlockingTask},
    };
    // ASSERT stops before entry is dereferenced when a name is missing from the table.
    for (const auto& [name, exec] : threads) {
        const cmd::CommandSpec* entry = cmd::find_command(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->exec, exec) << name;
    }
    // The struct of a command is its entry.
    EXPECT_EQ(&cmd::command_table()[cmd::index_of<cmd::LimaCreate>], cmd::find_command("lima_create"));
}

// Lookup is exact: prefixes, suffixes, changes of case, surrounding whitespace and the empty name
// all fail.
TEST(CommandTable, MatchesWholeNamesExactly) {
    const char* unknown[] = {"secure_ge",          "secure_get ",
                             "Secure_get",         "",
                             "secure_gets",        "SECURE_GET",
                             " secure_get",        "secure_get\n",
                             "plugin:app|version", "computer_use_open_settingsx",
                             "acp_star",           "x"};
    // The embedded-NUL case below has length 7, so a lookup that stopped at the NUL would wrongly
    // find notify.
    for (const char* name : unknown) EXPECT_EQ(cmd::find_command(name), nullptr) << '"' << name << '"';
    // A name with an embedded NUL is not the name before it.
    EXPECT_EQ(cmd::find_command(std::string_view("notify\0", 7)), nullptr);
    EXPECT_NE(cmd::find_command("secure_get"), nullptr);
}

// An unknown name is refused without any answer, so the responder stays free for whatever handles
// the call next.
TEST_F(Dispatcher, UnknownNamesAreLeftUnansweredForTheBridge) {
    for (const char* name : {"secure_ge", "secure_get ", "Secure_get", ""}) {
        Call call(name, parse(R"({"key":"k"})"));
        EXPECT_FALSE(call.dispatch()) << name;
        EXPECT_FALSE(call.inv.responder->answered()) << name;
    }
}

// One dispatch and its expected answer. When error is true, expected is the JSON text of the
// message string; otherwise it is the echoed arguments.
struct ArgCase {
    const char* command;
    const char* args;
    const char* expected;  // the answer's value as JSON text
    bool error;
};

TEST_F(Dispatcher, ReadsEveryArgumentKindAndNamesTheFirstBadOne) {
    // Shows the reading rules: u64 takes up to 18446744073709551615, and u32 takes 0 to
    // 4294967295, with -1, 4294967296, 1.5, "3" and null all rejected. A payload that is not an
    // object, like [3], reads as a missing key, and extra keys are ignored. An absent or null
    // optional becomes null. A JSON value passes through unchanged but must be present, and a
    // command without arguments accepts null.
    const ArgCase cases[] = {
        // text, bool, u64, optional text
        {"mcp_result", R"({"id":7,"text":"t","isError":false})",
         R"({"id":7,"text":"t","isError":false,"imagePng":null})", false},
        {"mcp_result", R"({"id":7,"text":"t","isError":true,"imagePng":null})",
         R"({"id":7,"text":"t","isError":true,"imagePng":null})", false},
        {"mcp_result", R"({"id":7,"text":"t","isError":true,"imagePng":"iVBO"})",
         R"({"id":7,"text":"t","isError":true,"imagePng":"iVBO"})", false},
        {"mcp_result", R"({"isError":true})",
         R"("invalid args `id` for command `mcp_result`: command mcp_result missing required key id")", true},
        {"mcp_result", R"({"id":1,"text":2,"isError":true})",
         R"("invalid args `text` for command `mcp_result`: invalid type: integer `2`, expected a string")",
         true},
        {"mcp_result", R"({"id":1,"text":"a","isError":"yes"})",
         R"("invalid args `isError` for command `mcp_result`: invalid type: string \"yes\", expected a boolean")",
         true},
        {"mcp_result", R"({"id":1,"text":"a","isError":true,"imagePng":5})",
         R"("invalid args `imagePng` for command `mcp_result`: invalid type: integer `5`, expected a string")",
         true},
        {"mcp_result", R"({"id":18446744073709551615,"text":"a","isError":true})",
         R"({"id":18446744073709551615,"text":"a","isError":true,"imagePng":null})", false},
        // u32
        {"set_attention_count", R"({"count":4294967295})", R"({"count":4294967295})", false},
        {"set_attention_count", R"({"count":-1})",
         R"("invalid args `count` for command `set_attention_count`: invalid value: integer `-1`, expected u32")",
         true},
        {"set_attention_count", R"({"count":4294967296})",
         R"("invalid args `count` for command `set_attention_count`: invalid value: integer `4294967296`, expected u32")",
         true},
        {"set_attention_count", R"({"count":1.5})",
         R"("invalid args `count` for command `set_attention_count`: invalid type: floating point `1.5`, expected u32")",
         true},
        {"set_attention_count", R"({"count":"3"})",
         R"("invalid args `count` for command `set_attention_count`: invalid type: string \"3\", expected u32")",
         true},
        {"set_attention_count", R"({"count":null})",
         R"("invalid args `count` for command `set_attention_count`: invalid type: null, expected u32")",
         true},
        {"set_attention_count", R"({})",
         R"("invalid args `count` for command `set_attention_count`: command set_attention_count missing required key count")",
         true},
        {"set_attention_count", R"([3])",
         R"("invalid args `count` for command `set_attention_count`: command set_attention_count missing required key count")",
         true},
        {"set_attention_count", R"({"count":2,"extra":"ignored"})", R"({"count":2})", false},
        // optional u64 / u32
        {"lima_logs", R"({"lines":5000000000})", R"({"lines":5000000000})", false},
        {"broker_logs", R"({"lines":5000000000})",
         R"("invalid args `lines` for command `broker_logs`: invalid value: integer `5000000000`, expected u32")",
         true},
        {"broker_logs", R"({"lines":200})", R"({"lines":200})", false},
        {"lima_logs", R"({})", R"({"lines":null})", false},
        {"lima_logs", R"({"lines":null})", R"({"lines":null})", false},
        {"lima_logs", R"({"lines":-5})",
         R"("invalid args `lines` for command `lima_logs`: invalid value: integer `-5`, expected u64")",
         true},
        {"lima_set_resources", R"({"cpus":2,"memoryGib":4})", R"({"cpus":2,"memoryGib":4,"diskGib":null})",
         false},
        {"lima_set_resources", R"({"cpus":2,"memoryGib":4,"diskGib":true})",
         R"("invalid args `diskGib` for command `lima_set_resources`: invalid type: boolean `true`, expected u32")",
         true},
        // list of texts
        {"computer_use_set_gate", R"({"signedIn":true,"enabled":true,"allowed":["a","b"],"epoch":3})",
         R"({"signedIn":true,"enabled":true,"allowed":["a","b"],"epoch":3})", false},
        {"computer_use_set_gate", R"({"signedIn":true,"enabled":true,"allowed":["a",1],"epoch":3})",
         R"("invalid args `allowed` for command `computer_use_set_gate`: invalid type: integer `1`, expected a string")",
         true},
        {"computer_use_set_gate", R"({"signedIn":true,"enabled":true,"allowed":"a","epoch":3})",
         R"("invalid args `allowed` for command `computer_use_set_gate`: invalid type: string \"a\", expected a sequence")",
         true},
        // JSON value, passed on unchanged
        {"acp_send", R"({"handle":"h","message":{"b":[1,{"c":null}],"a":"x"}})",
         R"({"handle":"h","message":{"b":[1,{"c":null}],"a":"x"}})", false},
        {"acp_send", R"({"handle":"h","message":null})", R"({"handle":"h","message":null})", false},
        {"acp_send", R"({"handle":"h"})",
         R"("invalid args `message` for command `acp_send`: command acp_send missing required key message")",
         true},
        // no arguments at all
        {"plim_user_agent", R"(null)", R"({})", false},
    };
    // Every name here is known, so dispatch must take it; wait() covers the commands that answer
    // later from a task.
    for (const auto& c : cases) {
        Call call(c.command, parse(c.args));
        ASSERT_TRUE(call.dispatch()) << c.command;
        ASSERT_TRUE(call.reply->wait()) << c.command;
        const fw::Answer& a = call.reply->answer();
        EXPECT_EQ(a.kind == fw::Answer::Kind::Error, c.error) << c.command << " " << c.args;
        EXPECT_EQ(to_json(a.value), c.expected) << c.command << " " << c.args;
    }
}

// Record arguments are accepted as an object, where extra fields are ignored but a missing or
// repeated field fails, or as a fixed-length array. Omitted plim_sign fields default to "", [] and
// null. A computer-use payload may be left without epoch, which reads as 0, but epoch may not be
// null. Its x is read as f64, so 1 echoes as 1.0. Its count is i64, so -2 passes and
// 9223372036854775808 fails. The array form takes 2 to 16 elements.
TEST_F(Dispatcher, ReadsTheRecordsInObjectAndArrayForm) {
    const ArgCase cases[] = {
        {"set_tray_items", R"({"items":[{"id":"a","label":"A","x":1},["b","B"]],"decisions":2})",
         R"({"items":[["a","A"],["b","B"]],"decisions":2})", false},
        {"set_tray_items", R"({"items":[{"id":"a"}],"decisions":2})",
         R"("invalid args `items` for command `set_tray_items`: missing field `label`")", true},
        {"set_tray_items", R"({"items":[{"id":"a","label":"A","id":"b"}],"decisions":2})",
         R"("invalid args `items` for command `set_tray_items`: duplicate field `id`")", true},
        {"set_tray_items", R"({"items":[["a"]],"decisions":2})",
         R"("invalid args `items` for command `set_tray_items`: invalid length 1, expected a tray item with 2 elements")",
         true},
        {"set_tray_items", R"({"items":[["a","A","x"]],"decisions":2})",
         R"("invalid args `items` for command `set_tray_items`: invalid length 3, expected a tray item with 2 elements")",
         true},
        {"set_tray_items", R"({"items":["a"],"decisions":2})",
         R"("invalid args `items` for command `set_tray_items`: invalid type: string \"a\", expected a tray item")",
         true},
        {"set_tray_items", R"({"items":[],"decisions":-2})",
         R"("invalid args `decisions` for command `set_tray_items`: invalid value: integer `-2`, expected u32")",
         true},
        {"plim_sign",
         R"({"connection":"c","event":{"kind":1,"content":"hi","tags":[["p","x"]],"created_at":5}})",
         R"({"connection":"c","event":[1,"hi",[["p","x"]],5]})", false},
        {"plim_sign", R"({"connection":"c","event":{"kind":1}})",
         R"({"connection":"c","event":[1,"",[],null]})", false},
        {"plim_sign", R"({"connection":"c","event":[7,"x",[],null]})",
         R"({"connection":"c","event":[7,"x",[],null]})", false},
        {"plim_sign", R"({"connection":"c","event":[7,"x",[]]})",
         R"("invalid args `event` for command `plim_sign`: invalid length 3, expected an unsigned event with 4 elements")",
         true},
        {"plim_sign", R"({"connection":"c","event":{"content":"x"}})",
         R"("invalid args `event` for command `plim_sign`: missing field `kind`")", true},
        {"plim_sign", R"({"connection":"c","event":{"kind":1,"kind":2}})",
         R"("invalid args `event` for command `plim_sign`: duplicate field `kind`")", true},
        {"plim_sign", R"({"connection":"c","event":{"kind":1,"created_at":1.5}})",
         R"("invalid args `event` for command `plim_sign`: invalid type: floating point `1.5`, expected u64")",
         true},
        {"plim_sign", R"({"connection":"c","event":{"kind":1,"tags":[["a",2]]}})",
         R"("invalid args `event` for command `plim_sign`: invalid type: integer `2`, expected a string")",
         true},
        {"computer_use_perform",
         R"({"payload":{"action":"click","callerId":"u|k","epoch":3,"x":1,"count":-2,"shift":null,"dy":null,"other":1}})",
         R"({"payload":{"action":"click","callerId":"u|k","epoch":3,"x":1.0,"count":-2}})", false},
        {"computer_use_perform", R"({"payload":["type","u|k"]})",
         R"({"payload":{"action":"type","callerId":"u|k","epoch":0}})", false},
        {"computer_use_perform", R"({"payload":["type","u|k",9,2,null,null,null,null,null,null,null,true]})",
         R"({"payload":{"action":"type","callerId":"u|k","epoch":9,"screen":2,"shift":true}})", false},
        {"computer_use_perform", R"({"payload":{"action":"click","callerId":"u","epoch":null}})",
         R"("invalid args `payload` for command `computer_use_perform`: invalid type: null, expected u64")",
         true},
        {"computer_use_perform", R"({"payload":{"action":"click"}})",
         R"("invalid args `payload` for command `computer_use_perform`: missing field `callerId`")", true},
        {"computer_use_perform", R"({"payload":{"action":"a","callerId":"u","count":9223372036854775808}})",
         R"("invalid args `payload` for command `computer_use_perform`: invalid value: integer `9223372036854775808`, expected i64")",
         true},
        {"computer_use_perform", R"({"payload":{"action":"a","callerId":"u","x":"1"}})",
         R"("invalid args `payload` for command `computer_use_perform`: invalid type: string \"1\", expected f64")",
         true},
        {"computer_use_perform", R"({"payload":["a"]})",
         R"("invalid args `payload` for command `computer_use_perform`: invalid length 1, expected a computer-use request with 2 to 16 elements")",
         true},
    };
    for (const auto& c : cases) {
        auto args = parse_json(c.args);  // keeps repeated keys as written
        ASSERT_TRUE(args) << c.args;
        // The parsed value goes to the call as it is, so the duplicate-field cases reach the
        // argument readers.
        Call call(c.command, *args);
        ASSERT_TRUE(call.dispatch());
        ASSERT_TRUE(call.reply->wait()) << c.command;
        const fw::Answer& a = call.reply->answer();
        EXPECT_EQ(a.kind == fw::Answer::Kind::Error, c.error) << c.command << " " << c.args;
        EXPECT_EQ(to_json(a.value), c.expected) << c.command << " " << c.args;
    }
}

// The payload has two faults, a missing id and a string isError. Only id, the first argument in
// declared order, is named, and the body never runs. mcp_result answers inline, so the answer is
// read without waiting.
TEST_F(Dispatcher, OnlyTheFirstFailingArgumentIsReportedAndTheBodyDoesNotRun) {
    bool ran = false;
    cmd::command_bodies().bind<cmd::McpResult>([&](cmd::CallContext&, const cmd::McpResult&) -> cmd::Result {
        ran = true;
        return Json(nullptr);
    });
    Call call("mcp_result", parse(R"({"isError":"no"})"));
    ASSERT_TRUE(call.dispatch());
    EXPECT_FALSE(ran);
    EXPECT_EQ(call.reply->answer().value,
              "invalid args `id` for command `mcp_result`: command mcp_result missing required key id");
}

// secure_get reads its key from JSON, so a byte payload fails on that argument.
TEST_F(Dispatcher, ARawBodyFailsJsonArgumentsButNotCommandsWithout) {
    Call with_args("secure_get", fw::RawBody{1, 2, 3});
    ASSERT_TRUE(with_args.dispatch());
    ASSERT_TRUE(with_args.reply->wait());
    EXPECT_EQ(
        with_args.reply->answer().value,
        "invalid args `key` for command `secure_get`: command secure_get expected a value for key key but the IPC call used a bytes payload");

    // show_window has no arguments, so the same kind of payload is fine. With the real bodies
    // bound, it answers null and reaches the app once.
    cmd::bind_dispatcher_bodies(cmd::command_bodies());
    Call show("show_window", fw::RawBody{1});
    ASSERT_TRUE(show.dispatch());
    EXPECT_EQ(show.reply->answer().kind, fw::Answer::Kind::Value);
    EXPECT_TRUE(show.reply->answer().value.is_null());
    EXPECT_EQ(show.app.show_calls(), 1);
}

// Raw-body commands receive the bytes together with the x-file-name header; the echo reports 4
// bytes and the header text.
TEST_F(Dispatcher, SaveDownloadTakesTheRawBodyAndItsFileNameHeader) {
    Call call("save_download", fw::RawBody{1, 2, 3, 4});
    call.inv.headers.emplace_back("x-file-name", "report.pdf");
    ASSERT_TRUE(call.dispatch());
    ASSERT_TRUE(call.reply->wait());
    EXPECT_EQ(to_json(call.reply->answer().value), R"({"bytes":4,"name":"report.pdf"})");
}

// A save dialog that must not be reached.
struct NoDialog : downloads::SaveDialog {
    // Counts how often the dialog was asked, so the test can prove it was never reached.
    int asked = 0;
    std::expected<std::optional<std::string>, std::string> ask(const downloads::SaveRequest&) override {
        ++asked;
        return std::nullopt;
    }
};

TEST_F(Dispatcher, SaveDownloadWithJsonInsteadOfBytesAnswersWithTheDownloadsText) {
    // The body gets no bytes and answers for itself, before any dialog: the dispatcher has no
    // argument of its own to complain about.
    auto dialog = std::make_shared<NoDialog>();
    cmd::command_bodies().bind<cmd::SaveDownload>(
        [dialog](cmd::CallContext&, const cmd::SaveDownload& a) -> cmd::Result {
            // A saved path is answered as a string, and an empty optional as null; an error from
            // save_download becomes the error answer.
            auto saved = downloads::save_download(a.body, a.header, *dialog);
            if (!saved) return std::unexpected(saved.error());
            return *saved ? Json(**saved) : Json(nullptr);
        });
    // An empty object, an object carrying a byte array, and null all give the same error, because
    // only a raw payload supplies bytes.
    for (const char* payload : {"{}", R"({"body":[1,2,3]})", "null"}) {
        Call call("save_download", parse(payload));
        call.inv.headers.emplace_back("x-file-name", "report.pdf");
        ASSERT_TRUE(call.dispatch());
        ASSERT_TRUE(call.reply->wait());
        EXPECT_EQ(call.reply->answer().kind, fw::Answer::Kind::Error) << payload;
        EXPECT_EQ(call.reply->answer().value, "expected the file as raw bytes") << payload;
    }
    EXPECT_EQ(dialog->asked, 0);
}

TEST_F(Dispatcher, InlineCommandsAnswerOnTheCallingThreadAndTasksElsewhereLater) {
    // A blocking task that waits until the test lets it go: it cannot have answered when
    // dispatch_command returns.
    std::mutex gate;
    // The test thread holds the gate, so the secure_get body blocks on its lock_guard until the
    // unlock further down.
    gate.lock();
    cmd::command_bodies().bind<cmd::SecureGet>(
        [&](cmd::CallContext&, const cmd::SecureGet& a) -> cmd::Result {
            std::lock_guard wait(gate);
            return Json(a.key);
        });
    cmd::command_bodies().bind<cmd::Notify>(
        [](cmd::CallContext&, const cmd::Notify& a) -> cmd::Result { return Json(a.id); });
    Call blocking("secure_get", parse(R"({"key":"k"})"));
    Call task("notify", parse(R"({"id":"n","title":"t","body":"b"})"));
    Call inline_call("pkce_pair", parse("{}"));
    ASSERT_TRUE(blocking.dispatch());
    // A 50 ms timeout shows the blocking task has not answered even after dispatch returned.
    EXPECT_FALSE(blocking.reply->wait(std::chrono::milliseconds(50)));
    ASSERT_TRUE(task.dispatch());
    ASSERT_TRUE(inline_call.dispatch());
    // The inline command has answered before dispatch returns, on the test thread itself.
    EXPECT_TRUE(inline_call.inv.responder->answered());
    EXPECT_EQ(inline_call.reply->thread, std::this_thread::get_id());
    // Releasing the gate lets the blocked body finish; both tasks must then answer from threads
    // other than the test thread.
    gate.unlock();
    ASSERT_TRUE(blocking.reply->wait());
    ASSERT_TRUE(task.reply->wait());
    EXPECT_EQ(blocking.reply->answer().value, "k");
    EXPECT_EQ(task.reply->answer().value, "n");
    EXPECT_NE(blocking.reply->thread, std::this_thread::get_id());
    EXPECT_NE(task.reply->thread, std::this_thread::get_id());
}

// Three failure paths: a body returning an error, an unbound body answering "<name> is not
// available in this build", and a thrown exception answering its what() text. Answers are checked
// right after dispatch, without waiting, so each must already be in place when dispatch returns.
TEST_F(Dispatcher, BodyErrorsUnboundBodiesAndThrownErrorsAllAnswerOnce) {
    cmd::command_bodies().bind<cmd::AcpStop>([](cmd::CallContext&, const cmd::AcpStop&) -> cmd::Result {
        return std::unexpected(std::string("unknown agent session"));
    });
    cmd::command_bodies().unbind<cmd::AcpEngines>();
    cmd::command_bodies().bind<cmd::DeeplinkTake>(
        [](cmd::CallContext&, const cmd::DeeplinkTake&) -> cmd::Result { throw std::runtime_error("boom"); });
    struct Case {
        const char* command;
        const char* expected;
    };
    for (const Case& c :
         {Case{"acp_stop", "unknown agent session"},
          Case{"acp_engines", "acp_engines is not available in this build"}, Case{"deeplink_take", "boom"}}) {
        // One payload serves all three commands; keys a command does not declare are ignored.
        Call call(c.command, parse(R"({"handle":"h"})"));
        ASSERT_TRUE(call.dispatch());
        ASSERT_EQ(call.reply->answers.size(), 1u);
        EXPECT_EQ(call.reply->answer().kind, fw::Answer::Kind::Error);
        EXPECT_EQ(call.reply->answer().value, c.expected);
    }
}

// A large call of an inline command has its arguments read off the GTK thread (prepare_command,
// on the blocking pool) and the body gets those: the same answers, arguments errors included,
// whatever the payload holds by the time the call is routed. Tasks and raw bodies are read where
// they run, so nothing is prepared for them.
TEST_F(Dispatcher, PreparedArgumentsAreTheOnesTheBodyGets) {
    // The third case shows that an argument error found during preparation is answered the same
    // way as one found while dispatching.
    const ArgCase cases[] = {
        {"acp_send", R"({"handle":"h","message":{"text":"hello"}})",
         R"({"handle":"h","message":{"text":"hello"}})", false},
        {"mcp_result", R"({"id":7,"text":"t","isError":true})",
         R"({"id":7,"text":"t","isError":true,"imagePng":null})", false},
        {"acp_send", R"({"handle":5,"message":null})",
         R"("invalid args `handle` for command `acp_send`: invalid type: integer `5`, expected a string")",
         true},
    };
    for (const ArgCase& c : cases) {
        SCOPED_TRACE(c.command + std::string(" ") + c.args);
        std::variant<Json, fw::RawBody> payload = parse(c.args);
        std::any prepared;
        // Runs off the test thread; join() finishes the thread before prepared is read.
        std::thread([&] { prepared = cmd::prepare_command(c.command, payload); }).join();
        ASSERT_TRUE(prepared.has_value());
        // The call as it is routed: what its payload holds by then is not read again.
        Call call(c.command, parse(R"({"handle":"other"})"));
        call.inv.prepared = std::move(prepared);
        ASSERT_TRUE(call.dispatch());
        ASSERT_EQ(call.reply->answers.size(), 1u);
        EXPECT_EQ(call.reply->answer().kind, c.error ? fw::Answer::Kind::Error : fw::Answer::Kind::Value);
        EXPECT_EQ(call.reply->answer().value, parse(c.expected));
    }
    // A blocking task, a raw-body command and an unknown name are not prepared: the result is
    // empty and the payload is left as it was.
    for (const char* name : {"secure_get", "save_download", "no_such_command"}) {
        std::variant<Json, fw::RawBody> payload = parse(R"({"key":"k"})");
        EXPECT_FALSE(cmd::prepare_command(name, payload).has_value()) << name;
        EXPECT_EQ(std::get<Json>(payload), parse(R"({"key":"k"})")) << name;
    }
}

}  // namespace
