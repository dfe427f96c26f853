#include "common/os.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/try.hpp"
#include "support/temp_dir.hpp"

namespace os = vistrel::os;

namespace {

TEST(Os, ErrorTextNamesTheErrorAndItsNumber) {
    EXPECT_EQ(os::error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os::Error{EPIPE}.text(), "Broken pipe (os error 32)");
    EXPECT_EQ(std::string(os::Error{EACCES}), "Permission denied (os error 13)");
}

TEST(Os, APathErrorNamesTheFileBeforeTheError) {
    EXPECT_EQ(os::path_error("/home/me/.config/state.json", os::Error{ENOSPC}),
              "/home/me/.config/state.json: No space left on device (os error 28)");
}

TEST(Os, FailedCallsCarryTheirErrorNumber) {
    auto opened = os::open("/nonexistent/file", O_RDONLY | O_CLOEXEC);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), ENOENT);
    auto status = os::stat("/nonexistent");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code, ENOENT);
}

TEST(Os, WriteAllToAClosedReaderIsAnErrorNotASignal) {
    auto pipe = os::pipe(O_CLOEXEC);
    ASSERT_TRUE(pipe);
    pipe->read.reset();
    auto r = os::write_all(pipe->write.get(), "data");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Broken pipe (os error 32)");
}

TEST(Os, WriteAllFillsANonBlockingPipeAsItDrains) {
    auto pipe = os::pipe(O_CLOEXEC | O_NONBLOCK);
    ASSERT_TRUE(pipe);
    // Several times the pipe's own buffer, so the writer meets EAGAIN and has to wait.
    const std::string data(1 << 20, 'x');
    std::string got;
    std::thread reader([&] {
        ::fcntl(pipe->read.get(), F_SETFL, 0);
        got = os::read_all(pipe->read.get()).value_or("read failed");
    });
    EXPECT_TRUE(os::write_all(pipe->write.get(), data));
    pipe->write.reset();
    reader.join();
    EXPECT_EQ(got.size(), data.size());
}

TEST(Os, ReadAllStopsAtItsLimit) {
    struct Case {
        std::size_t size, limit;
        bool fits;
    };
    for (const Case c : {Case{0, 0, true}, Case{10, 10, true}, Case{11, 10, false},
                         Case{200000, 100000, false}, Case{200000, 300000, true}}) {
        auto pipe = os::pipe(O_CLOEXEC);
        ASSERT_TRUE(pipe);
        std::thread writer([&] {
            (void)os::write_all(pipe->write.get(), std::string(c.size, 'a'));
            pipe->write.reset();
        });
        auto r = os::read_all(pipe->read.get(), c.limit);
        pipe->read.reset();  // a writer still trying to fill the pipe gets EPIPE, not stuck
        writer.join();
        if (c.fits) {
            ASSERT_TRUE(r) << c.size;
            EXPECT_EQ(r->size(), c.size);
        } else {
            ASSERT_FALSE(r) << c.size;
            EXPECT_EQ(r.error(), EFBIG);
        }
    }
}

TEST(Os, ReadAllOfARegularFileLargerThanItsFirstGuess) {
    std::string name = (std::filesystem::temp_directory_path() / "vistrel-os-XXXXXX").string();
    os::Fd file(::mkstemp(name.data()));
    ASSERT_TRUE(file);
    ::unlink(name.c_str());
    const std::string text(300000, 'z');
    ASSERT_TRUE(os::write_all(file.get(), text));
    ::lseek(file.get(), 0, SEEK_SET);
    EXPECT_EQ(os::read_all(file.get()).value_or(""), text);
}

// The window's state and theme and the login entry are written through this: a file the person
// keeps private stays private, one they keep elsewhere behind a link stays there, and a fresh
// one is created for their eyes only.
TEST(Os, AWriteKeepsTheFilesModeAndLinks) {
    const std::filesystem::path root = vistrel::testing::make_temp_dir("vistrel-write");
    struct Case {
        const char* name;
        bool exists;
        mode_t mode;  // of the existing file
        bool through_link;
        mode_t expected_mode;
    };
    const Case cases[] = {
        {"private", true, 0600, false, 0600},
        {"shared", true, 0644, false, 0644},
        {"fresh", false, 0, false, 0600},
        {"linked", true, 0640, true, 0640},
    };
    for (const auto& c : cases) {
        const std::filesystem::path target = root / "kept" / c.name;
        const std::filesystem::path path = c.through_link ? root / "config" / c.name : target;
        std::filesystem::create_directories(target.parent_path());
        if (c.exists) {
            std::ofstream(target) << "old";
            ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
        }
        if (c.through_link) {
            std::filesystem::create_directories(path.parent_path());
            std::filesystem::create_symlink(target, path);
        }
        auto r = os::write_file_atomically(path, "new");
        ASSERT_TRUE(r) << c.name << ": " << r.error().text();
        std::ifstream in(target);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "new") << c.name;
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0) << c.name;
        EXPECT_EQ(st.st_mode & 07777, c.expected_mode) << c.name;
        EXPECT_EQ(std::filesystem::is_symlink(path), c.through_link) << c.name;
    }
    std::filesystem::remove_all(root);
}

// A write meant for a file that did not exist leaves one that appeared meanwhile alone; the
// status given back is that of the file now in place.
TEST(Os, AWriteOnlyIfAbsentLeavesAFileThatAppeared) {
    const std::filesystem::path root = vistrel::testing::make_temp_dir("vistrel-absent");
    const std::filesystem::path path = root / "config.json";
    auto fresh = os::write_file_atomically(path, "ours", {}, true);
    ASSERT_TRUE(fresh) << fresh.error().text();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(fresh->st_ino, st.st_ino);
    EXPECT_EQ(fresh->st_size, 4);
    EXPECT_EQ(fresh->st_mtim.tv_nsec, st.st_mtim.tv_nsec);

    std::ofstream(path) << "theirs";
    auto again = os::write_file_atomically(path, "ours", {}, true);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), EEXIST);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "theirs");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"config.json"}) << "the temporary file is removed";
    std::filesystem::remove_all(root);
}

TEST(Os, FdClosesWhatItOwnsOnceOnly) {
    auto pipe = os::pipe(O_CLOEXEC);
    ASSERT_TRUE(pipe);
    const int raw = pipe->write.get();
    os::Fd moved = std::move(pipe->write);
    EXPECT_FALSE(pipe->write);
    EXPECT_EQ(moved.get(), raw);
    EXPECT_TRUE(moved.close());
    EXPECT_FALSE(moved);
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1) << "closed";
    // The reader sees the end of the stream, since the only write end is gone.
    EXPECT_EQ(os::read_all(pipe->read.get()).value_or("x"), "");
}

std::atomic<int> g_signals{0};

TEST(Os, ASignalDuringABlockingReadIsNotAnError) {
    struct sigaction action {};
    action.sa_handler = [](int) { g_signals.fetch_add(1); };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the read comes back with EINTR
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
    auto pipe = os::pipe(O_CLOEXEC);
    ASSERT_TRUE(pipe);
    std::atomic<bool> reading{false};
    os::Result<std::size_t> got = 0;
    char buffer[16];
    pthread_t reader_thread{};
    std::thread reader([&] {
        reader_thread = pthread_self();
        reading = true;
        got = os::read(pipe->read.get(), buffer);
    });
    while (!reading) std::this_thread::yield();
    // Interrupt the read until the handler ran at least once, then give it its bytes.
    while (g_signals.load() == 0) {
        ::pthread_kill(reader_thread, SIGUSR1);
        std::this_thread::yield();
    }
    ASSERT_TRUE(os::write_all(pipe->write.get(), "ok"));
    reader.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(std::string(buffer, *got), "ok");
}

// TRY: the value on success, the error returned as is or turned into the caller's error type.
std::expected<int, std::string> half(int n) {
    if (n % 2 != 0) return std::unexpected("odd: " + std::to_string(n));
    return n / 2;
}
std::expected<int, std::string> quarter(int n) { return half(TRY(half(n))); }
std::expected<std::string, std::string> file_text(const char* path) {
    os::Fd fd = TRY(os::open(path, O_RDONLY | O_CLOEXEC));
    return TRY(os::read_all(fd.get()));
}
std::expected<void, std::string> both(int a, int b) {
    TRY(half(a));
    TRY(half(b));
    return {};
}

TEST(Try, PassesValuesOnAndReturnsTheFirstError) {
    EXPECT_EQ(quarter(8).value_or(-1), 2);
    EXPECT_EQ(quarter(6).error(), "odd: 3");
    EXPECT_EQ(quarter(5).error(), "odd: 5");
    EXPECT_TRUE(both(2, 4));
    EXPECT_EQ(both(2, 3).error(), "odd: 3");
    EXPECT_EQ(file_text("/nonexistent").error(), "No such file or directory (os error 2)");
}

}  // namespace
