#pragma once
// The shell's global page API: the scripts that give a page window.__SHELL__.
// core_api_script defines the object; the others add one namespace each and do
// nothing on a page where the object is missing.

#include <string_view>

namespace shell {

std::string_view core_api_script();
std::string_view log_api_script();
std::string_view notification_api_script();
std::string_view updater_api_script();

}  // namespace shell
