#pragma once
// Runs a command's body the way the dispatcher does, with its arguments already read, and checks
// that a value it answers has the shape the command table declares for it.
#include <gtest/gtest.h>

#include "app/command.hpp"
#include "framework/core/app_handle.hpp"

namespace vistrel::testing {

template <class C>
cmd::Result call_body(const cmd::Bodies& bodies, fw::AppHandle& app, const C& args) {
    cmd::CallContext context{app};
    auto result = bodies.call(context, args);
    if (result) {
        EXPECT_TRUE(cmd::shape::matches<typename C::Result>(*result)) << C::name << ": " << *result;
    }
    return result;
}

}  // namespace vistrel::testing
