#pragma once
// Key pairs and signatures made by the minisign tool itself, in a temporary directory.

#include <filesystem>
#include <string>
#include <vector>

namespace updater_test {

class MinisignTool {
public:
    MinisignTool();  // makes the directory
    ~MinisignTool();
    MinisignTool(const MinisignTool&) = delete;
    MinisignTool& operator=(const MinisignTool&) = delete;

    // A new key pair named `name`; returns the public key file's text.
    std::string make_key(const std::string& name);
    // Signs `data` with key `name`; returns the signature file's text.
    std::string sign(const std::string& name, const std::string& data, const std::string& trusted_comment,
                     bool legacy = false);
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    int files_ = 0;
};

std::string base64(const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace updater_test
