// The embedded local content: the placeholder page from dist/, compressed at build time.

#include <cstddef>
#include <cstdint>

#include "config/context.h"

extern const unsigned char dorvi_index_html_br[];
extern const std::size_t dorvi_index_html_br_size;

namespace dorvi {

shell::AssetTable embedded_assets() {
    static const shell::Asset assets[] = {
        {"/index.html", {dorvi_index_html_br, dorvi_index_html_br_size}},
    };
    return shell::AssetTable{assets, {}, {}};
}

}  // namespace dorvi
