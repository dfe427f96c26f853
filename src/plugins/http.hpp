#pragma once
// The HTTP client the page uses for every request ("plugin:http|…"): the program's HTTP client
// underneath, the window's URL scope checked on the URL and on every redirect, cookies kept in
// ".cookies" in the cache folder (mode 0600), the body read in chunks. A request body travels
// as the raw body of "fetch" (its configuration in a header) or, as before, as a JSON array.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "common/http/client.hpp"
#include "framework/core/plugin.hpp"

namespace vistrel::plugins {

class HttpPlugin : public fw::Plugin {
  public:
    // With a raw body, "fetch" reads its clientConfig (JSON, ASCII) from this header.
    static constexpr std::string_view config_header = "x-client-config";

    // `cookie_file` nullopt: <cache dir>/.cookies.
    explicit HttpPlugin(std::optional<std::filesystem::path> cookie_file = std::nullopt);
    ~HttpPlugin() override;
    std::string_view name() const override { return "http"; }
    void setup(fw::AppHandle& app) override;
    bool handle(std::string_view command, fw::Invocation& inv, const fw::Scopes& scopes) override;
    std::span<const std::string_view> operations() const override;

  private:
    struct Table;  // the plugin's operations and their bodies
    std::optional<std::filesystem::path> m_cookie_file;
    std::shared_ptr<http::CookieJar> m_jar;
    std::unique_ptr<Table> m_operations;
};

}  // namespace vistrel::plugins
