#include "support/descriptors.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace vistrel::testing {
namespace {

std::vector<int> open_all_there_is() {
    std::vector<int> opened;
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0 && opened.size() < 64;
         fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
        opened.push_back(fd);
    return opened;
}

// Exactly the spare descriptors are left, whether the ones open leave gaps below the highest (as
// a caller's shell leaves them) or not, and all are there again once the object goes.
TEST(DescriptorsTaken, LeavesExactlyTheSpareOnes) {
    struct Case {
        const char* name;
        int gaps;
        int spare;
    };
    const Case cases[] = {
        {"no gaps, none spare", 0, 0},
        {"no gaps, one spare", 0, 1},
        {"gaps below, one spare", 3, 1},
        {"gaps below, three spare", 3, 3},
    };
    for (const Case& c : cases) {
        std::vector<int> held;
        for (int i = 0; i < 2 * c.gaps + 1; ++i) held.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        for (int i = 0; i < c.gaps; ++i) ::close(held[2 * i]);
        std::vector<int> opened;
        int last_error = 0;
        {
            const DescriptorsTaken taken(c.spare);
            opened = open_all_there_is();
            last_error = errno;
            for (int fd : opened) ::close(fd);
        }
        EXPECT_EQ(opened.size(), static_cast<std::size_t>(c.spare)) << c.name;
        EXPECT_EQ(last_error, EMFILE) << c.name;
        const std::vector<int> after = open_all_there_is();
        EXPECT_EQ(after.size(), 64u) << c.name << ": the limit was not given back";
        for (int fd : after) ::close(fd);
        for (int i = 0; i < c.gaps; ++i) ::close(held[2 * i + 1]);
        ::close(held.back());
    }
}

}  // namespace
}  // namespace vistrel::testing
