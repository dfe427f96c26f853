#pragma once
// The HTTP client the page uses for every request ("plugin:http|…"): libcurl underneath, the
// window's URL scope checked on the URL and on every redirect, cookies kept in ".cookies" in
// the cache folder (mode 0600), the body read in chunks.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/core/plugin.hpp"

namespace vistrel::plugins {

class CookieJar;

class HttpPlugin : public fw::Plugin {
  public:
    // `cookie_file` nullopt: <cache dir>/.cookies.
    explicit HttpPlugin(std::optional<std::filesystem::path> cookie_file = std::nullopt);
    ~HttpPlugin() override;
    std::string_view name() const override { return "http"; }
    void setup(fw::AppHandle& app) override;
    bool handle(std::string_view command, fw::Invocation& inv, const fw::Scopes& scopes) override;

  private:
    std::optional<std::filesystem::path> m_cookie_file;
    std::shared_ptr<CookieJar> m_jar;
};

}  // namespace vistrel::plugins
