/*
 * Checks the tray's logic without a bus. build_tray_menu turns attention items and a decisions
 * count into entries, and on_tray_menu_event and on_tray_icon_event route choices to a FakeApp.
 * set_main_tray and set_badge install the process-wide hosts that set_tray_items and
 * set_attention_count write to. DbusMenu is driven with GVariant arguments as a tray would send
 * them, and its replies are compared as printed text.
 */
#include "shell/tray.hpp"

#include <gtest/gtest.h>

#include "shell/dbus_menu.hpp"
#include "shell/status_notifier.hpp"
#include "support/fake_app.hpp"

namespace vistrel::shell {
namespace {

using testing::FakeApp;

std::vector<std::string> texts(const std::vector<MenuEntry>& menu) {
    std::vector<std::string> out;
    // Separators carry no text, so they are written as "---" to keep their place in the order.
    for (const auto& e : menu) out.push_back(e.separator() ? "---" : e.text);
    return out;
}

std::vector<TrayItem> items(int n) {
    std::vector<TrayItem> v;
    // Item k gets the id "i" followed by k and the label "Item k"; an n of zero gives an empty
    // list.
    for (int i = 1; i <= n; ++i) v.push_back({"i" + std::to_string(i), "Item " + std::to_string(i)});
    return v;
}

TEST(TrayMenu, BuildsTheEntriesInOrder) {
    struct Case {
        int items;
        std::uint32_t decisions;
        std::vector<std::string> texts;
    };
    const std::vector<std::string> fixed = {"Open Vistrel", "New Chat", "---", "Quit Merovant Vistrel"};
    auto with = [&](std::vector<std::string> head) {
        head.insert(head.end(), fixed.begin(), fixed.end());
        return head;
    };
    // The rules the cases show: at most five items appear (seven give Item 1 to Item 5), one
    // decision reads in the singular, any head above the fixed part ends in a separator, and with
    // nothing waiting only the fixed part remains.
    const Case cases[] = {
        {0, 0, fixed},
        {0, 1, with({"1 decision waiting", "---"})},
        {0, 2, with({"2 decisions waiting", "---"})},
        {7, 0, with({"Item 1", "Item 2", "Item 3", "Item 4", "Item 5", "---"})},
        {1, 3, with({"Item 1", "3 decisions waiting", "---"})},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(build_tray_menu(items(c.items), c.decisions)), c.texts);
    // Ids are "attn:" followed by the item's id, even when that id is empty, then "decisions" for
    // the count line, and the last entry is "quit".
    auto menu = build_tray_menu({{"", "no id"}, {"x", "y"}}, 1);
    EXPECT_EQ(menu[0].id, "attn:");
    EXPECT_EQ(menu[1].id, "attn:x");
    EXPECT_EQ(menu[2].id, "decisions");
    EXPECT_EQ(menu.back().id, "quit");
}

TEST(TrayMenu, ShortensLongLabelsByCharacters) {
    const std::string e_acute = "\xc3\xa9";
    std::string sixty_two_byte;
    for (int i = 0; i < 60; ++i) sixty_two_byte += e_acute;
    // Sixty characters is the limit, counted as characters and not bytes: 61 letters keep 60 and
    // gain an ellipsis, while 60 two-byte characters, 120 bytes in all, pass whole.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(60, 'a'), std::string(60, 'a')},
        {std::string(61, 'a'), std::string(60, 'a') + "\u2026"},
        {sixty_two_byte, sixty_two_byte},
        {sixty_two_byte + "b", sixty_two_byte + "\u2026"},
        {"", ""},
    };
    for (const auto& [label, shown] : cases) EXPECT_EQ(shorten_label(label), shown);
}

TEST(TrayMenu, ChoicesShowTheWindowAndNavigate) {
    struct Case {
        std::string id;
        int shows;
        std::optional<std::string> navigate;
        std::optional<int> exit;
    };
    // "open" only shows the window; the other known ids also send a navigate event whose payload
    // is the id itself, bare "attn:" included; "quit" exits with 0 and shows nothing; an unknown
    // id does nothing.
    const Case cases[] = {
        {"open", 1, std::nullopt, std::nullopt},      {"new-chat", 1, "new-chat", std::nullopt},
        {"decisions", 1, "decisions", std::nullopt},  {"attn:abc", 1, "attn:abc", std::nullopt},
        {"attn:", 1, "attn:", std::nullopt},          {"quit", 0, std::nullopt, 0},
        {"something", 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeApp app;
        on_tray_menu_event(app, c.id);
        EXPECT_EQ(app.show_calls(), c.shows) << c.id;
        EXPECT_EQ(app.exit_code(), c.exit) << c.id;
        if (c.navigate) {
            ASSERT_EQ(app.events().size(), 1u) << c.id;
            EXPECT_EQ(app.events()[0].name, "navigate");
            EXPECT_EQ(app.events()[0].payload, Json(*c.navigate));
        } else {
            EXPECT_TRUE(app.events().empty()) << c.id;
        }
    }
    // A left click, a double click and the pointer entering show the window once in all.
    FakeApp app;
    on_tray_icon_event(app, IconEvent::LeftClick);
    on_tray_icon_event(app, IconEvent::DoubleClick);
    on_tray_icon_event(app, IconEvent::Enter);
    EXPECT_EQ(app.show_calls(), 1);
}

// Keeps every menu and tooltip it is given, in order; its set_menu never fails.
class RecordingTray : public TrayHost {
  public:
    std::vector<std::vector<MenuEntry>> menus;
    std::vector<std::string> tooltips;
    std::expected<void, std::string> set_menu(const std::vector<MenuEntry>& e) override {
        menus.push_back(e);
        return {};
    }
    void set_tooltip(std::string_view t) override { tooltips.emplace_back(t); }
};

class RecordingBadge : public Badge {
  public:
    std::vector<std::optional<std::uint32_t>> counts;
    void set_count(std::optional<std::uint32_t> c) override { counts.push_back(c); }
};

TEST(TrayCommands, NeedATrayAndFollowTheCount) {
    FakeApp app;
    // The tray and badge are process-wide, so the test clears them first and again at the end,
    // leaving no host behind for other tests.
    set_main_tray(nullptr);
    set_badge(nullptr);
    EXPECT_EQ(set_tray_items(items(2), 1).error(), "no tray");
    set_attention_count(app, 3);  // nothing to update, and no failure

    auto tray = std::make_shared<RecordingTray>();
    auto badge = std::make_shared<RecordingBadge>();
    set_main_tray(tray);
    set_badge(badge);
    ASSERT_TRUE(set_tray_items(items(2), 0));
    EXPECT_EQ(texts(tray->menus.back()).front(), "Item 1");
    // A count of 3 puts "3 waiting" into the tooltip and 3 on the badge; 0 brings back the plain
    // title and clears the badge count.
    set_attention_count(app, 3);
    set_attention_count(app, 0);
    EXPECT_EQ(tray->tooltips,
              (std::vector<std::string>{"Merovant Vistrel \u2014 3 waiting", "Merovant Vistrel"}));
    EXPECT_EQ(badge->counts, (std::vector<std::optional<std::uint32_t>>{3u, std::nullopt}));
    set_main_tray(nullptr);
    set_badge(nullptr);
}

}  // namespace
}  // namespace vistrel::shell

namespace vistrel::shell {
namespace {

// The menu's answers as GVariant text, or "error: ..." for a refused call.
std::string answer_text(const DbusMenu& menu, std::string_view method, const char* parameters,
                        std::vector<std::string>* clicked = nullptr) {
    // Sinking the floating value from g_variant_new_parsed gives this function the reference it
    // drops after the call.
    GVariant* params = g_variant_ref_sink(g_variant_new_parsed(parameters));
    auto answer = menu.call(method, params);
    g_variant_unref(params);
    if (!answer) return "error: " + answer.error();
    if (clicked) *clicked = answer->clicked;
    if (!answer->reply) return "()";
    GVariant* reply = g_variant_ref_sink(answer->reply);
    gchar* text = g_variant_print(reply, FALSE);
    std::string out = text;
    g_free(text);
    g_variant_unref(reply);
    return out;
}

TEST(TrayDbusMenu, AnswersWhatATrayAsks) {
    DbusMenu menu;
    // The second menu shares no entry with the first ("Quit…" and "Quit" are different texts), so
    // its entries get the new ids 4, 5 and 6, and replace returns 2, the same number GetLayout
    // reports first.
    menu.replace({{"open", "Open_it"}, {"decisions", "Decisions"}, {"quit", "Quit…"}});  // items 1, 2, 3
    EXPECT_EQ(menu.replace({{"attn:a", "A_b"}, {}, {"quit", "Quit"}}), 2u);              // items 4, 5, 6
    struct Case {
        std::string method, parameters, reply;
    };
    // Labels double their underscores ("A_b" becomes "A__b") so a tray shows them as written; the
    // root at depth 0 lists no children; id 1 from the first menu is gone; AboutToShowGroup
    // reports the unknown id 2 as an error; an event on a gone id is refused.
    const Case cases[] = {
        {"GetLayout", "(0, 0, @as [])", "(2, (0, {'children-display': <'submenu'>}, []))"},
        {"GetLayout", "(0, -1, ['label', 'type'])",
         "(2, (0, {}, [<(4, {'label': <'A__b'>}, @av [])>, <(5, {'type': <'separator'>}, @av [])>, <(6, {'label': <'Quit'>}, @av [])>]))"},
        {"GetLayout", "(6, -1, ['enabled'])", "(2, (6, {'enabled': <true>}, []))"},
        {"GetLayout", "(1, -1, @as [])", "error: no menu item 1"},
        {"GetGroupProperties", "([4, 1], ['label'])", "([(4, {'label': <'A__b'>})],)"},
        {"GetProperty", "(4, 'label')", "(<'A__b'>,)"},
        {"GetProperty", "(5, 'label')", "error: menu item 5 has no property label"},
        {"AboutToShow", "(0,)", "(false,)"},
        {"AboutToShowGroup", "([0, 4, 2],)", "([], [2])"},
        {"Event", "(3, 'clicked', <''>, uint32 0)", "error: no menu item 3"},
        {"Event", "(0, 'opened', <''>, uint32 0)", "()"},
        {"Frobnicate", "()", "error: no method Frobnicate"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answer_text(menu, c.method, c.parameters.c_str()), c.reply) << c.method << c.parameters;

    // Only clicks on entries of the current menu reach the program, in their order.
    std::vector<std::string> clicked;
    // Id 1 belongs to the old menu and comes back as an error; the click on separator 5 and the
    // hover on 4 are accepted but produce no choice.
    EXPECT_EQ(
        answer_text(
            menu, "EventGroup",
            "([(6, 'clicked', <''>, uint32 0), (1, 'clicked', <''>, uint32 0), (5, 'clicked', <''>, uint32 0), (4, 'hovered', <''>, uint32 0), (4, 'clicked', <''>, uint32 0)],)",
            &clicked),
        "([1],)");
    EXPECT_EQ(clicked, (std::vector<std::string>{"quit", "attn:a"}));
}

// The page sends the menu again for any change; a click on an entry it kept, made on the layout
// read before, still counts.
TEST(TrayDbusMenu, AnEntryThatStaysKeepsItsNumber) {
    DbusMenu menu;
    // Unchanged entries keep their ids (open 1, quit 3, the first separator 2), and only the added
    // entry and the added separator get 4 and 5.
    menu.replace({{"open", "Open Vistrel"}, {}, {"quit", "Quit Merovant Vistrel"}});  // items 1, 2, 3
    EXPECT_EQ(
        menu.replace({{"attn:a", "A"}, {"open", "Open Vistrel"}, {}, {}, {"quit", "Quit Merovant Vistrel"}}),
        2u);
    EXPECT_EQ(
        answer_text(menu, "GetLayout", "(0, -1, ['label', 'type'])"),
        "(2, (0, {}, [<(4, {'label': <'A'>}, @av [])>, <(1, {'label': <'Open Vistrel'>}, @av [])>, <(2, {'type': <'separator'>}, @av [])>, <(5, {'type': <'separator'>}, @av [])>, <(3, {'label': <'Quit Merovant Vistrel'>}, @av [])>]))");
    std::vector<std::string> clicked;
    answer_text(menu, "Event", "(3, 'clicked', <''>, uint32 0)", &clicked);
    EXPECT_EQ(clicked, std::vector<std::string>{"quit"});
    // An entry whose text changed is another entry: its old number matches nothing.
    menu.replace({{"open", "Open Vistrel"}, {"quit", "Quit"}});
    // Renaming quit retires id 3 although its id string stayed; open, unchanged, still answers to
    // 1, and its click replaces the clicked list.
    EXPECT_EQ(answer_text(menu, "Event", "(3, 'clicked', <''>, uint32 0)"), "error: no menu item 3");
    EXPECT_EQ(answer_text(menu, "Event", "(1, 'clicked', <''>, uint32 0)", &clicked), "()");
    EXPECT_EQ(clicked, std::vector<std::string>{"open"});
}

TEST(TrayIcon, PixelsTravelAsArgbInNetworkOrder) {
    // Two pixels of four bytes each: each pixel's fourth byte moves to the front, so 10 20 30 40
    // becomes 40 10 20 30.
    IconImage image{2, 1, {0x10, 0x20, 0x30, 0x40, 0xff, 0x00, 0x80, 0xff}};
    EXPECT_EQ(argb_network_order(image),
              (std::vector<std::uint8_t>{0x40, 0x10, 0x20, 0x30, 0xff, 0xff, 0x00, 0x80}));
}

}  // namespace
}  // namespace vistrel::shell
