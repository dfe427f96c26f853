#pragma once
// The tray menu as a desktop's tray reads it over D-Bus ("com.canonical.dbusmenu"): numbered
// items under the root item 0, and a layout revision that grows with every replacement. An
// entry that a replacement keeps as it was keeps its number; any other gets a number never used
// before, so a click on an entry of a menu that was replaced in the meantime means that entry
// or nothing, never the entry that took its place.
//
// Thread-safe: the GTK thread replaces the menu while the bus thread answers the tray.
#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/tray.hpp"

namespace vistrel::shell {

class DbusMenu {
  public:
    // The interface description the bus object is registered with.
    static const char* introspection_xml();

    // Replaces every entry; returns the new layout revision.
    std::uint32_t replace(const std::vector<MenuEntry>& entries);
    std::uint32_t revision() const;

    // Answers a method call of the menu interface: the reply's value (floating, or nullptr for an
    // empty reply) and, for a click on a current entry, that entry's id in `clicked`. An
    // unknown item or method is an error text.
    struct Answer {
        GVariant* reply = nullptr;
        std::vector<std::string> clicked;
    };
    std::expected<Answer, std::string> call(std::string_view method, GVariant* parameters) const;
    // A property of the menu interface itself (floating), or nullptr for an unknown one.
    static GVariant* property(std::string_view name);

    // A label as the menu shows it: the tray reads "_" as the mark of a keyboard mnemonic, and
    // ours have none, so each is doubled.
    static std::string escape_label(std::string_view text);

  private:
    struct Item {
        std::int32_t number;
        MenuEntry entry;
    };
    const Item* find(std::int32_t number) const;
    GVariant* item_properties(const Item* item, GVariant* names) const;
    GVariant* layout_of(const Item* item, std::int32_t depth, GVariant* names) const;

    mutable std::mutex m_mutex;
    std::vector<Item> m_items;
    std::uint32_t m_revision = 0;
    std::int32_t m_next_number = 1;
};

}  // namespace vistrel::shell
