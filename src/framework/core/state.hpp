#pragma once
// Managed state: one object per type, registered once while the application is built and
// shared with every command that asks for it.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace vistrel::fw {

class StateManager {
  public:
    // Registers `value`; false (and nothing changes) when a T is already managed.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(m_mutex);
        return m_items.emplace(std::type_index(typeid(T)), std::move(value)).second;
    }
    // The managed T, or nullptr.
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(m_mutex);
        auto it = m_items.find(std::type_index(typeid(T)));
        return it == m_items.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

  private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_items;
};

}  // namespace vistrel::fw
