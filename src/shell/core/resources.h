#pragma once
// Resources the shell keeps for a page (images, menus, tray icons), named in page calls by
// a resource id. Each web view has a table of its own; a table is closed with its web
// view's window. Loop thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace shell {

using ResourceId = std::uint32_t;

class Resource {
public:
    virtual ~Resource() = default;
    // What the page calls this kind, for error texts ("image", "menu", "tray icon").
    virtual std::string_view kind_name() const = 0;
    // Releases what the resource holds outside the table (a tray icon leaves the tray).
    virtual void close() {}
};

class ResourceTable {
public:
    ResourceTable() = default;
    ResourceTable(const ResourceTable&) = delete;
    ResourceTable& operator=(const ResourceTable&) = delete;
    ResourceTable(ResourceTable&&) = default;
    ResourceTable& operator=(ResourceTable&&) = default;

    ResourceId add(std::shared_ptr<Resource> resource);
    // "resource id {rid} does not exist"
    base::Result<std::shared_ptr<Resource>> get_any(ResourceId rid) const;
    // Also "resource id {rid} is not {a kind}" when it is of another kind.
    template <typename T>
    base::Result<std::shared_ptr<T>> get(ResourceId rid, std::string_view wanted) const {
        auto any = get_any(rid);
        if (!any) return base::err(std::move(any).error());
        auto typed = std::dynamic_pointer_cast<T>(*any);
        if (!typed) return base::err(not_of_kind(rid, wanted));
        return typed;
    }
    // The id under which this very object is kept, if it is.
    std::optional<ResourceId> find(const Resource* resource) const;
    // Takes the resource out and closes it.
    base::Result<void> close(ResourceId rid);
    // Takes it out without closing it (it lives on elsewhere).
    void forget(ResourceId rid);
    // Closes everything.
    void close_all();
    std::size_t size() const { return resources_.size(); }

    static std::string not_found(ResourceId rid);
    static std::string not_of_kind(ResourceId rid, std::string_view wanted);

private:
    std::map<ResourceId, std::shared_ptr<Resource>> resources_;
    ResourceId next_ = 1;
};

}  // namespace shell
