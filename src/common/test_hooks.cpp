#include "common/test_hooks.hpp"

#include <atomic>

namespace vistrel {
namespace {

std::atomic<std::shared_ptr<TestHooks>>& installed() {
    static std::atomic<std::shared_ptr<TestHooks>> hooks;
    return hooks;
}

}  // namespace

std::shared_ptr<TestHooks> test_hooks() {
    // Never destroyed: threads may still ask while the process ends.
    static const auto* release = new std::shared_ptr<TestHooks>(std::make_shared<TestHooks>());
    auto hooks = installed().load();
    return hooks ? hooks : *release;
}

std::shared_ptr<TestHooks> install_test_hooks(std::shared_ptr<TestHooks> hooks) {
    return installed().exchange(std::move(hooks));
}

}  // namespace vistrel
