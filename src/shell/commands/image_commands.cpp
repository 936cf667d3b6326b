// The image namespace: images as resources of the page.

#include <string>

#include "shell/commands/command_support.h"
#include "shell/commands/images.h"

namespace shell::commands {
namespace {

void answer_image(AppCore& core, const Invocation& inv, Result<Image> image) {
    if (!image) {
        inv.resolver.reject_text(image.error());
        return;
    }
    const auto rid = core.resources(inv.message.webview.id())
                         .add(std::make_shared<ImageResource>(std::move(image).value()));
    inv.resolver.resolve(nlohmann::json(rid));
}

std::shared_ptr<ImageResource> image_arg(AppCore& core, const Invocation& inv) {
    auto rid = read_u32_arg(arg(inv, "rid"));
    if (failed(rid, inv)) return nullptr;
    auto image = core.resources(inv.message.webview.id()).get<ImageResource>(*rid, "an image");
    if (!image) {
        inv.resolver.reject_text(image.error());
        return nullptr;
    }
    return *image;
}

Result<Image, InvokeError> with_json_error(Result<Image>&& r) {
    if (!r) return err(nlohmann::json(r.error()));
    return std::move(r).value();
}

}  // namespace

Result<Image, InvokeError> read_image_value(AppCore& core, const Invocation& inv, const CommandArg& where,
                                            const nlohmann::json& value) {
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        const auto rid64 = value.get<std::uint64_t>();
        if (rid64 > UINT32_MAX) return err(invalid_arg_value(where, value, "a resource id"));
        auto found = core.resources(inv.message.webview.id())
                         .get<ImageResource>(static_cast<ResourceId>(rid64), "an image");
        if (!found) return err(nlohmann::json(found.error()));
        return (*found)->image;
    }
    if (value.is_string()) return with_json_error(images::load_file(value.get<std::string>()));
    if (value.is_array()) {
        Bytes bytes;
        bytes.reserve(value.size());
        for (const auto& b : value) {
            if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
                return err(invalid_arg_value(where, b, "u8"));
            bytes.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
        }
        return with_json_error(images::decode(bytes));
    }
    if (value.is_object()) {
        auto rgba = value.find("rgba");
        auto width = value.find("width");
        auto height = value.find("height");
        if (rgba == value.end() || width == value.end() || height == value.end() || !rgba->is_array() ||
            !width->is_number_unsigned() || !height->is_number_unsigned())
            return err(invalid_arg_value(where, value, "an image: {rgba, width, height}"));
        Bytes bytes;
        bytes.reserve(rgba->size());
        for (const auto& b : *rgba) {
            if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
                return err(invalid_arg_value(where, b, "u8"));
            bytes.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
        }
        const auto w = width->get<std::uint64_t>(), h = height->get<std::uint64_t>();
        if (w > UINT32_MAX || h > UINT32_MAX) return err(invalid_arg_value(where, value, "an image size"));
        return with_json_error(images::from_rgba(std::move(bytes), static_cast<std::uint32_t>(w),
                                            static_cast<std::uint32_t>(h)));
    }
    return err(invalid_arg_type(where, value, "an image: a resource id, a path, bytes or {rgba, width, height}"));
}

bool image_command(AppCore& core, Invocation& inv) {
    const std::string& cmd = inv.message.command;
    if (cmd == "new") {
        auto rgba = read_bytes_arg(arg(inv, "rgba"));
        if (failed(rgba, inv)) return true;
        auto width = read_u32_arg(arg(inv, "width"));
        if (failed(width, inv)) return true;
        auto height = read_u32_arg(arg(inv, "height"));
        if (failed(height, inv)) return true;
        answer_image(core, inv, images::from_rgba(std::move(*rgba), *width, *height));
        return true;
    }
    if (cmd == "from_bytes") {
        auto bytes = read_bytes_arg(arg(inv, "bytes"));
        if (failed(bytes, inv)) return true;
        answer_image(core, inv, images::decode(*bytes));
        return true;
    }
    if (cmd == "from_path") {
        auto path = read_string_arg(arg(inv, "path"));
        if (failed(path, inv)) return true;
        answer_image(core, inv, images::load_file(*path));
        return true;
    }
    if (cmd == "rgba") {
        if (auto image = image_arg(core, inv)) inv.resolver.resolve(nlohmann::json(image->image.rgba));
        return true;
    }
    if (cmd == "size") {
        if (auto image = image_arg(core, inv))
            inv.resolver.resolve(nlohmann::json{{"width", image->image.width}, {"height", image->image.height}});
        return true;
    }
    return false;
}

}  // namespace shell::commands
