/*
 * Implements MinisignTool by running the minisign command through the shell inside a fresh
 * temporary directory, which is deleted with everything in it on destruction. make_key writes a
 * named key pair and returns the public key text. sign writes the data to a numbered file, signs
 * it with a key made earlier, and returns the signature text. base64 uses GLib, and the file
 * helpers read or write a whole file in binary mode.
 */
#include "minisign_fixture.h"

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace updater_test {
namespace {

void run(const std::string& command) {
    // Output is discarded, and any nonzero exit status becomes an exception naming the command.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A single quote cannot appear inside single quotes, so each one becomes '\'' : close the quote,
// add an escaped quote, then reopen. For example, it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

MinisignTool::MinisignTool() {
    std::string pattern = (std::filesystem::temp_directory_path() / "minisign-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why it is given the string's writable buffer.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
}

MinisignTool::~MinisignTool() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(dir_, ec);
}

std::string MinisignTool::make_key(const std::string& name) {
    const auto pub = dir_ / (name + ".pub"), sec = dir_ / (name + ".key");
    // -W leaves the secret key without a password, so no prompt blocks. -f overwrites a key pair
    // already under that name.
    run("minisign -G -W -f -p " + quote(pub.string()) + " -s " + quote(sec.string()));
    return read_file(pub);
}

std::string MinisignTool::sign(const std::string& name, const std::string& data, const std::string& trusted_comment,
                               bool legacy) {
    // ++files_ gives each signing a fresh file name, so earlier data and signature files stay
    // intact.
    const auto file = dir_ / ("data-" + std::to_string(++files_));
    write_file(file, data);
    const auto sig = dir_ / ("data-" + std::to_string(files_) + ".minisig");
    run("minisign -S -W " + std::string(legacy ? "-l " : "") + "-s " + quote((dir_ / (name + ".key")).string()) +
        " -m " + quote(file.string()) + " -x " + quote(sig.string()) + " -t " + quote(trusted_comment));
    return read_file(sig);
}

std::string base64(const std::string& bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out = text;
    g_free(text);
    return out;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace updater_test
