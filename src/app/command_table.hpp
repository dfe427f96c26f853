/*
 * Declares each command as a struct holding its name, its Exec, a Result shape type and, where it
 * takes arguments, typed members that args() ties to JSON keys. spec_of in command_spec.hpp turns
 * each struct into a CommandSpec. The Commands list fixes the order, and that order is the
 * position index_of gives, the slot of a body in Bodies and the position of an entry in
 * command_table(). Adding a command takes both a struct here and a place in Commands. A struct
 * left out of the list cannot be bound, since bind<C> goes through index_of, and find_command
 * never sees it.
 */
#pragma once
// The table of the program's own commands: every name the page may invoke without the
// "plugin:" prefix, where it runs, the shape of its result, and its arguments as the typed
// members of its struct, each bound to its JSON key, in reading order. This is the one source
// of those facts: the dispatcher reads arguments by it, the bodies take its structs, and the
// command contract the web interface is checked against is written from it.
//
// Finding a command's body: the command `lima_create` is the struct LimaCreate below, and its
// body is bound with bind<LimaCreate> in src/app/commands_<area>.cpp, the area being the name's
// prefix (the shell's own services, keyring to window, are in commands_shell.cpp).
//
// Argument keys are camelCase as the page sends them; members are snake_case.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/command_spec.hpp"

namespace vistrel::cmd {

namespace s = shape;

// --- Sign-in, keyring, downloads, notifications, tray, deep links, window (commands_shell.cpp)

struct PkcePair {
    // find_command matches this name exactly and case-sensitively, and command_table.cpp fails to
    // compile if two entries share it.
    static constexpr std::string_view name = "pkce_pair";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::Object<s::Field<"verifier", s::String>, s::Field<"challenge", s::String>,
                             s::Field<"state", s::String>>;
};

// SecureGet, SecureSet and SecureDelete each bind a member to the same key "key". Keys need only
// be unique within one struct.
struct SecureGet {
    static constexpr std::string_view name = "secure_get";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result = s::Nullable<s::String>;
    std::string key;
    // args() returns a tuple of Arg whose order is the reading order stored in CommandSpec::args.
    // The member pointer's type picks the ArgKind through kind_of, here Text.
    static constexpr auto args() { return std::tuple{arg("key", &SecureGet::key)}; }
};

// Two keys are read into two text members, recorded by spec_of as key and then value.
struct SecureSet {
    static constexpr std::string_view name = "secure_set";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result = s::Null;
    std::string key;
    std::string value;
    static constexpr auto args() {
        return std::tuple{arg("key", &SecureSet::key), arg("value", &SecureSet::value)};
    }
};

struct SecureDelete {
    static constexpr std::string_view name = "secure_delete";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result = s::Null;
    std::string key;
    static constexpr auto args() { return std::tuple{arg("key", &SecureDelete::key)}; }
};

// redirectUris is read as ArgKind::Texts into std::vector<std::string>, and timeoutSecs as
// ArgKind::U64.
struct LoopbackListen {
    static constexpr std::string_view name = "loopback_listen";
    static constexpr Exec exec = Exec::Task;
    using Result = s::Object<s::Field<"id", s::String>, s::Field<"redirect_uri", s::String>>;
    std::vector<std::string> redirect_uris;
    // The = 0 only gives a default-constructed struct a defined value. The dispatcher fills the
    // member from timeoutSecs when it reads the arguments.
    std::uint64_t timeout_secs = 0;
    static constexpr auto args() {
        return std::tuple{arg("redirectUris", &LoopbackListen::redirect_uris),
                          arg("timeoutSecs", &LoopbackListen::timeout_secs)};
    }
};

struct LoopbackWait {
    static constexpr std::string_view name = "loopback_wait";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result = s::String;
    std::string id;
    static constexpr auto args() { return std::tuple{arg("id", &LoopbackWait::id)}; }
};

// Takes the file's bytes as the raw request body and its suggested name in a header.
struct SaveDownload {
    // SaveDownload has no args(). spec_of accepts it only because TakesRawBody matches it and it
    // has exactly two members, so adding a member here breaks the build. Its entry gets raw_body
    // set to true and arg_count 0.
    static constexpr std::string_view name = "save_download";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result = s::Nullable<s::String>;
    // Names the request header whose value reaches the body through the header member.
    static constexpr std::string_view raw_body_header = "x-file-name";
    const fw::RawBody* body = nullptr;    // nullptr when the call carried JSON instead
    const std::string* header = nullptr;  // nullptr when the header is absent
};

// Three text arguments. The member named body is a JSON text here and has nothing to do with
// SaveDownload's raw body.
struct Notify {
    static constexpr std::string_view name = "notify";
    static constexpr Exec exec = Exec::Task;
    using Result = s::Null;
    std::string id;
    std::string title;
    std::string body;
    static constexpr auto args() {
        return std::tuple{arg("id", &Notify::id), arg("title", &Notify::title), arg("body", &Notify::body)};
    }
};

// No members and no args(), so arg_count stays 0 and the body receives an empty struct.
struct ShowWindow {
    static constexpr std::string_view name = "show_window";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::Null;
};

// items is read as ArgKind::TrayItems, the kind kind_of gives only to
// std::vector<shell::TrayItem>, and decisions as U32.
struct SetTrayItems {
    static constexpr std::string_view name = "set_tray_items";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::Null;
    std::vector<shell::TrayItem> items;
    std::uint32_t decisions = 0;
    static constexpr auto args() {
        return std::tuple{arg("items", &SetTrayItems::items), arg("decisions", &SetTrayItems::decisions)};
    }
};

struct SetAttentionCount {
    static constexpr std::string_view name = "set_attention_count";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::Null;
    std::uint32_t count = 0;
    static constexpr auto args() { return std::tuple{arg("count", &SetAttentionCount::count)}; }
};

struct DeeplinkTake {
    static constexpr std::string_view name = "deeplink_take";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::Array<s::String>;
};

// --- AI tool requests (commands_mcp.cpp)

struct McpReady {
    static constexpr std::string_view name = "mcp_ready";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::Null;
};

struct McpExecutable {
    static constexpr std::string_view name = "mcp_executable";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::String;
};

// Four arguments, which is max_args. A fifth member and key would fail spec_of's count check, and
// CommandSpec::args has no room for one.
struct McpResult {
    static constexpr std::string_view name = "mcp_result";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::Null;
    std::uint64_t id = 0;
    std::string text;
    bool is_error = false;
    std::optional<std::string> image_png;
    static constexpr auto args() {
        return std::tuple{arg("id", &McpResult::id), arg("text", &McpResult::text),
                          arg("isError", &McpResult::is_error), arg("imagePng", &McpResult::image_png)};
    }
};

// --- AI tool configuration (commands_aitools.cpp)

using ToolStatusShape =
    s::Object<s::Field<"id", s::String>, s::Field<"name", s::String>,
              s::Field<"found", s::Nullable<s::String>>, s::Field<"config_path", s::String>,
              s::Field<"link", s::String>, s::Field<"command", s::Nullable<s::String>>,
              s::Field<"problem", s::Nullable<s::String>>>;

struct AitoolsStatus {
    static constexpr std::string_view name = "aitools_status";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result = s::Array<ToolStatusShape>;
};

struct AitoolsPreview {
    static constexpr std::string_view name = "aitools_preview";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result =
        s::Object<s::Field<"id", s::String>, s::Field<"config_path", s::String>, s::Field<"diff", s::String>,
                  s::Field<"changes", s::Boolean>, s::Field<"backup_path", s::Nullable<s::String>>,
                  s::Field<"command", s::Nullable<s::String>>>;
    // AitoolsPreview and AitoolsApply take the same two arguments but stay separate types. A
    // command's position, and with it its body slot, comes from its type.
    std::string id;
    bool connect = false;
    static constexpr auto args() {
        return std::tuple{arg("id", &AitoolsPreview::id), arg("connect", &AitoolsPreview::connect)};
    }
};

struct AitoolsApply {
    static constexpr std::string_view name = "aitools_apply";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result = s::Object<s::Field<"id", s::String>, s::Field<"changed", s::Boolean>,
                             s::Field<"backup_path", s::Nullable<s::String>>, s::Field<"how", s::String>>;
    std::string id;
    bool connect = false;
    static constexpr auto args() {
        return std::tuple{arg("id", &AitoolsApply::id), arg("connect", &AitoolsApply::connect)};
    }
};

// --- Computer use (commands_computer_use.cpp)

struct ComputerUsePermissions {
    static constexpr std::string_view name = "computer_use_permissions";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::Object<s::Field<"platform", s::String>, s::Field<"screenRecording", s::String>,
                             s::Field<"accessibility", s::String>>;
};

struct ComputerUseOpenSettings {
    static constexpr std::string_view name = "computer_use_open_settings";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::Null;
    std::string which;
    static constexpr auto args() { return std::tuple{arg("which", &ComputerUseOpenSettings::which)}; }
};

struct ComputerUsePerform {
    static constexpr std::string_view name = "computer_use_perform";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::Object<s::Field<"text", s::String>, s::Field<"isError", s::Boolean>>;
    // payload is read whole as ArgKind::ComputerUse into a computer_use::ComputerUseRequest.
    computer_use::ComputerUseRequest payload;
    static constexpr auto args() { return std::tuple{arg("payload", &ComputerUsePerform::payload)}; }
};

// Like McpResult, this struct fills all max_args argument slots.
struct ComputerUseSetGate {
    static constexpr std::string_view name = "computer_use_set_gate";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::Null;
    bool signed_in = false;
    bool enabled = false;
    std::vector<std::string> allowed;
    std::uint64_t epoch = 0;
    static constexpr auto args() {
        return std::tuple{
            arg("signedIn", &ComputerUseSetGate::signed_in), arg("enabled", &ComputerUseSetGate::enabled),
            arg("allowed", &ComputerUseSetGate::allowed), arg("epoch", &ComputerUseSetGate::epoch)};
    }
};

// --- Local agents: detection and ACP sessions (commands_local_engine.cpp, commands_acp.cpp)

using FoundToolShape =
    s::Nullable<s::Object<s::Field<"path", s::String>, s::Field<"version", s::Nullable<s::String>>>>;

// Takes no arguments and runs on the blocking pool. Its result uses FoundToolShape both for "lima"
// and for each entry's "tool".
struct LocalEngineStatus {
    static constexpr std::string_view name = "local_engine_status";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result = s::Object<
        s::Field<"os", s::String>, s::Field<"arch", s::String>, s::Field<"needs_vm", s::Boolean>,
        s::Field<"lima", FoundToolShape>,
        s::Field<"vm", s::Nullable<s::Object<s::Field<"name", s::String>, s::Field<"status", s::String>,
                                             s::Field<"arch", s::Nullable<s::String>>,
                                             s::Field<"cpus", s::Nullable<s::Number>>,
                                             s::Field<"memory_bytes", s::Nullable<s::Number>>>>>,
        s::Field<"other_engines", s::Array<s::Object<s::Field<"id", s::String>, s::Field<"label", s::String>,
                                                     s::Field<"tool", FoundToolShape>>>>>;
};

struct AcpEngines {
    static constexpr std::string_view name = "acp_engines";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::Array<s::Object<s::Field<"id", s::String>, s::Field<"label", s::String>,
                                      s::Field<"installed", s::Boolean>, s::Field<"launchable", s::Boolean>>>;
};

struct AcpStart {
    static constexpr std::string_view name = "acp_start";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::String;  // the session handle
    // engine and cwd are both Text, read in that order. The example body in command.hpp passes
    // a.engine and a.cwd to acp::start.
    std::string engine;
    std::string cwd;
    static constexpr auto args() {
        return std::tuple{arg("engine", &AcpStart::engine), arg("cwd", &AcpStart::cwd)};
    }
};

struct AcpSend {
    static constexpr std::string_view name = "acp_send";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::Null;
    // The session handle, as AcpStart answers it and AcpList lists it.
    std::string handle;
    // message is ArgKind::Value, so the Json reaches the body as sent and the dispatcher does not
    // read inside it.
    Json message;
    static constexpr auto args() {
        return std::tuple{arg("handle", &AcpSend::handle), arg("message", &AcpSend::message)};
    }
};

struct AcpStop {
    static constexpr std::string_view name = "acp_stop";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::Null;
    std::string handle;
    static constexpr auto args() { return std::tuple{arg("handle", &AcpStop::handle)}; }
};

struct AcpList {
    static constexpr std::string_view name = "acp_list";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::Array<s::String>;  // the handles of the running agents
};

// --- The agents VM (commands_lima.cpp)

struct LimaInfo {
    static constexpr std::string_view name = "lima_info";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result =
        s::Object<s::Field<"limactl", s::Nullable<s::String>>, s::Field<"version", s::Nullable<s::String>>,
                  s::Field<"app_managed", s::Boolean>, s::Field<"lima_home", s::String>,
                  s::Field<"vm", s::Nullable<s::Object<s::Field<"status", s::String>,
                                                       s::Field<"arch", s::Nullable<s::String>>,
                                                       s::Field<"cpus", s::Nullable<s::Number>>,
                                                       s::Field<"memory_bytes", s::Nullable<s::Number>>,
                                                       s::Field<"disk_bytes", s::Nullable<s::Number>>,
                                                       s::Field<"used_bytes", s::Nullable<s::Number>>,
                                                       s::Field<"vm_type", s::Nullable<s::String>>>>>>;
};

struct LimaInstall {
    static constexpr std::string_view name = "lima_install";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result = s::Null;
};

// Three U32 arguments and one OptText argument, which together fill max_args.
struct LimaCreate {
    static constexpr std::string_view name = "lima_create";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result = s::Null;
    std::uint32_t cpus = 0;
    std::uint32_t memory_gib = 0;
    std::uint32_t disk_gib = 0;
    std::optional<std::string> operation;  // the name lima_cancel reaches it by
    static constexpr auto args() {
        return std::tuple{arg("cpus", &LimaCreate::cpus), arg("memoryGib", &LimaCreate::memory_gib),
                          arg("diskGib", &LimaCreate::disk_gib), arg("operation", &LimaCreate::operation)};
    }
};

// LimaStart, LimaStop and LimaDelete take no arguments and run on the blocking pool. Their structs
// differ only in name, and that is enough to give each one a separate position and body.
struct LimaStart {
    static constexpr std::string_view name = "lima_start";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result = s::Null;
};

struct LimaStop {
    static constexpr std::string_view name = "lima_stop";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result = s::Null;
};

struct LimaDelete {
    static constexpr std::string_view name = "lima_delete";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result = s::Null;
};

struct LimaSetResources {
    static constexpr std::string_view name = "lima_set_resources";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result = s::Null;
    std::uint32_t cpus = 0;
    std::uint32_t memory_gib = 0;
    // Unlike cpus and memory_gib, disk_gib is OptU32, so a null or absent diskGib leaves it empty.
    std::optional<std::uint32_t> disk_gib;
    static constexpr auto args() {
        return std::tuple{arg("cpus", &LimaSetResources::cpus),
                          arg("memoryGib", &LimaSetResources::memory_gib),
                          arg("diskGib", &LimaSetResources::disk_gib)};
    }
};

struct LimaLogs {
    static constexpr std::string_view name = "lima_logs";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::String;
    // Read as OptU64, while BrokerLogs reads its lines as OptU32. The contract names the two kinds
    // differently, opt_u64 and opt_u32.
    std::optional<std::uint64_t> lines;
    static constexpr auto args() { return std::tuple{arg("lines", &LimaLogs::lines)}; }
};

// Cancels the VM creation or image download the page named by `operation` when it started it
// (every one under way when no name is given): the tool is ended and what it left is removed;
// false when none runs.
struct LimaCancel {
    // Runs Inline, unlike the BlockingTask commands LimaCreate and BrokerPullAcr, whose operation
    // names it takes.
    static constexpr std::string_view name = "lima_cancel";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::Boolean;
    std::optional<std::string> operation;
    static constexpr auto args() { return std::tuple{arg("operation", &LimaCancel::operation)}; }
};

// --- The runner container in the VM (commands_broker.cpp)

struct BrokerStatus {
    static constexpr std::string_view name = "broker_status";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result =
        s::Object<s::Field<"vm_running", s::Boolean>, s::Field<"image_digest", s::Nullable<s::String>>,
                  s::Field<"image_arch", s::Nullable<s::String>>, s::Field<"container", s::String>,
                  s::Field<"started_at", s::Nullable<s::String>>,
                  s::Field<"instance_uuid", s::Nullable<s::String>>,
                  s::Field<"group_uuid", s::Nullable<s::String>>>;
};

struct BrokerPullAcr {
    static constexpr std::string_view name = "broker_pull_acr";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result = s::String;  // the image digest
    std::string registry;
    std::string reference;
    // Bound to the same key as LimaCreate's operation. The per-struct check in spec_of does not
    // look across structs.
    std::optional<std::string> operation;  // the name lima_cancel reaches it by
    static constexpr auto args() {
        return std::tuple{arg("registry", &BrokerPullAcr::registry),
                          arg("reference", &BrokerPullAcr::reference),
                          arg("operation", &BrokerPullAcr::operation)};
    }
};

struct BrokerLoadImage {
    static constexpr std::string_view name = "broker_load_image";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result = s::String;  // the image digest
    // path is plain text. Unlike BrokerPullAcr, this command has no operation key.
    std::string path;
    static constexpr auto args() { return std::tuple{arg("path", &BrokerLoadImage::path)}; }
};

struct BrokerStart {
    static constexpr std::string_view name = "broker_start";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result = s::Null;
    std::string token;
    std::string group_uuid;
    // Four arguments, the most a struct may bind.
    std::uint32_t max_concurrency = 0;
    bool repository_acquisition = false;
    static constexpr auto args() {
        return std::tuple{arg("token", &BrokerStart::token), arg("groupUuid", &BrokerStart::group_uuid),
                          arg("maxConcurrency", &BrokerStart::max_concurrency),
                          arg("repositoryAcquisition", &BrokerStart::repository_acquisition)};
    }
};

struct BrokerStop {
    static constexpr std::string_view name = "broker_stop";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result = s::Null;
};

struct BrokerLogs {
    static constexpr std::string_view name = "broker_logs";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result = s::String;
    std::optional<std::uint32_t> lines;
    static constexpr auto args() { return std::tuple{arg("lines", &BrokerLogs::lines)}; }
};

// --- Chat sessions (commands_plim.cpp). The commands that name a connection work on the
// application's managed Connections.

struct PlimResolveLink {
    static constexpr std::string_view name = "plim_resolve_link";
    static constexpr Exec exec = Exec::Task;
    using Result = s::Object<s::Field<"client_key", s::String>, s::Field<"app_name", s::Nullable<s::String>>,
                             s::Field<"identity_app_uuid", s::Nullable<s::String>>,
                             s::Field<"chat_url", s::String>, s::Field<"logo_url", s::Nullable<s::String>>>;
    std::string link;
    static constexpr auto args() { return std::tuple{arg("link", &PlimResolveLink::link)}; }
};

struct PlimOpen {
    static constexpr std::string_view name = "plim_open";
    static constexpr Exec exec = Exec::Task;
    using Result = s::Object<s::Field<"public_key", s::String>, s::Field<"bootstrap", s::Any>,
                             s::Field<"state_data", s::Any>, s::Field<"session", s::Number>>;
    std::string connection;
    std::string client_key;
    std::string token;
    std::optional<std::string> display_name;
    // Three Text arguments and one OptText argument. The dispatcher reads them in this order.
    static constexpr auto args() {
        return std::tuple{arg("connection", &PlimOpen::connection), arg("clientKey", &PlimOpen::client_key),
                          arg("token", &PlimOpen::token), arg("displayName", &PlimOpen::display_name)};
    }
};

struct PlimClose {
    static constexpr std::string_view name = "plim_close";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::Null;
    std::string connection;
    // The "session" of the open whose session this close ends; without it, whatever is open.
    std::optional<std::uint32_t> session;
    static constexpr auto args() {
        return std::tuple{arg("connection", &PlimClose::connection), arg("session", &PlimClose::session)};
    }
};

struct PlimSign {
    static constexpr std::string_view name = "plim_sign";
    static constexpr Exec exec = Exec::Inline;
    using Result =
        s::Object<s::Field<"id", s::String>, s::Field<"pubkey", s::String>, s::Field<"created_at", s::Number>,
                  s::Field<"kind", s::Number>, s::Field<"tags", s::Array<s::Array<s::String>>>,
                  s::Field<"content", s::String>, s::Field<"sig", s::String>>;
    std::string connection;
    // event is read as ArgKind::Event into plim::UnsignedEvent. Any member type that kind_of does
    // not list fails to compile.
    plim::UnsignedEvent event;
    static constexpr auto args() {
        return std::tuple{arg("connection", &PlimSign::connection), arg("event", &PlimSign::event)};
    }
};

struct PlimEncryptSelf {
    static constexpr std::string_view name = "plim_encrypt_self";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::String;
    std::string connection;
    std::string plaintext;
    static constexpr auto args() {
        return std::tuple{arg("connection", &PlimEncryptSelf::connection),
                          arg("plaintext", &PlimEncryptSelf::plaintext)};
    }
};

struct PlimDecryptSelf {
    static constexpr std::string_view name = "plim_decrypt_self";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::String;
    std::string connection;
    std::string payload;
    static constexpr auto args() {
        return std::tuple{arg("connection", &PlimDecryptSelf::connection),
                          arg("payload", &PlimDecryptSelf::payload)};
    }
};

struct PlimUserAgent {
    static constexpr std::string_view name = "plim_user_agent";
    static constexpr Exec exec = Exec::Inline;
    using Result = s::String;
};

// Checks the signed events a relay delivered, many per call and never on the GTK thread;
// answers one boolean per event, in order (see plim::verify_events for the bounds).
struct PlimVerifyEvents {
    static constexpr std::string_view name = "plim_verify_events";
    static constexpr Exec exec = Exec::BlockingTask;
    using Result = s::Array<s::Boolean>;
    // events is kept as Json (ArgKind::Value), so the dispatcher passes the whole array on
    // unchanged. Reading each event is left to the body, which runs on the blocking pool.
    Json events;
    static constexpr auto args() { return std::tuple{arg("events", &PlimVerifyEvents::events)}; }
};

// --- The table, in its order.

template <class... Commands>
struct CommandList {
    // Holds no values. It is a pack of types that entries_of and Bodies' Slots unpack, and its
    // size becomes command_count.
    static constexpr std::size_t size = sizeof...(Commands);
};

using Commands =
    CommandList<PkcePair, SecureGet, SecureSet, SecureDelete, LoopbackListen, LoopbackWait, SaveDownload,
                Notify, ShowWindow, SetTrayItems, SetAttentionCount, DeeplinkTake, McpReady, McpExecutable,
                McpResult, AitoolsStatus, AitoolsPreview, AitoolsApply, ComputerUsePermissions,
                ComputerUseOpenSettings, ComputerUsePerform, ComputerUseSetGate, LocalEngineStatus,
                AcpEngines, AcpStart, AcpSend, AcpStop, AcpList, LimaInfo, LimaInstall, LimaCreate, LimaStart,
                LimaStop, LimaDelete, LimaSetResources, LimaLogs, LimaCancel, BrokerStatus, BrokerPullAcr,
                BrokerLoadImage, BrokerStart, BrokerStop, BrokerLogs, PlimResolveLink, PlimOpen, PlimClose,
                PlimSign, PlimEncryptSelf, PlimDecryptSelf, PlimUserAgent, PlimVerifyEvents>;

// Sizes command_entries, the two tuples in Bodies, and the index sequence that
// Bodies::bound(index) folds over.
inline constexpr std::size_t command_count = Commands::size;

// The position of command C in the table; a type that is not a command of the table does not compile.
template <class C, class List = Commands>
inline constexpr std::size_t index_of = [] {
    // dependent_false<C> delays the assert until this primary template is used. That happens only
    // when neither specialization below matches, meaning C was searched through the whole list
    // down to CommandList<>.
    static_assert(dependent_false<C>, "not a command of the table");
    return std::size_t{0};
}();
// Chosen when C heads the list. It is more specialized than the next one, so a type listed twice
// yields its first position.
template <class C, class... Rest>
inline constexpr std::size_t index_of<C, CommandList<C, Rest...>> = 0;
// Each step drops the head and adds one: index_of<SecureSet> = 1 + index_of over the list starting
// at SecureGet = 1 + 1 + 0 = 2.
template <class C, class First, class... Rest>
inline constexpr std::size_t index_of<C, CommandList<First, Rest...>> = 1 + index_of<C, CommandList<Rest...>>;

// Every command, in the table's order.
std::span<const CommandSpec, command_count> command_table();

// Exact, case-sensitive lookup: a branch on the length, then a byte comparison with the few
// names of that length. Allocates nothing. nullptr for an unknown name.
const CommandSpec* find_command(std::string_view name);

// The position of `entry` in command_table().
std::size_t command_index(const CommandSpec& entry);

}  // namespace vistrel::cmd
