#include "aitools/apply.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <thread>

#include "aitools/messages.hpp"
#include "aitools/plan.hpp"
#include "common/os.hpp"
#include "common/process.hpp"
#include "common/search_path.hpp"
#include "common/test_hooks.hpp"
#include "common/try.hpp"
#include "common/xdg.hpp"

namespace vistrel::aitools {

namespace fs = std::filesystem;

namespace {

std::string lock_refusal(const fs::path& path, std::string_view what) {
    return std::string(msg::lock_failed) + path_text(path) + std::string(msg::lock_failed_after) +
           std::string(what);
}

// Two applies to one file, in this process or in two, must not interleave their read, backup
// and write: each holds an exclusive lock for the whole apply, or does not run. The lock file
// lives in the program's own data folder, never beside the person's file, and stays (removing
// it would let a third apply lock a new file while the second still holds the old one). Neither
// the folder nor the file is taken through a link, and the file must have no other name: a
// name planted there must not make two applies lock two different files.
class ApplyLock {
  public:
    static std::expected<ApplyLock, std::string> take(const fs::path& path, const fs::path& real) {
        auto lock_path = apply_lock_path(real);
        if (!lock_path) return std::unexpected(lock_refusal(path, msg::no_data_folder));
        const fs::path folder = lock_path->parent_path();
        std::error_code ec;
        fs::create_directories(folder.parent_path(), ec);  // a failure shows in the open below
        (void)::mkdir(folder.c_str(), 0700);
        auto dir = os::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (!dir) {
            return std::unexpected(
                lock_refusal(path, std::string(msg::lock_folder_before) + path_text(folder) +
                                       std::string(msg::lock_folder_middle) + dir.error().text() +
                                       std::string(msg::lock_folder_after)));
        }
        auto file_refusal = [&](std::string_view why) {
            return lock_refusal(path, std::string(msg::lock_file_before) + path_text(*lock_path) +
                                          std::string(msg::lock_file_middle) + std::string(why) +
                                          std::string(msg::lock_file_after));
        };
        auto fd = os::open_at(dir->get(), lock_path->filename().c_str(),
                              O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (!fd && fd.error() == ELOOP) return std::unexpected(file_refusal(msg::lock_file_is_link));
        if (!fd) return std::unexpected(file_refusal(fd.error().text()));
        auto st = os::fstat(fd->get());
        if (!st) return std::unexpected(file_refusal(st.error().text()));
        if (!S_ISREG(st->st_mode)) return std::unexpected(file_refusal(msg::lock_file_not_regular));
        if (st->st_nlink != 1) return std::unexpected(file_refusal(msg::lock_file_has_names));
        if (auto locked = os::check([&] { return ::flock(fd->get(), LOCK_EX); }); !locked)
            return std::unexpected(file_refusal(locked.error().text()));
        return ApplyLock(std::move(*fd));
    }

  private:
    explicit ApplyLock(os::Fd fd) : m_fd(std::move(fd)) {}
    os::Fd m_fd;  // closing it releases the lock
};

// FNV-1a: stable across builds and versions, so every copy of the program names one file's
// lock alike. Two paths sharing a name only makes their applies wait for each other.
std::uint64_t path_hash(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

bool is_temp_suffix_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Whether `name` is one of our leftovers beside a file named `file`: a temporary file of a write
// (".{file}.XXXXXX.merovant-tmp") that was killed before it could clear it, or the lock file
// earlier versions kept beside the file (".{file}.merovant-lock").
bool is_our_leftover(std::string_view name, std::string_view file) {
    const std::string start = "." + std::string(file) + ".";
    if (!name.starts_with(start)) return false;
    const std::string_view rest = name.substr(start.size());
    if (rest == "merovant-lock") return true;
    constexpr std::string_view temp_end = ".merovant-tmp";
    return rest.size() == 6 + temp_end.size() && rest.ends_with(temp_end) &&
           std::all_of(rest.begin(), rest.begin() + 6, is_temp_suffix_char);
}

// Called with the apply lock held, so no write of ours to this file is under way: what matches
// our names exactly, is a regular file with no other name and is the person's own is a leftover
// of ours. A name that shares its file with another (a hard link) is not, whatever it is called.
void clear_leftovers(const fs::path& real) {
    const fs::path folder = real.parent_path().empty() ? fs::path(".") : real.parent_path();
    const std::string file = real.filename().native();
    std::error_code ec;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (is_our_leftover(it->path().filename().native(), file)) found.push_back(it->path());
    }
    for (const fs::path& leftover : found) {
        auto st = os::lstat(leftover);
        if (st && S_ISREG(st->st_mode) && st->st_nlink == 1 && st->st_uid == ::geteuid())
            (void)os::unlink(leftover);
    }
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_size_and_time(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Whether the path still leads to the file `read` describes, with the same size, time and bytes
// (or, when the read found no file, still to none). Runs just before the replace.
bool still_as_read(const fs::path& path, const ConfigFile& read) {
    test_hooks()->before_config_replace(path);
    if (!read.text) {
        auto st = os::stat(path);
        return !st && st.error() == ENOENT;
    }
    // Opened as the read opens it.
    auto opened = os::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (!opened) return false;
    auto now = os::fstat(opened->get());
    if (!now || !S_ISREG(now->st_mode)) return false;
    return same_file(read.status, *now) && same_size_and_time(read.status, *now) &&
           file_holds(opened->get(), *read.text);
}

// Whether the file `read` holds open changed since it was read: another program that opened it
// before the path was replaced may still be writing into it.
bool changed_since_read(const ConfigFile& read) {
    auto now = os::fstat(read.fd.get());
    if (!now) return false;  // mutate: skip (fstat of a descriptor held open does not fail)
    return !same_size_and_time(read.status, *now) || !file_holds(read.fd.get(), *read.text);
}

// Whether the held file changes before `until` (looked at once at least, and once more when the
// time is up). Woken by the kernel when it can watch the file, by a short poll otherwise.
bool changes_before(const ConfigFile& read, std::chrono::steady_clock::time_point until) {
    os::Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (watch) {  // mutate: skip (without the watch a change is still seen, only later)
        const std::string held = "/proc/self/fd/" + std::to_string(read.fd.get());
        if (::inotify_add_watch(watch.get(), held.c_str(), IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE) < 0)
            watch.reset();
    }
    for (;;) {
        if (changed_since_read(read)) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return false;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        if (watch) {
            pollfd p{watch.get(), POLLIN, 0};
            (void)os::poll(std::span(&p, 1), static_cast<int>(left.count()));
            char events[4096];  // mutate: skip (its size changes only how many reads it takes)
            while (os::read(watch.get(), events).value_or(0) > 0) {
            }
        } else {
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, held_file_poll));
        }
    }
}

// Writes `text` over the file unless it is no longer what `expected` describes: nothing then,
// and the caller plans again from what the file says now. Gives the new file's status.
std::expected<std::optional<struct stat>, std::string> replace_if_unchanged(const fs::path& path,
                                                                            const ConfigFile& expected,
                                                                            std::string_view text) {
    const bool absent = !expected.text;
    auto written = os::write_file_atomically(
        path, text, [&] { return still_as_read(path, expected); }, absent);
    if (written) return *written;
    if (written.error() == ECANCELED || (absent && written.error() == EEXIST)) return std::nullopt;
    return std::unexpected(*write_error_message(written.error().text(), path));
}

std::string kept_changing(const fs::path& path) {
    return path_text(path) + std::string(msg::kept_changing_after);
}

// Copies the file `in` holds open, from its start, to the backup's place.
std::expected<void, std::string> copy_backup(const os::Fd& in, const fs::path& backup) {
    const struct stat st = TRY(os::fstat(in.get()));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("the source is not a regular file"));
    mode_t mode = st.st_mode & 07777;
    // Never through a link planted at the backup's name, and the copy's bits are set before
    // the first byte, since the source may hold credentials.
    os::Fd out = TRY(os::open(backup, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    TRY(os::check([&] { return ::fchmod(out.get(), mode); }));
    // The kernel copies without bringing the bytes through here; plain reads where it cannot.
    bool copied = false;
    loff_t from = 0;
    for (;;) {
        auto n = os::call([&] { return ::copy_file_range(in.get(), &from, out.get(), nullptr, 1 << 30, 0); });
        if (!n) {
            const int e = n.error().code;
            if (copied || (e != EXDEV && e != EINVAL && e != ENOSYS && e != EOPNOTSUPP))
                return std::unexpected(n.error().text());
            break;
        }
        if (*n == 0) {
            TRY(out.close());
            return {};
        }
        copied = true;
    }
    char buffer[1 << 16];  // mutate: skip (its size changes only how many reads it takes)
    for (;;) {
        const std::size_t n = TRY(os::pread(in.get(), buffer, from));
        if (n == 0) break;
        TRY(os::write_all(out.get(), std::string_view(buffer, n)));
        from += static_cast<loff_t>(n);
    }
    TRY(out.close());
    return {};
}

std::string status_text(const process::ExitStatus& status) {
    if (status.code) return "exit status: " + std::to_string(*status.code);
    if (status.signal) {
        const char* name = sigabbrev_np(*status.signal);
        return "signal: " + std::to_string(*status.signal) + (name ? std::string(" (SIG") + name + ")" : "");
    }
    return "exit status: unknown";
}

ToolApplyResult changed(AiTool tool, const std::optional<std::string>& backup, std::string how) {
    return ToolApplyResult{tool, true, backup, std::move(how)};
}

struct Wish {
    AiTool tool;
    std::string_view executable;
    bool connect;
};

// Puts `planned`, the plan made from `read`, in place of the file at `path`, and makes sure no
// save of another program is lost on the way. Such a program may
// - replace the path, or write the file, before the replace: the check just before it sees that,
//   and the file is read and planned again;
// - have opened the file before the replace and write into it afterwards (a program saving in
//   place empties the file, then writes): its text lands in the file that was read, which no
//   longer is at the path. So the file that was read stays open, and after the replace it is
//   looked at through that descriptor: when it changed since the read, its new text is the
//   person's, and it is planned again and put in place again. A file read empty is a save under
//   way until shown otherwise: it is watched for a while after the replace.
// After `replace_rounds` tries, or when the new text cannot be planned, the person's text is put
// back in place of this app's and the apply says why it stopped. With `back_up`, the backup is
// made again from each text planned from, so it holds what the person last had.
std::expected<ToolApplyResult, std::string> replace_in_rounds(const fs::path& path, const Wish& wish,
                                                              ConfigFile read, std::string planned,
                                                              std::optional<std::string> backup,
                                                              bool back_up) {
    ConfigFile ours;  // this apply's text once it is in place (no descriptor)
    const ConfigFile* in_place = &read;
    using Clock = std::chrono::steady_clock;
    Clock::time_point watch_until = Clock::time_point::min();  // min: no file read empty yet
    // The person's text where this app's replaced it, and the reason to stop.
    auto stop = [&](std::string why) -> std::expected<ToolApplyResult, std::string> {
        if (in_place == &ours && read.text) (void)replace_if_unchanged(path, ours, *read.text);
        return std::unexpected(std::move(why));
    };
    for (int round = 0;; ++round) {
        if (round > 0) {
            auto replanned = plan_config_edit(wish.tool, read.text ? std::string_view(*read.text) : "",
                                              wish.executable, wish.connect);
            if (!replanned) return stop(std::move(replanned.error()));
            planned = std::move(*replanned);
        }
        if (back_up && read.text) {
            const fs::path target = backup_path_for(path);
            if (auto copied = copy_backup(read.fd, target); !copied)
                return stop(std::string(msg::backup_failed) + path_text(path) + ": " + copied.error());
            backup = path_text(target);
        }
        auto replaced = replace_if_unchanged(path, *in_place, planned);
        if (!replaced) return stop(std::move(replaced.error()));
        if (!*replaced) {
            if (round + 1 == replace_rounds) return std::unexpected(kept_changing(path));
            read = TRY(read_config_file(path));
            in_place = &read;
            watch_until = Clock::time_point::min();  // a file read empty afresh is watched afresh
            continue;
        }
        ours.text = std::exchange(planned, {});  // planned afresh in the next round
        ours.status = **replaced;
        in_place = &ours;
        test_hooks()->after_config_replace(path);
        if (!read.text) return changed(wish.tool, backup, std::string(msg::edited) + path_text(path));
        const auto now = Clock::now();
        if (read.text->empty() && watch_until == Clock::time_point::min())
            watch_until = now + held_file_watch;
        if (!changes_before(read, read.text->empty() ? watch_until : now))
            return changed(wish.tool, backup, std::string(msg::edited) + path_text(path));
        TRY(read_config_file_again(read));
        if (round + 1 == replace_rounds) return stop(kept_changing(path));
    }
}

}  // namespace

Json to_json_value(const ToolApplyResult& r) {
    Json out = Json::object();
    out["id"] = std::string(tool_id(r.tool));
    out["changed"] = r.changed;
    out["backup_path"] = r.backup_path ? Json(*r.backup_path) : Json(nullptr);
    out["how"] = r.how;
    return out;
}

fs::path backup_path_for(const fs::path& path) {
    fs::path out = path;
    out.replace_filename(path.filename().native() + ".bak");
    return out;
}

std::optional<std::string> write_error_message(const std::optional<std::string>& error,
                                               const fs::path& path) {
    if (!error) return std::nullopt;
    return std::string(msg::write_failed) + path_text(path) + ": " + *error;
}

std::vector<std::string> claude_add_args(std::string_view executable) {
    return {"mcp", "add", "--scope", "user", std::string(entry_key), "--", std::string(executable), "mcp"};
}

std::vector<std::string> claude_remove_args() {
    return {"mcp", "remove", "--scope", "user", std::string(entry_key)};
}

std::expected<void, std::string> run_claude_cli(const fs::path& program, const ToolEnvironment& env,
                                                const std::vector<std::string>& args,
                                                std::chrono::milliseconds time_limit) {
    process::SpawnOptions options;
    options.program = program.native();
    options.args = args;
    options.stdin_mode = process::Stdio::Null;  // mutate: skip (the default, stated beside the others)
    options.stdout_mode = process::Stdio::Null;
    options.stderr_mode = process::Stdio::Null;
    if (auto joined = join_search_path(tool_search_path())) options.env.emplace_back("PATH", *joined);
    if (env.claude_config_dir) options.env.emplace_back("CLAUDE_CONFIG_DIR", *env.claude_config_dir);
    auto child = TRY(process::spawn(options));
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (auto status = child.try_wait()) {
            if (status->success()) return {};
            return std::unexpected(std::string(msg::cli_exited) + status_text(*status));
        }
        if (std::chrono::steady_clock::now() - start > time_limit) {
            child.kill(SIGKILL);
            child.wait();
            return std::unexpected(std::string(msg::cli_too_long));
        }
        std::this_thread::sleep_for(claude_cli_poll);
    }
}

bool file_holds(int fd, std::string_view text) {
    // Compared piece by piece as it is read: a large file is not held twice (a second copy of it
    // costs more in fresh pages than the comparison itself).
    std::vector<char> buffer(std::min<std::size_t>(text.size() + 1, 1 << 16));
    std::size_t compared = 0;
    for (;;) {
        auto n = os::pread(fd, buffer, static_cast<off_t>(compared));
        if (!n) return false;
        if (*n == 0) return compared == text.size();
        if (*n > text.size() - compared || std::memcmp(buffer.data(), text.data() + compared, *n) != 0)
            return false;
        compared += *n;
    }
}

std::optional<fs::path> apply_lock_path(const fs::path& real) {
    auto data = xdg::app_data_dir();
    if (!data) return std::nullopt;
    char name[32];
    std::snprintf(name, sizeof name, "aitools-%016llx.lock",
                  static_cast<unsigned long long>(path_hash(real.native())));
    return *data / "locks" / name;
}

std::expected<ToolApplyResult, std::string> apply_ai_tool_config_with(
    const ToolEnvironment& env, AiTool tool, std::string_view executable, bool connect,
    std::chrono::milliseconds cli_time_limit) {
    TRY(check_lasting_exe_path(executable));
    const fs::path path = ai_tool_config_path(tool, env);
    const fs::path real = os::resolve_real_path(path);
    const ApplyLock lock = TRY(ApplyLock::take(path, real));
    clear_leftovers(real);

    // The text is planned from where it was read: a large file is not copied.
    const Wish wish{tool, executable, connect};
    ConfigFile read = TRY(read_config_file(path));
    const bool exists = read.text.has_value();
    std::string planned =
        TRY(plan_config_edit(tool, exists ? std::string_view(*read.text) : "", executable, connect));
    if ((!exists && !connect) || (exists && planned == *read.text))
        return ToolApplyResult{tool, false, std::nullopt, std::string(msg::up_to_date)};

    // Another program may save the file while this runs (some tools rewrite theirs often); see
    // replace_in_rounds.
    if (!(tool == AiTool::ClaudeCode && env.claude_cli))
        return replace_in_rounds(path, wish, std::move(read), std::move(planned), std::nullopt, true);

    std::optional<std::string> backup;
    if (exists) {
        const fs::path target = backup_path_for(path);
        if (auto copied = copy_backup(read.fd, target); !copied)
            return std::unexpected(std::string(msg::backup_failed) + path_text(path) + ": " + copied.error());
        backup = path_text(target);
    }

    // Through the tool's own program; its outcome is judged by what the file says afterwards.
    auto entry = read_server_entry(tool, exists ? std::string_view(*read.text) : "");
    LinkState link = classify_link(entry ? *entry : std::nullopt, executable);
    bool ran = true;
    if (connect) {
        if (link == LinkState::OtherCopy)
            ran = run_claude_cli(*env.claude_cli, env, claude_remove_args(), cli_time_limit).has_value();
        if (ran)
            ran =
                run_claude_cli(*env.claude_cli, env, claude_add_args(executable), cli_time_limit).has_value();
    } else {
        ran = run_claude_cli(*env.claude_cli, env, claude_remove_args(), cli_time_limit).has_value();
    }
    if (ran) {
        ToolStatus status = ai_tool_status(env, tool, executable);
        if (connect && status.link == LinkState::Connected)
            return changed(tool, backup, std::string(msg::how_cli_add));
        if (!connect && status.link == LinkState::Absent)
            return changed(tool, backup, std::string(msg::how_cli_remove));
    }

    // The file itself, with the same care as above; the backup stays the one made before the runs.
    ConfigFile again = TRY(read_config_file(path));
    std::string replanned =
        TRY(plan_config_edit(tool, again.text ? std::string_view(*again.text) : "", executable, connect));
    return replace_in_rounds(path, wish, std::move(again), std::move(replanned), backup, false);
}

std::expected<ToolApplyResult, std::string> apply_ai_tool_config(std::string_view id, bool connect) {
    auto start = TRY(start_tool_command(id));
    return apply_ai_tool_config_with(start.env, start.tool, start.executable, connect);
}

}  // namespace vistrel::aitools
