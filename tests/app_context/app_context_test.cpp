/*
 * Checks the application context that build_app_context assembles: the product identity and
 * package fields, the single main window's settings, the content security policy, the plugin
 * configuration and the default icon's pixels. Each test builds a fresh context and compares it
 * with fixed values, so changing any of them in the context means changing it here too. The policy
 * test parses each directive's space-separated source list into a set with source_set. It then
 * checks that required sources are present and that no source names the product's own domain.
 * Finally it compares the whole directive list, order included, with configured_policy.
 */
#include "app_context/app_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app_context/assets.hpp"

namespace {

using namespace vistrel;
using context::AppContext;

TEST(AppContext, CarriesTheProductIdentityAndPackage) {
    const AppContext ctx = context::build_app_context();
    EXPECT_EQ(ctx.product_name, "Merovant Vistrel");
    EXPECT_EQ(ctx.program_name, "merovant-vistrel");
    EXPECT_EQ(ctx.version, "0.1.69");
    EXPECT_EQ(ctx.identifier, "com.merovant.vistrel");
    // 20 is the character count of the identifier above, so stray or missing characters also show
    // up as a size mismatch.
    EXPECT_EQ(ctx.identifier.size(), 20u);
    EXPECT_EQ(ctx.package.name, "Merovant Vistrel");
    EXPECT_EQ(ctx.package.version, "0.1.69");
    // Wrapping the three numbers in arrays reports all of them together when any one differs.
    EXPECT_EQ((std::array{ctx.package.major, ctx.package.minor, ctx.package.patch}), (std::array{0, 1, 69}));
    EXPECT_EQ(ctx.package.authors, "Merovant");
    EXPECT_EQ(ctx.package.description,
              "Merovant Vistrel \xE2\x80\x94 live agents, runners, decisions and ZAN chat");
    // The size counts bytes, so each of the three escaped bytes in the middle of the description
    // counts as one.
    EXPECT_EQ(ctx.package.description.size(), 65u);
    EXPECT_EQ(ctx.package.package_name, "merovant-vistrel");
    EXPECT_EQ(ctx.dev_url, "http://localhost:1420/");
    EXPECT_EQ(ctx.frontend_dist, "../dist");
    EXPECT_EQ(ctx.bundle_icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
}

TEST(AppContext, HasOneMainWindowThatCannotShrinkBelowItsMinimum) {
    const AppContext ctx = context::build_app_context();
    ASSERT_EQ(ctx.windows.size(), 1u);
    const auto& w = ctx.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Merovant Vistrel");
    EXPECT_EQ(std::pair(w.width, w.height), std::pair(1280, 820));
    EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(960, 600));
    // The flags are checked in groups joined by && and ||, so a failure names the group, not the
    // flag; split the expression to find which one changed.
    EXPECT_TRUE(w.center && w.resizable && w.maximizable && w.minimizable && w.closable);
    EXPECT_TRUE(w.decorations && w.shadow && w.visible && w.focus && w.focusable && w.drag_drop_enabled);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.always_on_bottom ||
                 w.visible_on_all_workspaces || w.skip_taskbar || w.content_protected);
    EXPECT_TRUE(w.background_throttling_disabled);
    EXPECT_FALSE(w.javascript_disabled || w.incognito || w.zoom_hotkeys_enabled ||
                 w.browser_extensions_enabled || w.use_https_scheme);
    EXPECT_TRUE(w.allow_link_preview && w.general_autofill_enabled);
}

// Each source list as a set; a list with an empty or repeated source is no set.
std::optional<std::set<std::string>> source_set(std::string_view list) {
    std::set<std::string> out;
    std::size_t pos = 0;
    // Looping while pos <= size lets a trailing space yield an empty last source, which is
    // refused. For "a b": end=1 gives "a" and pos=2; end=3 gives "b" and pos=4, and the loop ends.
    // For "": end==pos==0, so the result is nullopt.
    while (pos <= list.size()) {
        // find returns npos after the last space; min clamps it to the size, so the last source
        // runs to the end of the list.
        const std::size_t end = std::min(list.find(' ', pos), list.size());
        // end == pos catches an empty source (double, leading or trailing space); emplace's second
        // is false when a source repeats.
        if (end == pos || !out.emplace(list.substr(pos, end - pos)).second) return std::nullopt;
        pos = end + 1;
    }
    return out;
}

TEST(AppContext, PolicyHasTheNineDirectivesWithTheirSources) {
    const AppContext ctx = context::build_app_context();
    // Only sources that must be present are listed; a directive may carry more. Directives missing
    // from this map are checked only for duplication and the domain ban.
    const std::map<std::string, std::set<std::string>> required = {
        {"connect-src",
         {"'self'", "ipc:", "http://ipc.localhost", "https://api.stripe.com", "https://q.stripe.com",
          "https://r.stripe.com", "https://m.stripe.network", "https://merchant-ui-api.stripe.com",
          "https://*.elevenlabs.io", "wss://*.elevenlabs.io"}},
        {"default-src", {"'self'"}},
        {"font-src", {"'self'", "data:"}},
        {"frame-src",
         {"https://js.stripe.com", "https://*.js.stripe.com", "https://hooks.stripe.com",
          "https://m.stripe.network"}},
        {"img-src", {"'self'", "data:", "blob:", "https:"}},
        {"media-src", {"'self'", "blob:", "https:"}},
        {"script-src",
         {"'self'", "'nonce-vistrelpvw'", "https://js.stripe.com", "https://*.js.stripe.com", "blob:"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"worker-src", {"'self'", "blob:"}},
    };
    std::set<std::string> names;
    // ctx.csp is a list of name/source-list pairs, not a map, so a repeated directive is possible
    // and is caught by the insert into names.
    for (const auto& [name, sources] : ctx.csp) {
        EXPECT_TRUE(names.insert(name).second) << "directive " << name << " twice";
        auto set = source_set(sources);
        // ASSERT stops here because the loops below dereference set.
        ASSERT_TRUE(set) << name << ": " << sources;
        // The page reaches the platform through the native plugins, never the view's own network.
        for (const auto& source : *set)
            EXPECT_EQ(source.find("merovant"), std::string::npos) << name << ": " << source;
        auto want = required.find(name);
        if (want == required.end()) continue;
        for (const auto& source : want->second)
            EXPECT_TRUE(set->contains(source)) << name << " lacks " << source;
    }
    for (const auto& [name, sources] : required) EXPECT_TRUE(names.contains(name)) << "no " << name;
    auto get = [&](std::string_view name) {
        // Returns the source string of the first directive with that name.
        return std::find_if(ctx.csp.begin(), ctx.csp.end(), [&](auto& d) { return d.first == name; })->second;
    };
    // Besides membership, the order at the start and end of the connect-src list is fixed.
    EXPECT_TRUE(get("connect-src").starts_with("'self' ipc: http://ipc.localhost https://"));
    EXPECT_TRUE(get("connect-src").ends_with(" wss://*.elevenlabs.io"));
    EXPECT_EQ(get("script-src"),
              "'self' 'nonce-vistrelpvw' https://js.stripe.com https://*.js.stripe.com blob:");
    EXPECT_EQ(get("style-src"), "'self' 'unsafe-inline'");
    EXPECT_EQ(get("img-src"), "'self' data: blob: https:");
    // The same policy, in this process's order, is what pages are served with.
    EXPECT_EQ(ctx.csp, context::configured_policy());
}

TEST(AppContext, PluginConfigurationNamesTheSchemeAndTheUpdater) {
    const AppContext ctx = context::build_app_context();
    // The serialised text is compared exactly, so key order and spacing matter.
    EXPECT_EQ(to_json(ctx.plugins["deep-link"]), R"({"desktop":{"schemes":["merovant-vistrel"]}})");
    const Json& updater = ctx.plugins["updater"];
    std::vector<std::string> keys;
    // Collects the updater object's keys in iteration order; the check below demands exactly these
    // three and no others.
    for (auto it = updater.begin(); it != updater.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
    EXPECT_EQ(to_json(updater["endpoints"]),
              R"(["https://downloads.merovant.com/vistrel/releases/latest.json"])");
    EXPECT_EQ(to_json(updater["windows"]), R"({"installMode":"passive"})");
    const std::string pubkey = updater["pubkey"].get<std::string>();
    EXPECT_EQ(pubkey.size(), 152u);
    // The base64 text of a minisign public key file: "untrusted comment: ..." then the key.
    EXPECT_TRUE(pubkey.starts_with("dW50cnVzdGVkIGNvbW1lbnQ6")) << pubkey;
}

TEST(AppContext, DefaultIconIsA32By32RgbaMark) {
    const AppContext ctx = context::build_app_context();
    EXPECT_EQ(ctx.default_icon_width, 32);
    EXPECT_EQ(ctx.default_icon_height, 32);
    // 32 × 32 pixels × 4 channel bytes = 4096.
    ASSERT_EQ(ctx.default_icon_rgba.size(), 4096u);
    // A pixel's bytes start at (row × 32 + column) × 4; for (16, 3) that is (3×32+16)×4 = 448.
    auto pixel = [&](int x, int y) { return &ctx.default_icon_rgba[(y * 32 + x) * 4]; };
    EXPECT_EQ(pixel(0, 0)[3], 0) << "corners are transparent";
    EXPECT_EQ(pixel(16, 3)[3], 255) << "the disc is opaque";
    std::set<std::uint32_t> colours;
    for (int i = 0; i < 1024; ++i) {
        const auto* p = &ctx.default_icon_rgba[i * 4];
        // Packs the RGB of every pixel with nonzero alpha into one number, so even partly
        // transparent edge pixels must use one of the two colours.
        if (p[3]) colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
    }
    EXPECT_EQ(colours, (std::set<std::uint32_t>{0x4F46E5, 0xFFFFFF}));
}

}  // namespace
