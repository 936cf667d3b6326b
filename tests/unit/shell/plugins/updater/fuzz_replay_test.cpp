// Replays the fuzz corpora through the manifest and minisign readers, each file as it is
// and in many deterministic mutations, with no crash (run under the sanitizers in CI). A test
// for each file keeps every test short under the sanitizers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_targets.h"

namespace {

namespace fs = std::filesystem;

// The files of a corpus by name.
std::map<std::string, std::string> corpus(const char* name) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(fs::path(FUZZ_CORPUS_DIR) / name)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        out[entry.path().filename().string()] = s.str();
    }
    return out;
}

std::vector<std::string> file_names(const char* name) {
    std::vector<std::string> names;
    for (const auto& [file, text] : corpus(name)) names.push_back(file);
    return names;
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

// The file as it is, then mutations of it, some spliced with the other files of its corpus.
void replay(const char* name, const std::string& file, int (*target)(const std::uint8_t*, std::size_t)) {
    const auto files = corpus(name);
    ASSERT_TRUE(files.contains(file));
    std::vector<std::string> others;
    for (const auto& [other, text] : files) others.push_back(text);
    const std::string& text = files.at(file);
    std::seed_seq seed(file.begin(), file.end());
    std::mt19937 rng(seed);
    target(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    for (int i = 0; i < 20000; ++i) {
        const std::string m = mutate(text, others, rng);
        target(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
    }
}

std::string test_name(const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    std::replace_if(name.begin(), name.end(), [](unsigned char c) { return !std::isalnum(c); }, '_');
    return name;
}

class UpdateManifestCorpus : public testing::TestWithParam<std::string> {};
class MinisignCorpus : public testing::TestWithParam<std::string> {};

TEST_P(UpdateManifestCorpus, ReplaysWithNoCrash) { replay("manifest", GetParam(), fuzz::update_manifest); }
TEST_P(MinisignCorpus, ReplaysWithNoCrash) { replay("minisign", GetParam(), fuzz::minisign); }

INSTANTIATE_TEST_SUITE_P(FuzzReplay, UpdateManifestCorpus, testing::ValuesIn(file_names("manifest")), test_name);
INSTANTIATE_TEST_SUITE_P(FuzzReplay, MinisignCorpus, testing::ValuesIn(file_names("minisign")), test_name);

}  // namespace
