// The image namespace: images as resources of the page.

#include <string>

#include "shell/commands/command_support.h"
#include "shell/commands/images.h"

namespace shell::commands {
namespace {

// The new image, kept as a resource of the caller; answered with its id.
CommandResult add_image(CommandHost& host, const Invocation& inv, base::Result<base::Image> image) {
    // TRY returns the loader's error before any resource is made. On success the image is wrapped
    // in an ImageResource, and the answer is the id that the caller's resource table assigns.
    auto made = std::make_shared<ImageResource>(TRY(std::move(image)));
    return nlohmann::json(caller_resources(host, inv).add(std::move(made)));
}

// A JSON array of bytes.
base::Result<Bytes, InvokeError> read_u8s(const CommandArg& where, const nlohmann::json& list) {
    // Every element must be an integer from 0 to 255. For example, [0, 255, 256] fails on 256 and
    // names that element, and an empty list gives empty bytes.
    Bytes bytes;
    bytes.reserve(list.size());
    for (const auto& b : list) {
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
            return base::err(invalid_arg_value(where, b, "u8"));
        bytes.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
    }
    return bytes;
}

}  // namespace

base::Result<base::Image, InvokeError> read_image_value(CommandHost& host, const Invocation& inv,
                                                        const CommandArg& where, const nlohmann::json& value) {
    // The JSON type picks the form, in this order: a non-negative integer is a resource id, a
    // string is a file path, an array is encoded bytes, and an object is raw RGBA. Negative
    // integers, floats and other types fall through to the type error at the end.
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        const auto rid64 = value.get<std::uint64_t>();
        // Ids above the u32 range cannot name a resource, so they are refused before the lookup
        // rather than truncated.
        if (rid64 > UINT32_MAX) return base::err(invalid_arg_value(where, value, "a resource id"));
        // The id is looked up among the caller's own resources and must hold an ImageResource.
        return TRY(find_resource<ImageResource>(host, inv, static_cast<ResourceId>(rid64)))->image;
    }
    if (value.is_string()) return TRY(images::load_file(value.get<std::string>()));
    if (value.is_array()) return TRY(images::decode(TRY(read_u8s(where, value))));
    if (value.is_object()) {
        auto rgba = value.find("rgba");
        auto width = value.find("width");
        auto height = value.find("height");
        // All three keys are required with the right JSON types. Width and height must be unsigned
        // integers, so 2.0 or -1 fail here.
        if (rgba == value.end() || width == value.end() || height == value.end() || !rgba->is_array() ||
            !width->is_number_unsigned() || !height->is_number_unsigned())
            return base::err(invalid_arg_value(where, value, "an image: {rgba, width, height}"));
        auto bytes = TRY(read_u8s(where, *rgba));
        const auto w = width->get<std::uint64_t>(), h = height->get<std::uint64_t>();
        // Sizes beyond u32 are refused here; from_rgba then applies the real side, pixel and
        // length limits.
        if (w > UINT32_MAX || h > UINT32_MAX) return base::err(invalid_arg_value(where, value, "an image size"));
        return TRY(images::from_rgba(std::move(bytes), static_cast<std::uint32_t>(w),
                                               static_cast<std::uint32_t>(h)));
    }
    return base::err(invalid_arg_type(where, value, "an image: a resource id, a path, bytes or {rgba, width, height}"));
}

namespace {

// Applies the same checks as the object form of read_image_value, but reads three typed arguments.
// Any error from from_rgba reaches the page through add_image.
CommandResult new_image(CommandHost& host, const Invocation& inv) {
    auto rgba = TRY(read_bytes_arg(arg(inv, "rgba")));
    const auto width = TRY(read_u32_arg(arg(inv, "width")));
    const auto height = TRY(read_u32_arg(arg(inv, "height")));
    return add_image(host, inv, images::from_rgba(std::move(rgba), width, height));
}

CommandResult from_bytes(CommandHost& host, const Invocation& inv) {
    const auto bytes = TRY(read_bytes_arg(arg(inv, "bytes")));
    return add_image(host, inv, images::decode(bytes));
}

CommandResult from_path(CommandHost& host, const Invocation& inv) {
    const auto path = TRY(read_string_arg(arg(inv, "path")));
    return add_image(host, inv, images::load_file(path));
}

// resource_arg resolves this call's image resource, and the answer is its RGBA bytes as a JSON
// array.
CommandResult rgba(CommandHost& host, const Invocation& inv) {
    return nlohmann::json(TRY(resource_arg<ImageResource>(host, inv))->image.rgba);
}

CommandResult size(CommandHost& host, const Invocation& inv) {
    const auto image = TRY(resource_arg<ImageResource>(host, inv));
    return nlohmann::json{{"width", image->image.width}, {"height", image->image.height}};
}

constexpr CommandRow kImage[] = {
    {"from_bytes", from_bytes},
    {"from_path", from_path},
    {"new", new_image},
    {"rgba", rgba},
    {"size", size},
};

}  // namespace

std::span<const CommandRow> image_commands() { return kImage; }

}  // namespace shell::commands
