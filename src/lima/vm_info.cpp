/*
 * Describes the agents VM to the page. listed_agents_vm runs `limactl list --json` with a
 * 30-second limit and takes the first line whose object has the name AGENTS_VM_NAME. It copies
 * that object's status, arch, sizes and VM type, and measures the disk space used by the VM's
 * folder under the Lima home with `du -sk`. lima_info_job adds the tool's path and version to this
 * in one JSON object. lima_logs reads ha.stderr.log backwards from its end and turns each line
 * into a message with lima_log_message.
 */
#include "lima/vm_info.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <deque>

#include "common/os.hpp"
#include "common/process.hpp"
#include "common/search_path.hpp"
#include "common/text.hpp"
#include "common/try.hpp"
#include "lima/runner.hpp"

namespace vistrel::lima {

namespace {

// Accepts unsigned or nonnegative signed integers: "cpus": 4 gives 4, while -1, 2.5, a string or
// an absent key give nullopt.
std::optional<std::uint64_t> unsigned_member(const Json& entry, std::string_view key) {
    const Json* v = json_find(entry, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::string> text_member(const Json& entry, std::string_view key) {
    const Json* v = json_find(entry, key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

// An absent value becomes JSON null, so to_json always writes all seven keys.
Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_json(const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// status is always a string, and it is empty when the listing had none.
Json VmInfo::to_json() const {
    Json j = Json::object();
    j["status"] = status;
    j["arch"] = optional_json(arch);
    j["cpus"] = optional_json(cpus);
    j["memory_bytes"] = optional_json(memory_bytes);
    j["disk_bytes"] = optional_json(disk_bytes);
    j["used_bytes"] = optional_json(used_bytes);
    j["vm_type"] = optional_json(vm_type);
    return j;
}

// The listing holds one JSON object per line; empty lines, unparsable lines and non-objects are
// skipped, and the first object with a matching name wins, including an unterminated last line.
std::optional<Json> find_agents_vm_entry(std::string_view listing) {
    std::size_t start = 0;
    while (start < listing.size()) {
        auto nl = listing.find('\n', start);
        std::string_view piece =
            listing.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? listing.size() : nl + 1;
        auto parsed = parse_json(piece);
        if (!parsed || !parsed->is_object()) continue;
        const Json* name = json_find(*parsed, "name");
        if (name && name->is_string() && name->get_ref<const std::string&>() == AGENTS_VM_NAME)
            return *parsed;
    }
    return std::nullopt;
}

// Example: "1234\t/path\n" gives 1234 KiB, that is 1263616 bytes; one leading '+' is allowed.
std::optional<std::uint64_t> parse_du_output(std::string_view output) {
    std::string decoded = text::utf8_lossy(output);
    std::string_view rest = text::trim_start(decoded);
    std::size_t end = 0;
    // The first word ends at white space; for "du" that is a tab or a blank.
    while (end < rest.size() && !text::trim(rest.substr(end, 1)).empty()) ++end;
    std::string_view word = rest.substr(0, end);
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    if (word.empty()) return std::nullopt;
    std::uint64_t kib = 0;
    auto r = std::from_chars(word.data(), word.data() + word.size(), kib);
    // The whole first word must be digits; "12k" or a number too large for 64 bits is rejected.
    if (r.ec != std::errc() || r.ptr != word.data() + word.size()) return std::nullopt;
    // Rejects counts whose byte value would overflow 64 bits.
    if (kib > UINT64_MAX / 1024) return std::nullopt;
    return kib * 1024;
}

namespace {

// nullopt when du is not found or the run fails; otherwise whatever the first word of its output
// parses to.
std::optional<std::uint64_t> measure_used_bytes(const std::filesystem::path& folder) {
    process::RunOptions run;
    // "du" is the system's own program: looked up on our PATH, not the tool search path.
    auto du = find_on_process_path("du");
    if (!du) return std::nullopt;
    run.spawn.program = *du;
    run.spawn.args = {"-sk", folder.string()};
    run.poll_interval = std::chrono::milliseconds(30);  // mutate: skip (a poll's pace)
    auto result = process::run(run);
    if (!result) return std::nullopt;
    return parse_du_output(result->out);
}

}  // namespace

// Turns a failed listing into "no VM"; callers that must tell the two apart use listed_agents_vm.
std::optional<VmInfo> agents_vm_info() { return listed_agents_vm().value_or(std::nullopt); }

std::expected<std::optional<VmInfo>, std::string> listed_agents_vm() {
    auto listing = run_limactl_captured({"list", "--json"}, std::chrono::seconds(30));
    if (!listing)
        return std::unexpected(std::string("The VM tool did not say which VMs exist: ") + listing.error());
    auto entry = find_agents_vm_entry(*listing);
    // A listing without the agents VM is a success holding nullopt.
    if (!entry) return std::nullopt;
    auto home = lima_home_folder();
    // A home folder that cannot be made also gives nullopt here.
    if (!home) return std::nullopt;
    VmInfo info;
    // A missing or non-string status leaves status empty.
    if (auto status = text_member(*entry, "status")) info.status = *status;
    info.arch = text_member(*entry, "arch");
    info.cpus = unsigned_member(*entry, "cpus");
    info.memory_bytes = unsigned_member(*entry, "memory");
    info.disk_bytes = unsigned_member(*entry, "disk");
    info.vm_type = text_member(*entry, "vmType");
    // The folder is <Lima home>/<AGENTS_VM_NAME>; used_bytes stays nullopt when du gives nothing
    // usable.
    info.used_bytes = measure_used_bytes(*home / std::string(AGENTS_VM_NAME));
    return info;
}

// limactl and version stay null when no tool is found, and version also stays null when
// `--version` fails; a home folder error or a failed listing makes the whole job fail.
std::expected<Json, std::string> lima_info_job() {
    auto tool = find_limactl();
    Json version = nullptr;
    Json limactl = nullptr;
    bool app_managed = false;
    if (tool) {
        auto v = run_limactl_captured({"--version"}, std::chrono::seconds(15));
        if (v) version = std::string(text::trim(*v));
        limactl = text::utf8_lossy(tool->path.string());
        app_managed = tool->app_managed;
    }
    auto home = TRY(lima_home_folder());
    Json vm = nullptr;
    // A listing that failed is not "no VM": the page would offer to create one that exists.
    if (tool) {
        if (auto info = TRY(listed_agents_vm())) vm = info->to_json();
    }
    Json result = Json::object();
    result["limactl"] = limactl;
    result["version"] = version;
    result["app_managed"] = app_managed;
    result["lima_home"] = text::utf8_lossy(home.string());
    result["vm"] = vm;
    return result;
}

std::string tail_log_messages(const std::string& path, std::size_t count) {
    if (count == 0) return {};
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO; anything but a regular file
    // is then refused.
    auto fd = os::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (!fd) return {};
    auto st = os::fstat(fd->get());
    if (!st || !S_ISREG(st->st_mode)) return {};
    // Read backwards in blocks until `count` messages are complete (or the file's start), so a
    // long log costs only its tail.
    std::deque<std::string> messages;  // newest first while collecting
    std::string carry;                 // the start of a line whose beginning is not read yet
    off_t pos = st->st_size;
    constexpr off_t block_size = 64 * 1024;
    bool first_piece = true;  // a last empty piece after a final "\n" does not count
    auto take_line = [&](std::string_view line) {
        if (first_piece) {
            first_piece = false;
            if (line.empty()) return;
        }
        std::string message = lima_log_message(text::utf8_lossy(line));
        if (!message.empty()) messages.push_back(std::move(message));
    };
    // Example: "a\nb\n" with count 5 reads one block, skips the empty piece after the last '\n',
    // takes "b", keeps "a" as carry, and takes it at the file's start, giving "a\nb".
    while (pos > 0 && messages.size() < count) {
        off_t size = std::min(block_size, pos);
        pos -= size;
        std::string block(static_cast<std::size_t>(size), '\0');
        auto got = os::pread(fd->get(), block, pos);
        if (!got || *got != block.size()) break;  // mutate: skip (a regular file reads whole)
        // The carry is the rest of the line that begins in this earlier block, so appending it
        // makes that line whole.
        block += carry;
        std::size_t end = block.size();
        for (;;) {
            // The guard on end == 0 keeps end - 1 from wrapping around.
            auto nl = end == 0 ? std::string::npos : block.rfind('\n', end - 1);
            if (nl == std::string::npos) break;
            take_line(std::string_view(block).substr(nl + 1, end - nl - 1));
            end = nl;
            if (messages.size() >= count) break;  // mutate: skip (reading on only costs time)
        }
        carry = block.substr(0, end);
    }
    // The file's first line has no '\n' before it, so it is taken only from the carry once the
    // start is reached.
    if (pos == 0 && messages.size() < count) take_line(carry);
    std::size_t n = std::min(count, messages.size());
    std::string out;
    // messages is newest first, so walking from n-1 down to 0 puts the output oldest first, joined
    // by '\n'.
    for (std::size_t i = n; i-- > 0;) {
        out += messages[i];
        if (i) out += '\n';
    }
    return out;
}

std::expected<std::string, std::string> lima_logs(std::optional<std::uint64_t> lines) {
    auto home = TRY(lima_home_folder());
    // Asking for 5000 lines gives 2000; no request gives 200, and 0 gives an empty answer.
    std::size_t n = lines ? static_cast<std::size_t>(std::min<std::uint64_t>(*lines, 2000)) : 200;
    auto log = home / std::string(AGENTS_VM_NAME) / "ha.stderr.log";
    return tail_log_messages(log.string(), n);
}

}  // namespace vistrel::lima
