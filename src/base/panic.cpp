#include "base/panic.h"

#include <cstdio>
#include <cstdlib>

namespace base {

namespace {

// The compiler gives the path it was handed (absolute, or relative to the build
// directory); the report names the file from the tree's "src/" on.
std::string_view source_path(std::string_view path) {
    for (auto at = path.rfind("src/"); at != std::string_view::npos; at = path.rfind("src/", at - 1)) {
        if (at == 0 || path[at - 1] == '/') return path.substr(at);
    }
    return path;
}

}  // namespace

std::string panic_report(std::string_view message, const std::source_location& where) {
    std::string report = "panicked at ";
    report.append(source_path(where.file_name()));
    report.append(":").append(std::to_string(where.line()));
    report.append(":").append(std::to_string(where.column())).append(":\n");
    report.append(message).append("\n");
    return report;
}

void exit_with_report(std::string_view report) {
    std::fflush(stdout);
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
    std::_Exit(kPanicExitCode);
}

void exit_with_panic(std::string_view message, const std::source_location& where) {
    exit_with_report(panic_report(message, where));
}

}  // namespace base
