/*
 * Declares two plugins, "dialog" and "menu". Each is built around a shared NativeUi and sends
 * every command to a private table of operations. The table is hidden behind a forward-declared
 * type, so the operation structs and their bodies stay in the source file.
 */
#pragma once
#include <memory>

#include "framework/core/plugin.hpp"
#include "plugins/native_ui.hpp"

namespace vistrel::plugins {

class DialogPlugin : public fw::Plugin {
  public:
    explicit DialogPlugin(std::shared_ptr<NativeUi> ui);
    std::string_view name() const override { return "dialog"; }
    bool handle(std::string_view command, fw::Invocation& inv, const fw::Scopes& scopes) override;
    std::span<const std::string_view> operations() const override;

  private:
    struct Table;  // the plugin's operations and their bodies
    // Fixed when the plugin is constructed; handle only reads it.
    std::shared_ptr<const Table> m_operations;
};

class MenuPlugin : public fw::Plugin {
  public:
    explicit MenuPlugin(std::shared_ptr<NativeUi> ui);
    std::string_view name() const override { return "menu"; }
    bool handle(std::string_view command, fw::Invocation& inv, const fw::Scopes& scopes) override;
    std::span<const std::string_view> operations() const override;

  private:
    struct Table;  // the plugin's operations and their bodies
    std::shared_ptr<const Table> m_operations;
};

}  // namespace vistrel::plugins
