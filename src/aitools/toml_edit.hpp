#pragma once
// The Codex configuration is TOML. The edit works on the text itself: it removes the lines of
// the old "merovant" entry and inserts the new table as lines of its own, so comments, blank
// lines, spacing, quoting, key order and line ends of everything else stay byte for byte.
// A TOML reader reads the input once; what the edit takes out must be, by that reader, exactly
// the old entry before the text is handed on.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "aitools/tools.hpp"

namespace vistrel::aitools {

// The "merovant" entry of the document; the error is the reader's text with its position. The
// entries of the last texts read or written by an edit are kept, so the status shown after a
// preview or an edit does not read the file again.
std::expected<std::optional<ServerEntry>, std::string> toml_server_entry(std::string_view text);

// How many bytes the TOML library has read in this process: reading a large file costs more
// than all else of an edit, so the tests and the benchmark watch it.
std::size_t toml_bytes_read();

// A file read once for both the entry's classification and the edit (a large file's reading
// costs more than everything else of the edit). `text` must outlive it.
class TomlConfig {
  public:
    // The error is the reader's text with its position.
    static std::expected<TomlConfig, std::string> read(std::string_view text);
    TomlConfig(TomlConfig&&) noexcept;
    TomlConfig& operator=(TomlConfig&&) noexcept;
    ~TomlConfig();

    const std::optional<ServerEntry>& entry() const { return m_entry; }
    // The new text for connect (the entry starts `executable` with "mcp") or disconnect, or the
    // refusal for the person; uses the reading up. The caller has already refused a foreign entry.
    std::expected<std::string, std::string> plan_edit(std::string_view executable, bool connect) &&;

  private:
    struct Document;
    TomlConfig(std::string_view text, std::unique_ptr<Document> document, std::optional<ServerEntry> entry);
    std::string_view m_text;
    std::unique_ptr<Document> m_document;
    std::optional<ServerEntry> m_entry;
};

// A TOML basic string holding `value`.
std::string toml_string(std::string_view value);

}  // namespace vistrel::aitools
