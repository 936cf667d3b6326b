// The window icon group, config/icons/group/*.png compiled in.

#include <cstddef>
#include <cstdint>
#include <span>

#include "config/context.h"

// Each picture is a byte array plus its length, declared extern and resolved at link time.
extern const unsigned char dorvi_icon_16[];
extern const std::size_t dorvi_icon_16_size;
extern const unsigned char dorvi_icon_24[];
extern const std::size_t dorvi_icon_24_size;
extern const unsigned char dorvi_icon_32[];
extern const std::size_t dorvi_icon_32_size;
extern const unsigned char dorvi_icon_48[];
extern const std::size_t dorvi_icon_48_size;
extern const unsigned char dorvi_icon_64[];
extern const std::size_t dorvi_icon_64_size;
extern const unsigned char dorvi_icon_256[];
extern const std::size_t dorvi_icon_256_size;

namespace dorvi {

shell::IconGroup app_icon_group() {
    // Static storage keeps these spans valid for the whole run, whatever the returned group keeps
    // of them. The sizes ascend from 16 to 256 pixels.
    static const std::span<const std::uint8_t> images[] = {
        {dorvi_icon_16, dorvi_icon_16_size},   {dorvi_icon_24, dorvi_icon_24_size},
        {dorvi_icon_32, dorvi_icon_32_size},   {dorvi_icon_48, dorvi_icon_48_size},
        {dorvi_icon_64, dorvi_icon_64_size},   {dorvi_icon_256, dorvi_icon_256_size},
    };
    return images;
}

}  // namespace dorvi
