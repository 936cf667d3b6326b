// Replays the fuzz corpora through the manifest and minisign readers, each file as it is
// and in many deterministic mutations, with no crash (run under the sanitizers in CI).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_targets.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> corpus(const char* name) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(fs::path(FUZZ_CORPUS_DIR) / name)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        out.push_back(s.str());
    }
    return out;
}

// A cheap mutator in the spirit of libFuzzer's: flips, inserts, erases, copies, splices.
std::string mutate(std::string s, const std::vector<std::string>& others, std::mt19937& rng) {
    const int steps = 1 + int(rng() % 4);
    for (int i = 0; i < steps; ++i) {
        const std::size_t at = s.empty() ? 0 : rng() % s.size();
        switch (rng() % 6) {
            case 0:
                if (!s.empty()) s[at] = char(s[at] ^ (1 << (rng() % 8)));
                break;
            case 1: s.insert(at, 1, char(rng())); break;
            case 2: s.erase(at, rng() % 16); break;
            case 3:
                if (!s.empty()) s.insert(rng() % s.size(), s.substr(at, rng() % 32));
                break;
            case 4: {
                const std::string& other = others[rng() % others.size()];
                s = s.substr(0, at) + other.substr(other.empty() ? 0 : rng() % other.size());
                break;
            }
            default: {
                static const char* const tokens[] = {"{", "}", "[", "]", "\"", "\\u0000", "\n", "untrusted comment: ",
                                                     "trusted comment: ", "==", "null", "1e999", "\"platforms\":"};
                s.insert(at, tokens[rng() % std::size(tokens)]);
                break;
            }
        }
    }
    return s;
}

void replay(const char* name, int (*target)(const std::uint8_t*, std::size_t)) {
    const auto files = corpus(name);
    ASSERT_FALSE(files.empty());
    std::mt19937 rng(20240501);
    for (const auto& file : files) {
        target(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
        for (int i = 0; i < 20000; ++i) {
            const std::string m = mutate(file, files, rng);
            target(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
        }
    }
}

TEST(FuzzReplay, UpdateManifestCorpus) { replay("manifest", fuzz::update_manifest); }
TEST(FuzzReplay, MinisignCorpus) { replay("minisign", fuzz::minisign); }

}  // namespace
