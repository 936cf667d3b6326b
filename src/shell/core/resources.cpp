#include "shell/core/resources.h"

#include <vector>

namespace shell {

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
    // Ids are not reused while the table lives: a stale id from the page never names a
    // newer resource.
    const ResourceId rid = next_++;
    resources_.emplace(rid, std::move(resource));
    return rid;
}

std::string ResourceTable::not_found(ResourceId rid) {
    return "resource id " + std::to_string(rid) + " does not exist";
}

std::string ResourceTable::not_of_kind(ResourceId rid, std::string_view wanted) {
    return "resource id " + std::to_string(rid) + " is not " + std::string(wanted);
}

base::Result<std::shared_ptr<Resource>> ResourceTable::get_any(ResourceId rid) const {
    auto it = resources_.find(rid);
    if (it == resources_.end()) return base::err(not_found(rid));
    return it->second;
}

std::optional<ResourceId> ResourceTable::find(const Resource* resource) const {
    for (const auto& [rid, held] : resources_)
        if (held.get() == resource) return rid;
    return std::nullopt;
}

base::Result<void> ResourceTable::close(ResourceId rid) {
    auto it = resources_.find(rid);
    if (it == resources_.end()) return base::err(not_found(rid));
    auto resource = std::move(it->second);
    resources_.erase(it);
    resource->close();
    return {};
}

void ResourceTable::forget(ResourceId rid) { resources_.erase(rid); }

void ResourceTable::close_all() {
    // Out of the table first: closing may reach back into it.
    auto all = std::move(resources_);
    resources_.clear();
    for (auto& [rid, resource] : all) resource->close();
}

}  // namespace shell
