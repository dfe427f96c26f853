#pragma once
// Running a process short of descriptors, as a listener meets it when other programs have taken
// what the limit allows.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vistrel::testing {

// Leaves the process exactly `spare` free descriptors until the object goes: every free one below
// the first past all that are open is taken (copies of /dev/null), and the limit is lowered to
// `spare` past it. Gaps among the ones open now are filled, so the count holds either way.
class DescriptorsTaken {
  public:
    explicit DescriptorsTaken(int spare = 0) {
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0) std::abort();
        m_taken.push_back(null);
        // The listing's own descriptor may be the highest; it is closed again when the loop ends.
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        int first_past = -1;
        while (first_past < 0) {
            const int copy = ::fcntl(null, F_DUPFD_CLOEXEC, 0);
            if (copy < 0) std::abort();
            if (copy < highest) {
                m_taken.push_back(copy);
            } else {
                ::close(copy);
                first_past = copy;
            }
        }
        if (::getrlimit(RLIMIT_NOFILE, &m_saved) != 0) std::abort();
        rlimit narrowed = m_saved;
        narrowed.rlim_cur = static_cast<rlim_t>(first_past + spare);
        if (::setrlimit(RLIMIT_NOFILE, &narrowed) != 0) std::abort();
    }
    ~DescriptorsTaken() {
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
        for (int fd : m_taken) ::close(fd);
    }
    DescriptorsTaken(const DescriptorsTaken&) = delete;
    DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

  private:
    std::vector<int> m_taken;
    rlimit m_saved{};
};

}  // namespace vistrel::testing
