/*
 * Tests the XDG base folders. Each folder follows its variable when the value is absolute and
 * otherwise falls back to a default under HOME, and each app folder appends a fixed id to its
 * base. The tests change the process environment.
 */
#include "common/xdg.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace xdg = vistrel::xdg;

namespace {

// A null value unsets the variable, so a case can test it as absent.
void set_or_unset(const char* name, const char* value) {
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

}  // namespace

TEST(Xdg, FoldersFollowTheVariablesAndIgnoreRelativeOnes) {
    struct Case {
        const char* home;
        const char* data;
        const char* config;
        const char* cache;
        const char* want_data;
        const char* want_config;
        const char* want_cache;
    };
    // In the last row, the relative "rel/d" and "./k" and the empty config value are all ignored
    // and the defaults are used.
    const Case cases[] = {
        {"/h/u", nullptr, nullptr, nullptr, "/h/u/.local/share", "/h/u/.config", "/h/u/.cache"},
        {"/h/u", "/d", "/c", "/k", "/d", "/c", "/k"},
        {"/h/u", "rel/d", "", "./k", "/h/u/.local/share", "/h/u/.config", "/h/u/.cache"},
    };
    for (const auto& c : cases) {
        set_or_unset("HOME", c.home);
        set_or_unset("XDG_DATA_HOME", c.data);
        set_or_unset("XDG_CONFIG_HOME", c.config);
        set_or_unset("XDG_CACHE_HOME", c.cache);
        EXPECT_EQ(xdg::home_dir(), std::filesystem::path(c.home));
        EXPECT_EQ(xdg::data_home(), std::filesystem::path(c.want_data));
        EXPECT_EQ(xdg::config_home(), std::filesystem::path(c.want_config));
        EXPECT_EQ(xdg::cache_home(), std::filesystem::path(c.want_cache));
        EXPECT_EQ(xdg::app_data_dir(), std::filesystem::path(c.want_data) / "com.merovant.vistrel");
        EXPECT_EQ(xdg::app_config_dir(), std::filesystem::path(c.want_config) / "com.merovant.vistrel");
        EXPECT_EQ(xdg::app_cache_dir(), std::filesystem::path(c.want_cache) / "com.merovant.vistrel");
    }
}

TEST(Xdg, EmptyHomeFallsBackToThePasswordEntry) {
    ::setenv("HOME", "", 1);
    auto home = xdg::home_dir();
    ASSERT_TRUE(home.has_value());
    EXPECT_TRUE(home->is_absolute());
}
