// The title bar: its page script and the page-load hook that evaluates it.

#include <cstddef>
#include <string>

#include "lib/app.h"

extern const unsigned char dorvi_title_bar_js[];
extern const std::size_t dorvi_title_bar_js_size;

namespace dorvi {

const std::string_view TITLE_BAR_SCRIPT(reinterpret_cast<const char*>(dorvi_title_bar_js),
                                        dorvi_title_bar_js_size);

void inject_title_bar(shell::Webview& webview, const shell::PageLoadPayload& payload) {
    if (payload.stage != shell::PageLoadStage::Finished) return;
    // The script guards itself per document, so evaluating it on every finished load (a
    // failed one included) is safe and catches every new document.
    (void)webview.eval_script(std::string(TITLE_BAR_SCRIPT));
}

}  // namespace dorvi
