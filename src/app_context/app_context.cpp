/*
 * Fills the application context from compiled-in values and fixed literals. The default icon is
 * drawn by constexpr code, so its 32 x 32 RGBA pixels exist before the program runs, and both the
 * context and default_icon_rgba() point at that one array. configured_policy() builds the content
 * security policy on first use and shares it with asset serving; the context takes a copy. The
 * development URL and the version must parse, and fatal() ends the process when they do not.
 */
#include "app_context/app_context.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "app_context/assets.hpp"
#include "common/url.hpp"
#include "context/updater_key.hpp"
#include "context/values.hpp"

namespace vistrel::context {
namespace {

// The program's default window icon: an indigo disc with a white "V", drawn when the program
// is compiled so that the pixels sit in read-only data.
constexpr int icon_size = default_icon_size;

// Squared distance from P to segment AB: P is projected onto the line and t is clamped to [0, 1],
// so a point beyond an end is measured to that end. P = (16, 23.5) gives t = 1 and 0 for both
// strokes. A and B must differ.
constexpr double segment_distance2(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const double cx = ax + t * dx - px, cy = ay + t * dy - py;
    return cx * cx + cy * cy;
}

// Each pixel is tested at its centre against a disc of radius 15.5 around (16, 16); inside, it is
// white within 1.6 of either stroke of the V, from (9.5, 9) and (22.5, 9) down to (16, 23.5), else
// the disc colour, and always opaque. Corner (0, 0): r2 = 2 x 15.5^2, outside, so its bytes stay
// 0, 0, 0, 0.
constexpr std::array<std::uint8_t, icon_size * icon_size * 4> make_icon() {
    std::array<std::uint8_t, icon_size * icon_size * 4> px{};
    for (int y = 0; y < icon_size; ++y) {
        for (int x = 0; x < icon_size; ++x) {
            const double fx = x + 0.5, fy = y + 0.5;
            const double r2 = (fx - 16) * (fx - 16) + (fy - 16) * (fy - 16);
            std::uint8_t* p = &px[(y * icon_size + x) * 4];
            if (r2 > 15.5 * 15.5) continue;  // transparent outside the disc
            // Squared distances are compared with the squared half-width, so no square root is
            // needed.
            const bool stroke = segment_distance2(fx, fy, 9.5, 9, 16, 23.5) <= 1.6 * 1.6 ||
                                segment_distance2(fx, fy, 22.5, 9, 16, 23.5) <= 1.6 * 1.6;
            p[0] = stroke ? 255 : 0x4F;
            p[1] = stroke ? 255 : 0x46;
            p[2] = stroke ? 255 : 0xE5;
            p[3] = 255;
        }
    }
    return px;
}

constexpr auto icon_pixels = make_icon();

// Standard base64 with '=' padding: each 3 bytes become 4 characters and a 1- or 2-byte tail is
// padded. The single byte 'M' (0x4D) gives v = 0x4D0000, indices 19 and 16, so TQ==.
std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], alphabet[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

// std::_Exit ends the process at once, with no exit handlers or static destructors run.
[[noreturn]] void fatal(const std::string& what) {
    // The texts checked here are fixed in the program, so this only happens to a broken build.
    std::fprintf(stderr, "building the application context: %s\n", what.c_str());
    std::_Exit(101);
}

Directives make_policy() {
    // The fixed values::preview_nonce, so it appears in every page header beside the per-page
    // nonces that policy_header adds to script-src.
    const std::string nonce_source = "'nonce-" + std::string(values::preview_nonce) + "'";
    Directives policy = {
        {"connect-src",
         "'self' ipc: http://ipc.localhost https://api.stripe.com https://q.stripe.com https://r.stripe.com "
         "https://m.stripe.network https://merchant-ui-api.stripe.com https://*.elevenlabs.io "
         "wss://*.elevenlabs.io"},
        {"default-src", "'self'"},
        {"font-src", "'self' data:"},
        {"frame-src",
         "https://js.stripe.com https://*.js.stripe.com https://hooks.stripe.com https://m.stripe.network"},
        {"img-src", "'self' data: blob: https:"},
        {"media-src", "'self' blob: https:"},
        {"script-src", "'self' " + nonce_source + " https://js.stripe.com https://*.js.stripe.com blob:"},
        {"style-src", "'self' 'unsafe-inline'"},
        {"worker-src", "'self' blob:"},
    };
    // The directives live in a map whose order is not part of the policy; each run draws its own
    // order so that nothing comes to depend on one.
    std::shuffle(policy.begin(), policy.end(), std::mt19937{std::random_device{}()});
    return policy;
}

}  // namespace

std::span<const std::uint8_t> default_icon_rgba() { return icon_pixels; }

const Directives& configured_policy() {
    // A function-local static: the order is drawn once, so the context and every served page share
    // it for the whole process.
    static const Directives policy = make_policy();
    return policy;
}

AppContext build_app_context() {
    AppContext ctx;
    ctx.product_name = std::string(values::product_name);
    ctx.program_name = std::string(values::program_name);
    ctx.version = std::string(values::version);
    ctx.identifier = std::string(values::identifier);

    WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = ctx.product_name;
    main.width = 1280;
    main.height = 820;
    main.min_width = 960;
    main.min_height = 600;
    ctx.windows.push_back(std::move(main));

    const Directives& policy = configured_policy();
    ctx.csp.assign(policy.begin(), policy.end());

    ctx.dev_url = "http://localhost:1420/";
    // Only this address is parsed; frontend_dist and the icon paths are not checked.
    if (!url::parse(ctx.dev_url)) fatal("the development address is not a URL");
    ctx.frontend_dist = "../dist";
    ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                        "icons/icon.ico"};
    ctx.bundle_other_platforms = Json{
        {"android_version_code", "1"},
        {"macos",
         {{"minimum_system_version", "10.13"},
          {"dmg",
           {{"window", {{"width", 660}, {"height", 400}}},
            {"app_position", {{"x", 180}, {"y", 170}}},
            {"applications_folder_position", {{"x", 480}, {"y", 170}}}}}}},
        {"ios_minimum_system_version", "15.0"},
    };

    ctx.plugins = Json::object();
    ctx.plugins["deep-link"] = {
        {"desktop", {{"schemes", Json::array({std::string(values::deep_link_scheme)})}}}};
    ctx.plugins["updater"] = Json::object();
    ctx.plugins["updater"]["endpoints"] = Json::array({std::string(values::release::updater_endpoint)});
    // The key file's bytes are stored as base64 text.
    ctx.plugins["updater"]["pubkey"] = base64(updater_public_key_file);
    ctx.plugins["updater"]["windows"] = {{"installMode", "passive"}};

    PackageInfo& pkg = ctx.package;
    pkg.name = ctx.product_name;
    pkg.version = ctx.version;
    pkg.authors = "Merovant";
    pkg.description = "Merovant Vistrel \u2014 live agents, runners, decisions and ZAN chat";
    pkg.package_name = ctx.program_name;
    // The version is a fixed text of this build: "major.minor.patch".
    int parts[3] = {0, 0, 0};
    // All three numbers must be read: "1.2" gives 2 and stops the program, while text after the
    // patch number, as in "1.2.3-rc", is accepted.
    if (std::sscanf(ctx.version.c_str(), "%d.%d.%d", &parts[0], &parts[1], &parts[2]) != 3)
        fatal("the version is not a semantic version");
    pkg.major = parts[0];
    pkg.minor = parts[1];
    pkg.patch = parts[2];

    // A span over the static array: no pixels are copied and it never dangles.
    ctx.default_icon_rgba = icon_pixels;
    ctx.default_icon_width = icon_size;
    ctx.default_icon_height = icon_size;
    return ctx;
}

}  // namespace vistrel::context
