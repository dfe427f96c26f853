/*
 * Hands out ids for resources. Each resource is removed from the table and then closed outside the
 * lock, so its close never runs while the lock is held.
 */
#include "framework/core/resources.hpp"

#include <vector>

namespace vistrel::fw {

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(m_mutex);
    // Ids need only differ: counting down would give distinct ids too.
    std::uint32_t rid = m_next++;  // mutate: skip (said above)
    m_items.emplace(rid, std::move(resource));
    return rid;
}

bool ResourceTable::close(std::uint32_t rid) {
    std::shared_ptr<Resource> item;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_items.find(rid);
        if (it == m_items.end()) return false;
        item = std::move(it->second);
        m_items.erase(it);
    }
    item->close();
    return true;
}

void ResourceTable::close_all() {
    std::unordered_map<std::uint32_t, std::shared_ptr<Resource>> items;
    {
        std::lock_guard lock(m_mutex);
        // Swapping empties the table at once; the items taken out close in the map's unspecified
        // order.
        items.swap(m_items);
    }
    for (auto& [rid, item] : items) item->close();
}

}  // namespace vistrel::fw
