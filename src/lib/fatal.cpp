#include "lib/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace dorvi {

namespace {

// The compiler gives the path it was handed; the report names the file from "src/" on.
std::string_view source_path(std::string_view path) {
    const auto at = path.rfind("src/lib/");
    return at == std::string_view::npos ? path : path.substr(at);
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

void fatal_panic(std::string_view message, const std::source_location& where) {
    const std::string report = panic_report(message, where);
    std::fflush(stdout);
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
    std::_Exit(kFatalExitCode);
}

}  // namespace dorvi
