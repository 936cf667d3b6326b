#include "config/context.h"
#include "shell/page_api/page_api.h"

namespace dorvi {

// The scripts are constant-initialised data of their own library, so reading them
// here during dynamic initialisation is safe.
const std::array<std::string_view, 4> GLOBAL_API_SCRIPTS = {
    shell::core_api_script(),
    shell::log_api_script(),
    shell::notification_api_script(),
    shell::updater_api_script(),
};

}  // namespace dorvi
