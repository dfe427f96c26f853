#pragma once
// Test hooks a test sets as it needs (see src/common/test_hooks.hpp): installed while an
// InstalledHooks lives, the previous ones back afterwards.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/test_hooks.hpp"

namespace vistrel::testing {

class FakeHooks final : public TestHooks {
  public:
    // Set these before the code under test runs.
    std::optional<std::vector<std::string>> tool_folders;
    std::optional<std::string> api_base, platform_ca;
    std::vector<std::string> http_scope;
    bool walk = false;
    bool loopback = false;               // updates over http from the loopback address
    std::atomic<int> rename_failure{0};  // the next rename takes it
    std::function<void(const std::filesystem::path&)> on_config_replace;
    std::function<void(const std::filesystem::path&)> on_config_replaced;

    std::optional<std::string> platform_api_base() const override { return api_base; }
    std::optional<std::string> platform_ca_file() const override { return platform_ca; }
    std::vector<std::string> extra_http_scope() const override { return http_scope; }
    std::optional<std::vector<std::string>> fixed_tool_folders() const override { return tool_folders; }
    int take_rename_failure() override { return rename_failure.exchange(0); }
    void before_config_replace(const std::filesystem::path& path) override {
        if (on_config_replace) on_config_replace(path);
    }
    void after_config_replace(const std::filesystem::path& path) override {
        if (on_config_replaced) on_config_replaced(path);
    }
    bool open_by_walk() const override { return walk; }
    bool loopback_updates() const override { return loopback; }
};

class InstalledHooks {
  public:
    InstalledHooks() : m_hooks(std::make_shared<FakeHooks>()), m_previous(install_test_hooks(m_hooks)) {}
    ~InstalledHooks() { install_test_hooks(m_previous); }
    InstalledHooks(const InstalledHooks&) = delete;
    InstalledHooks& operator=(const InstalledHooks&) = delete;

    FakeHooks* operator->() const { return m_hooks.get(); }

  private:
    std::shared_ptr<FakeHooks> m_hooks;
    std::shared_ptr<TestHooks> m_previous;
};

}  // namespace vistrel::testing
