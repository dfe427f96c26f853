#pragma once
// Objects that outlive one command, addressed by the page with a numeric id
// ("plugin:resources|close" {rid} drops one).
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vistrel::fw {

class Resource {
  public:
    virtual ~Resource() = default;
    virtual void close() {}  // called once when the page closes it or the app ends
};

class ResourceTable {
  public:
    std::uint32_t add(std::shared_ptr<Resource> resource);
    // nullptr when the id is unknown or of another type.
    template <class T>
    std::shared_ptr<T> get(std::uint32_t rid) const {
        std::lock_guard lock(m_mutex);
        auto it = m_items.find(rid);
        return it == m_items.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
    }
    // Removes and closes it; false when the id is unknown.
    bool close(std::uint32_t rid);
    void close_all();

  private:
    mutable std::mutex m_mutex;
    std::uint32_t m_next = 1;
    std::unordered_map<std::uint32_t, std::shared_ptr<Resource>> m_items;
};

}  // namespace vistrel::fw
