#pragma once
// An AppHandle for unit tests: records events, channel messages and window requests, and runs
// "main thread" work when the test asks for it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/app_handle.hpp"
#include "framework/core/resources.hpp"
#include "framework/core/state.hpp"

namespace vistrel::testing {

class FakeApp : public fw::AppHandle {
  public:
    struct Event {
        std::string name;
        Json payload;
        std::string label;  // the one window it was sent to; empty: every window
    };

    void emit(std::string_view event, const Json& payload) override {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back({std::string(event), payload, {}});
        }
        m_changed.notify_all();
    }
    using fw::AppHandle::emit_to;
    void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back({std::string(event), payload, std::string(label)});
        }
        m_changed.notify_all();
    }
    void run_on_main_thread(std::function<void()> fn) override {
        std::lock_guard lock(m_mutex);
        m_main_queue.push_back(std::move(fn));
    }
    void show_main_window() override {
        std::lock_guard lock(m_mutex);
        ++m_show_calls;
    }
    void request_exit(int code) override {
        std::lock_guard lock(m_mutex);
        m_exit_code = code;
    }
    void request_restart() override {
        std::lock_guard lock(m_mutex);
        ++m_restarts;
    }
    void send_to_channel(std::uint64_t channel_id, const Json& message) override {
        {
            std::lock_guard lock(m_mutex);
            m_channel_messages.emplace_back(channel_id, message);
        }
        m_changed.notify_all();
    }
    fw::ResourceTable& resources() override { return m_resources; }
    fw::StateManager& state() override { return m_state; }

    // Runs the queued main-thread work; returns how many closures ran.
    int drain_main_thread() {
        int n = 0;
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(m_mutex);
                if (m_main_queue.empty()) return n;
                fn = std::move(m_main_queue.front());
                m_main_queue.pop_front();
            }
            fn();
            ++n;
        }
    }

    std::vector<Event> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // The events once there are at least `count` of them, or all there are when `at_most`
    // passed first.
    std::vector<Event> wait_for_events(std::size_t count,
                                       std::chrono::milliseconds at_most = std::chrono::seconds(60)) const {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, at_most, [&] { return m_events.size() >= count; });
        return m_events;
    }
    std::vector<std::pair<std::uint64_t, Json>> channel_messages() const {
        std::lock_guard lock(m_mutex);
        return m_channel_messages;
    }
    // The channel messages once there are at least `count` of them, or all there are when
    // `at_most` passed first.
    std::vector<std::pair<std::uint64_t, Json>> wait_for_channel_messages(
        std::size_t count, std::chrono::milliseconds at_most = std::chrono::seconds(60)) const {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, at_most, [&] { return m_channel_messages.size() >= count; });
        return m_channel_messages;
    }
    int show_calls() const {
        std::lock_guard lock(m_mutex);
        return m_show_calls;
    }
    std::optional<int> exit_code() const {
        std::lock_guard lock(m_mutex);
        return m_exit_code;
    }

  private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;  // an event or a channel message came
    std::vector<Event> m_events;
    std::vector<std::pair<std::uint64_t, Json>> m_channel_messages;
    std::deque<std::function<void()>> m_main_queue;
    int m_show_calls = 0;
    int m_restarts = 0;
    std::optional<int> m_exit_code;
    fw::ResourceTable m_resources;
    fw::StateManager m_state;
};

}  // namespace vistrel::testing
