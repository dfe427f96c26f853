/*
 * Works out the new text of an AI tool's configuration file so that it holds, or no longer holds,
 * this app's server entry. plan_config_edit reads the file once and classifies any entry already
 * there. It returns the text unchanged when the file is already as wished, and an error when the
 * entry is foreign. TOML goes to TomlConfig. JSON first tries splice_entry, which changes only the
 * bytes around the servers member, and keeps that splice only when a re-read shows nothing else
 * moved. Otherwise the whole model is printed in the file's detected indentation, and that is
 * refused if any number would be written differently.
 */
#include "aitools/plan.hpp"

#include <unordered_map>

#include "aitools/json_text.hpp"
#include "aitools/messages.hpp"
#include "aitools/toml_edit.hpp"
#include "common/try.hpp"

namespace vistrel::aitools {

namespace {

bool is_json_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// The number tokens of a JSON text that the reader accepted, in order.
std::vector<std::string_view> number_texts(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            // Strings are stepped over together with their escapes, so digits inside keys or
            // values are not counted. The final ++i passes the closing quote.
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
            ++i;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const std::size_t start = i;
            while (i < text.size() && (text[i] == '-' || text[i] == '+' || text[i] == '.' || text[i] == 'e' ||
                                       text[i] == 'E' || (text[i] >= '0' && text[i] <= '9')))
                ++i;
            out.push_back(text.substr(start, i - start));
        } else {
            ++i;
        }
    }
    return out;
}

// Whether every number the rewritten text holds is written as one of the original's numbers.
// The model keeps a number as a machine value, so a rewrite can round a large integer or
// respell a fraction; the person's settings must keep their exact text.
bool keeps_number_texts(std::string_view original, std::string_view rewritten) {
    // A count per spelling makes this a multiset test. If the original writes 1 once and the
    // rewrite writes it twice, the second 1 finds the count at zero and the test fails. The entry
    // the app writes holds no numbers, so every number in the rewrite must come from the original.
    std::unordered_map<std::string_view, std::size_t> available;
    for (std::string_view n : number_texts(original)) ++available[n];
    for (std::string_view n : number_texts(rewritten)) {
        auto it = available.find(n);
        if (it == available.end() || it->second == 0) return false;
        --it->second;
    }
    return true;
}

// Removes member k of a scanned object from the text, with the separator that joins it to its
// neighbours. nullopt when it is the object's only member (the braces' spacing is unknowable).
std::optional<std::string> cut_member(std::string_view text, const std::vector<JsonMemberSpan>& m,
                                      std::size_t k) {
    // For k > 0 the cut runs from the end of the previous value to the end of this one, taking the
    // comma before it. In `{"a": 1, "b": 2}`, cutting b removes `, "b": 2`. The first member is
    // cut from its key to the next key instead, taking the comma after it.
    if (k > 0) return splice_text(text, m[k - 1].value_end, m[k].value_end, "");
    if (m.size() > 1) return splice_text(text, m[0].key_start, m[1].key_start, "");
    return std::nullopt;
}

// The splice itself; nullopt means "write the whole model instead".
// `scanned` may hold the root's members when the caller has them already.
std::optional<std::string> splice_entry(AiTool tool, std::string_view text, std::string_view executable,
                                        bool connect, std::string_view unit,
                                        const std::vector<JsonMemberSpan>* scanned = nullptr) {
    std::optional<ScannedObject> own;
    // Without members from the caller, the root is found past leading whitespace and scanned here.
    // own keeps that scan's storage alive while scanned points into it.
    if (!scanned) {
        std::size_t pos = 0;
        while (pos < text.size() && is_json_ws(text[pos])) ++pos;
        if (pos >= text.size() || text[pos] != '{') return std::nullopt;
        own = scan_json_object(text, pos);
        if (!own) return std::nullopt;
        scanned = &own->members;
    }
    struct {
        const std::vector<JsonMemberSpan>& members;
    } root_members{*scanned};
    auto* root = &root_members;
    auto value = [&](const std::optional<std::string>& base) {
        return render_entry_value(tool, executable, unit, base);
    };
    const std::string key = quoted(entry_key);

    const JsonMemberSpan* servers_member = nullptr;
    for (const auto& m : root->members) {
        if (m.key == servers_key(tool)) {
            servers_member = &m;
            break;
        }
    }

    // With no servers member, a whole new member is appended after the root's last value. Root
    // keys at two spaces with a two-space unit give `,\n  ` + the servers key + `: {\n    ` + the
    // entry + `\n  }`. An empty root has no key to take an indent from, and a removal has nothing
    // to cut, so both go to the whole-model write.
    if (!servers_member) {
        if (!connect || root->members.empty()) return std::nullopt;
        auto rootbase = line_indent_before(text, root->members.front().key_start);
        auto base = indent_plus_unit(rootbase, unit);
        auto rendered = value(base);
        if (!rendered) return std::nullopt;
        std::string insert = "," + member_separator(rootbase) + quoted(servers_key(tool)) + ": {" +
                             member_separator(base) + key + ": " + *rendered + member_separator(rootbase) +
                             "}";
        std::size_t at = root->members.back().value_end;
        return splice_text(text, at, at, insert);
    }

    // A servers value that is not an object gives nullopt; both callers report that case before
    // splicing.
    if (text[servers_member->value_start] != '{') return std::nullopt;
    auto servers = scan_json_object(text, servers_member->value_start);
    if (!servers) return std::nullopt;

    // An empty servers object is replaced whole, `{}` included. Its closing brace goes on its own
    // line at the servers key's indent, or after one space when the layout is one-line.
    if (servers->members.empty()) {
        if (!connect) return std::nullopt;
        auto keybase = line_indent_before(text, servers_member->key_start);
        auto base = indent_plus_unit(keybase, unit);
        auto rendered = value(base);
        if (!rendered) return std::nullopt;
        std::string replacement = "{" + member_separator(base) + key + ": " + *rendered +
                                  (base ? "\n" + *keybase : std::string(" ")) + "}";
        return splice_text(text, servers_member->value_start, servers_member->value_end, replacement);
    }

    std::size_t entry_index = servers->members.size();
    for (std::size_t i = 0; i < servers->members.size(); ++i) {
        if (servers->members[i].key == entry_key) {
            entry_index = i;
            break;
        }
    }
    auto base = line_indent_before(text, servers->members.front().key_start);

    if (entry_index < servers->members.size()) {
        const auto& entry = servers->members[entry_index];
        if (connect) {
            auto rendered = value(base);
            if (!rendered) return std::nullopt;
            return splice_text(text, entry.value_start, entry.value_end, *rendered);
        }
        // Removing the only entry cuts the servers member out of the root as well, matching the
        // model edit that drops it. The member's index comes from its address within the root's
        // member vector.
        if (servers->members.size() == 1) {
            std::size_t k = static_cast<std::size_t>(servers_member - root->members.data());
            return cut_member(text, root->members, k);
        }
        return cut_member(text, servers->members, entry_index);
    }

    if (!connect) return std::nullopt;
    auto rendered = value(base);
    if (!rendered) return std::nullopt;
    std::size_t at = servers->members.back().value_end;
    return splice_text(text, at, at, "," + member_separator(base) + key + ": " + *rendered);
}

std::expected<std::string, std::string> plan_json_edit(AiTool tool, std::string_view current, Json model,
                                                       std::string_view executable, bool connect) {
    if (!model.is_object()) return std::unexpected(std::string(msg::not_json_object));
    const std::string servers_name(servers_key(tool));
    // The model is changed the same way the splice changes the text, and it is the reference the
    // splice must read back as. A missing servers member is created empty first. A servers member
    // that existed is dropped when the removal empties it.
    bool had_servers = json_find(model, servers_name) != nullptr;
    if (!had_servers) model[servers_name] = Json::object();
    Json* servers = json_find(model, servers_name);
    if (!servers->is_object())
        return std::unexpected("\u201c" + servers_name + std::string(msg::servers_not_object_after));
    if (connect) {
        (*servers)[std::string(entry_key)] = server_entry_value(tool, executable);
    } else {
        bool only_entry = servers->size() == 1 && json_find(*servers, entry_key) != nullptr;
        servers->erase(std::string(entry_key));
        if (had_servers && only_entry) model.erase(servers_name);
    }

    // A splice is kept only when the re-read text equals the edited model, with keys in any order.
    // Otherwise, as with a key given twice, the model is written whole.
    std::string unit = detect_indent_unit(current);
    if (auto spliced = splice_entry(tool, current, executable, connect, unit)) {
        auto reread = parse_config_json(*spliced);
        if (reread && json_equal_unordered(*reread, model)) return std::move(*spliced);
    }
    std::string whole = pretty_json_with_unit(model, unit);
    if (!keeps_number_texts(current, whole)) return std::unexpected(std::string(msg::json_edit_unsafe));
    // The final line feed follows the original: it is added for a blank file or for one that ended
    // with a line feed.
    if (is_blank(current) || current.back() == '\n') whole += '\n';
    return whole;
}

// Whether the spliced text means the original with only the servers member changed as wished:
// every other root member keeps its key and its exact text, in order, and the servers member
// reads as the edited servers object (or is gone when it should be).
bool splice_matches(AiTool tool, std::string_view current, const JsonRootView& before,
                    std::string_view spliced, const Json& servers, bool servers_removed) {
    auto after = view_json_root(tool, spliced);
    if (!after || !after->root_is_object) return false;
    const std::string_view key = servers_key(tool);
    auto text_of = [](std::string_view text, const JsonMemberSpan& m) {
        return text.substr(m.value_start, m.value_end - m.value_start);
    };
    std::size_t j = 0;  // mutate: skip (a wrong answer only sends the edit the whole-model way)
    // Root members other than the servers key are paired in order, and servers members are skipped
    // on both sides wherever they stand. Each pair must share its key and its exact value bytes,
    // and any member left over in the spliced text fails the match.
    for (const auto& a : before.members) {
        if (a.key == key) continue;
        while (j < after->members.size() && after->members[j].key == key) ++j;
        if (j >= after->members.size()) return false;
        const auto& b = after->members[j];
        if (a.key != b.key || text_of(current, a) != text_of(spliced, b)) return false;
        ++j;
    }
    while (j < after->members.size() && after->members[j].key == key) ++j;
    if (j != after->members.size()) return false;
    // When the servers member should be gone, the spliced root must have no servers index at all.
    // Otherwise its servers value must equal the wished object.
    if (servers_removed) return !after->servers_index;
    return after->servers && json_equal_unordered(*after->servers, servers);
}

// The edit of a file seen through its root members: the big parts of the file are never read
// as values. Anything unusual goes to the whole-model edit.
std::expected<std::string, std::string> plan_json_edit_by_view(AiTool tool, std::string_view current,
                                                               const JsonRootView& view,
                                                               std::string_view executable, bool connect) {
    // The wished servers object is built from the view's parsed servers value alone; the other
    // root members are never read as values.
    if (!view.root_is_object) return std::unexpected(std::string(msg::not_json_object));
    const std::string servers_name(servers_key(tool));
    const bool had_servers = view.servers_index.has_value();
    if (had_servers && !view.servers)
        return std::unexpected("\u201c" + servers_name + std::string(msg::servers_not_object_after));
    Json servers = had_servers ? *view.servers : Json::object();
    bool servers_removed = false;
    if (connect) {
        servers[std::string(entry_key)] = server_entry_value(tool, executable);
    } else {
        // Only for the quick splice's check: a wrong answer sends the edit to the whole-model path,
        // which splices the same way and checks that by reading the text again.
        bool only_entry =
            servers.size() == 1 && json_find(servers, entry_key) != nullptr;  // mutate: skip (said above)
        servers.erase(std::string(entry_key));
        servers_removed = had_servers && only_entry;
    }
    std::string unit = detect_indent_unit(current);
    // The view's members are passed so that the root is not scanned again. If the splice or its
    // check fails, the file is parsed whole, and plan_json_edit splices once more and checks the
    // result against the whole model.
    if (auto spliced = splice_entry(tool, current, executable, connect, unit, &view.members)) {
        if (splice_matches(tool, current, view, *spliced, servers, servers_removed))
            return std::move(*spliced);
    }
    auto model = parse_config_json(current);
    if (!model) {
        return std::unexpected(std::string(msg::json_unreadable_before) + model.error() +
                               std::string(msg::json_unreadable_after));
    }
    return plan_json_edit(tool, current, std::move(*model), executable, connect);
}

}  // namespace

// Only ClaudeCode and VsCode entries carry a type, and only ClaudeCode gets an empty env. Every
// entry runs the executable with the single argument mcp.
Json server_entry_value(AiTool tool, std::string_view executable) {
    Json entry = Json::object();
    bool typed = tool == AiTool::ClaudeCode || tool == AiTool::VsCode;
    if (typed) entry["type"] = "stdio";
    entry["command"] = std::string(executable);
    entry["args"] = Json::array({"mcp"});
    if (tool == AiTool::ClaudeCode) entry["env"] = Json::object();
    return entry;
}

std::optional<std::string> render_entry_value(AiTool tool, std::string_view executable, std::string_view unit,
                                              const std::optional<std::string>& base) {
    Json entry = server_entry_value(tool, executable);
    // Without an indent, the entry is written compactly on the key's line. With one, the indent
    // goes after every line feed of the pretty form, so the first line stays after `key: ` and
    // later lines shift by it. With a base of four spaces and a unit of two, the command line gets
    // six spaces and the closing brace four.
    if (!base) return to_json(entry);
    std::string pretty = pretty_json_with_unit(entry, unit);
    if (base->empty()) return pretty;
    std::string out;
    out.reserve(pretty.size() + 8 * base->size());  // mutate: skip (only spares reallocations)
    for (char c : pretty) {
        out += c;
        if (c == '\n') out += *base;
    }
    return out;
}

std::string detect_indent_unit(std::string_view text) {
    // The first line after a line feed that starts with spaces or tabs, followed by something
    // else, gives its whole leading run as one level. For `{\n\t"a": 1\n}` that is a tab.
    // Whitespace-only lines are passed over, and the file's first line is never examined. With no
    // indented line, two spaces are used.
    std::size_t lf = text.find('\n');
    while (lf != std::string_view::npos) {
        std::size_t start = lf + 1;
        std::size_t next = text.find('\n', start);
        std::string_view piece =
            text.substr(start, next == std::string_view::npos ? text.npos : next - start);
        std::size_t run = 0;
        while (run < piece.size() && (piece[run] == ' ' || piece[run] == '\t')) ++run;
        if (run > 0 && run < piece.size()) return std::string(piece.substr(0, run));
        lf = next;
    }
    return "  ";
}

std::expected<std::string, std::string> plan_config_edit(AiTool tool, std::string_view current,
                                                         std::string_view executable, bool connect) {
    // The JSON is read once and serves both the entry's classification and the model.
    Json document = Json::object();
    std::optional<ServerEntry> entry;
    // The one TOML reading serves both to classify the entry and to plan the edit.
    if (is_toml(tool)) {
        // Likewise the TOML reading serves the classification and the edit.
        auto config = TomlConfig::read(current);
        if (!config) return std::unexpected(std::string(msg::toml_unreadable) + config.error());
        LinkState link = classify_link(config->entry(), executable);
        if (link == LinkState::Foreign) return std::unexpected(std::string(msg::foreign_entry));
        if ((connect && link == LinkState::Connected) || (!connect && link == LinkState::Absent))
            return std::string(current);
        return std::move(*config).plan_edit(executable, connect);
    }
    // A blank file skips reading and counts as an empty object with no entry. Otherwise the root
    // view is tried first, which parses only the servers value. When the view can't be made, the
    // whole file is parsed, and a failure is reported with the reader's text.
    if (!is_blank(current)) {
        if (auto view = view_json_root(tool, current)) {
            std::optional<ServerEntry> found;
            if (view->servers) found = server_entry_in_servers(*view->servers);
            LinkState link = classify_link(found, executable);
            if (link == LinkState::Foreign) return std::unexpected(std::string(msg::foreign_entry));
            if ((connect && link == LinkState::Connected) || (!connect && link == LinkState::Absent))
                return std::string(current);
            return plan_json_edit_by_view(tool, current, *view, executable, connect);
        }
        auto parsed = parse_config_json(current);
        if (!parsed) {
            return std::unexpected(std::string(msg::json_unreadable_before) + parsed.error() +
                                   std::string(msg::json_unreadable_after));
        }
        document = std::move(*parsed);
        entry = server_entry_in_json(tool, document);
    }

    // Connecting an entry that is already connected, or removing one that is absent, returns the
    // text byte for byte.
    LinkState link = classify_link(entry, executable);
    if (link == LinkState::Foreign) return std::unexpected(std::string(msg::foreign_entry));
    if ((connect && link == LinkState::Connected) || (!connect && link == LinkState::Absent))
        return std::string(current);

    return plan_json_edit(tool, current, std::move(document), executable, connect);
}

}  // namespace vistrel::aitools
