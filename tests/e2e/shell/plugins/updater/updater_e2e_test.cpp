// The updater end to end: a page of the program calls __SHELL__.updater against a local
// HTTPS server; downloads are signed with the minisign tool and checked against the public
// key compiled into this test build; the update is installed into a test install path.

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <numeric>

#include "https_server.h"
#include "shell/plugins/updater/https.h"
#include "shell/plugins/updater/plugin.h"
#include "shell_harness.h"

namespace plugin_test {

using shell_test::ok;
using shell_test::read_file;
using shell_test::PageShellOptions;
using shell_test::refused;
using shell_test::run_page_shell;
using shell_test::write_file;
using shell_test::Session;

namespace {

namespace fs = std::filesystem;

// Runs a shell command with all output discarded. Any nonzero status throws, so a failure in suite
// setup or in signing stops the test loudly.
void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Manifests carry the whole .minisig file base64-encoded in their "signature" field.
std::string base64(const std::string& bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out = text;
    g_free(text);
    return out;
}

const std::string kOld = "#!/bin/sh\necho old program\n";
// Built with an explicit length because its leading bytes include NUL characters, which would end
// a plain string literal early.
const std::string kWindowsProgram = std::string("MZ\x90\0\x03\0\0\0", 8) + std::string(4000, 'w');

class UpdaterE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "updater-e2e-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        fs::create_directories(dir_ / "install");
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1"
            " -addext subjectAltName=IP:127.0.0.1 -keyout " + (dir_ / "tls.key").string() + " -out " +
            (dir_ / "tls.pem").string());
        // A second key pair, used only to make signatures that the build's public key must reject.
        // -W creates it without a password, so signing needs no prompt.
        run("minisign -G -W -f -p " + (dir_ / "other.pub").string() + " -s " + (dir_ / "other.key").string());
        server_ = std::make_unique<HttpsServer>((dir_ / "tls.pem").string(), (dir_ / "tls.key").string());
        // A program for this machine: this test's own ELF header, then filler.
        artifact_ = read_file("/proc/self/exe").substr(0, 64);
        artifact_.resize(300000);
        for (std::size_t i = 64; i < artifact_.size(); ++i) artifact_[i] = char((i * 7919 + i / 251) & 0xff);
    }
    static void TearDownTestSuite() {
        // The server stops before its certificate files are removed with the directory.
        server_.reset();
        fs::remove_all(dir_);
    }
    void SetUp() override {
        // Every test starts from the old script with mode 0755. Later checks compare against this
        // state: after a refusal the file must still be kOld, and after an install the mode must
        // still be 0755.
        write_file(app(), kOld);
        fs::permissions(app(), fs::perms(0755));
    }

    static fs::path app() { return dir_ / "install" / "app"; }

    // The whole .minisig file for `data`, signed with `key`.
    static std::string sign(const std::string& data, const std::string& key, const std::string& comment = "version 1.0.13") {
        // Every call writes and overwrites the same two files, so calls must not overlap. The -t
        // text becomes the trusted comment inside the signature.
        const fs::path file = dir_ / "to-sign";
        write_file(file, data);
        run("minisign -S -W -s " + key + " -m " + file.string() + " -x " + (dir_ / "to-sign.sig").string() + " -t '" +
            comment + "'");
        return read_file(dir_ / "to-sign.sig");
    }

    // Besides this machine's linux-x86_64 entry, the manifest has a windows-x86_64 entry, so the
    // updater has to pick its own platform.
    static nlohmann::json manifest(const std::string& version, const std::string& url, const std::string& sig_file) {
        return {{"version", version},
                {"notes", "Исправления"},
                {"pub_date", "2026-01-01T00:00:00Z"},
                {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", base64(sig_file)}}},
                               {"windows-x86_64", {{"url", "https://example.invalid/x"}, {"signature", "eA=="}}}}}};
    }

    static void serve_manifest(const nlohmann::json& m) {
        server_->set("/latest.json", Route{200, m.dump(), "application/json"});
    }

    // `install_here`: the updater replaces the test install path, else the running program.
    PageShellOptions options(const std::string& endpoint, bool install_here = true) {
        PageShellOptions o;
        auto builder = shell::updater::new_updater_builder();
        if (install_here) builder.executable_path(app());
        o.plugins.push_back(
            shell::updater::build_updater_plugin(builder.root_certificates(dir_ / "tls.pem").build()));
        // Replaces the updater's endpoints with the one given URL. .at throws if the configuration
        // has no "updater" section.
        o.adjust = [endpoint](shell::AppContext& context) {
            context.configuration.plugins.at("updater")["endpoints"] = nlohmann::json::array({endpoint});
        };
        return o;
    }

    static fs::path dir_;
    static std::unique_ptr<HttpsServer> server_;
    static std::string artifact_;
};
fs::path UpdaterE2E::dir_;
std::unique_ptr<HttpsServer> UpdaterE2E::server_;
std::string UpdaterE2E::artifact_;

// Passed to minisign as the -s key, so its signatures are the ones the build's compiled-in public
// key accepts.
const std::string kSecret = UPDATER_TEST_SECRET_KEY;

// Waits for the progress channel's last message, then checks the events' order and sum.
void expect_progress(Session& s, std::size_t size) {
    // On timeout, the events collected so far are printed to help explain the failure.
    ASSERT_TRUE(s.wait_until([&] { return s.js("return window.progressDone === true;") == ok(true); }, 20))
        << s.js("return window.events;");
    const auto events = s.js("return window.events;")["ok"];
    ASSERT_GE(events.size(), 3u) << events;
    EXPECT_EQ(events.front(), (nlohmann::json{{"event", "Started"}, {"data", {{"contentLength", size}}}}));
    EXPECT_EQ(events.back(), (nlohmann::json{{"event", "Finished"}}));
    std::size_t sum = 0;
    // Only the events between Started and Finished are summed, and each must be Progress. For a
    // 300000-byte artifact, their chunkLength values must add up to exactly 300000, whatever the
    // chunk sizes were.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        ASSERT_EQ(events[i]["event"], "Progress") << events[i];
        sum += events[i]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(sum, size);
}

// Collects a download's events in window.events; window.progressDone once the channel ends.
const std::string kCollect =
    "window.events = []; window.progressDone = false;"
    " const onEvent = e => { window.events.push(e); if (e.event === 'Finished') window.progressDone = true; };";

TEST_F(UpdaterE2E, FindsVerifiesAndInstallsTheUpdate) {
    // The trusted key signs the artifact exactly as served, so check, download and verification
    // all pass.
    server_->set("/app-1.0.13", Route{200, artifact_});
    serve_manifest(manifest("1.0.13", server_->url("/app-1.0.13"), sign(artifact_, kSecret)));
    const int code = run_page_shell(options(server_->url("/latest.json")), [&](Session& s) {
        const auto found = s.js(kCollect + "const u = await __SHELL__.updater.check();"
                                           " await u.downloadAndInstall(onEvent);"
                                           " return {version: u.version, currentVersion: u.currentVersion,"
                                           "         body: u.body, date: u.date};");
        EXPECT_EQ(found, ok({{"version", "1.0.13"}, {"currentVersion", "1.0.12"}, {"body", "Исправления"},
                             {"date", "2026-01-01T00:00:00Z"}}));
        expect_progress(s, artifact_.size());
        EXPECT_EQ(read_file(app()), artifact_);
        EXPECT_EQ(fs::status(app()).permissions() & fs::perms::mask, fs::perms(0755));

        // download() alone installs nothing; install() then does.
        write_file(app(), kOld);
        // The update is kept on window so that later js calls reach the same object; download
        // resolves to null.
        EXPECT_EQ(s.js(kCollect + "window.u = await __SHELL__.updater.check(); return await window.u.download(onEvent);"),
                  ok(nullptr));
        expect_progress(s, artifact_.size());
        EXPECT_EQ(read_file(app()), kOld);
        EXPECT_EQ(s.js("return await window.u.install();"), ok(nullptr));
        EXPECT_EQ(read_file(app()), artifact_);
        // An installed update is gone; installing it twice is refused.
        EXPECT_EQ(s.js("return await window.u.install();"),
                  refused("no update with id " + std::to_string(s.js("return window.u.rid;")["ok"].get<int>()) +
                          ": call check first"));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
    // Only the app file may remain; a leftover download or temporary copy would raise the count
    // above 1.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "install"), fs::directory_iterator()), 1);  // no temporary file left
}

// The installed program is this test itself, run from a copy: the updater finds it through
// /proc/self/exe, which reads "... (deleted)" once the first install has put a new file in
// its place. Two updates in one run both land there.
TEST_F(UpdaterE2E, InstallsTwiceInOneRunOverTheRunningProgram) {
    std::string update_2 = artifact_;
    // The change sits past the 64-byte header, so the second update still passes the machine
    // check.
    update_2.replace(100, 6, "second");
    // The test runs in two modes. The parent copies the test binary and runs that copy with
    // UPDATER_E2E_RUNNING_COPY set, filtered to this test alone. The copy then updates itself,
    // because install_here is false.
    if (std::getenv("UPDATER_E2E_RUNNING_COPY")) {
        // Read before any install, while the link still names the plain path rather than one
        // ending in "(deleted)".
        const fs::path me = fs::read_symlink("/proc/self/exe");
        server_->set("/app-1.0.13", Route{200, artifact_});
        server_->set("/app-1.0.14", Route{200, update_2});
        const int code = run_page_shell(options(server_->url("/latest.json"), false), [&](Session& s) {
            serve_manifest(manifest("1.0.13", server_->url("/app-1.0.13"), sign(artifact_, kSecret)));
            EXPECT_EQ(s.js("const u = await __SHELL__.updater.check(); await u.downloadAndInstall(); return u.version;"),
                      ok("1.0.13"));
            EXPECT_EQ(read_file(me), artifact_);
            // The second manifest is served only after the first install, so the second check sees
            // a newer version over a file already replaced once.
            serve_manifest(manifest("1.0.14", server_->url("/app-1.0.14"), sign(update_2, kSecret)));
            EXPECT_EQ(s.js("const u = await __SHELL__.updater.check(); await u.downloadAndInstall(); return u.version;"),
                      ok("1.0.14"));
            EXPECT_EQ(read_file(me), update_2);
            s.exit(0);
        });
        EXPECT_EQ(code, 0);
        return;
    }
    const fs::path copy = dir_ / "running" / "updater-e2e-copy";
    fs::create_directories(copy.parent_path());
    fs::copy_file("/proc/self/exe", copy);
    fs::permissions(copy, fs::perms(0755));
    const std::string command = "UPDATER_E2E_RUNNING_COPY=1 " + copy.string() +
                                " --gtest_filter=UpdaterE2E.InstallsTwiceInOneRunOverTheRunningProgram";
    // The child exits 0 only if its own expectations held; the parent then checks that the copy on
    // disk holds the second update.
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(copy), update_2);
}

TEST_F(UpdaterE2E, NoUpdateAndEveryRefusalLeaveTheProgramAlone) {
    const std::string url = server_->url("/app");
    const std::string good_sig = sign(artifact_, kSecret);
    std::string altered = artifact_;
    // Flips one bit, so the size is unchanged and only the signature check can catch the
    // difference.
    altered[1234] ^= 0x20;
    std::string other_comment = good_sig;
    // Edits the trusted comment inside the signature file without signing again. 14 is the length
    // of "version 1.0.13".
    other_comment.replace(other_comment.find("version 1.0.13"), 14, "version 9.9.99");

    struct Case {
        const char* name;
        nlohmann::json manifest;  // null: the manifest route is set by `raw_manifest`
        Route artifact;
        std::string expected;
        Route raw_manifest = {};
        const char* options = "{timeout: 15000}";
    };
    // In numeric order, "1.0.9" is older than the current 1.0.12, though plain string order would
    // put it later. A slow manifest is delayed 3000 ms against a 500 ms timeout. A server that
    // vanishes mid-download hangs up after 100000 of 300000 bytes.
    const Case cases[] = {
        {"same version", manifest("1.0.12", url, good_sig), {200, artifact_}, "none"},
        {"older version (numeric order)", manifest("1.0.9", url, good_sig), {200, artifact_}, "none"},
        {"wrong key", manifest("1.0.13", url, sign(artifact_, (dir_ / "other.key").string())), {200, artifact_},
         "the update failed verification: the signature was made with another key"},
        {"altered artifact", manifest("1.0.13", url, good_sig), {200, altered},
         "the update failed verification: the signature does not match the data"},
        {"altered trusted comment", manifest("1.0.13", url, other_comment), {200, artifact_},
         "the update failed verification: the trusted comment does not match its signature"},
        {"signed Windows program", manifest("1.0.13", url, sign(kWindowsProgram, kSecret)), {200, kWindowsProgram},
         "the update is not a program for this machine: it is not an ELF file"},
        {"http download", manifest("1.0.13", "http://127.0.0.1:9/app", good_sig), {200, artifact_},
         "does not use https; refusing to fetch it"},
        {"artifact missing", manifest("1.0.13", url, good_sig), {404, "gone"},
         "could not download the update: the server answered " + url + " with HTTP status 404"},
        {"server gone mid-download", manifest("1.0.13", url, good_sig), {200, artifact_, "application/octet-stream", 100000},
         "could not download the update: could not fetch " + url},
        {"malformed manifest", nullptr, {}, "is not valid JSON", {200, "{\"version\": \"1.0.13\", ", "application/json"}},
        {"manifest missing", nullptr, {}, "with HTTP status 404", {404, "no such file", "text/plain"}},
        {"manifest too slow", nullptr, {}, "timed out",
         {200, "{}", "application/json", std::nullopt, std::chrono::milliseconds(3000)}, "{timeout: 500}"},
    };
    const int code = run_page_shell(options(server_->url("/latest.json")), [&](Session& s) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Both routes are set on every case, because the server keeps its routes from one case
            // to the next.
            server_->set("/app", c.artifact);
            if (c.manifest.is_null()) server_->set("/latest.json", c.raw_manifest);
            else serve_manifest(c.manifest);
            const auto answer = s.js(std::string("const u = await __SHELL__.updater.check(") + c.options +
                                     "); if (!u) return 'none'; await u.downloadAndInstall(); return 'installed';");
            // "none" means check found no update. Every other case must reject with a string
            // containing the expected text.
            if (c.expected == "none") {
                EXPECT_EQ(answer, ok("none"));
            } else {
                ASSERT_TRUE(answer.contains("err") && answer["err"].is_string()) << answer;
                EXPECT_NE(answer["err"].get<std::string>().find(c.expected), std::string::npos) << answer;
            }
            // Whatever the outcome, the installed file must still be the old script.
            EXPECT_EQ(read_file(app()), kOld);
        }
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "install"), fs::directory_iterator()), 1);
}

TEST_F(UpdaterE2E, RefusesAnHttpEndpointAndUntrustedCertificates) {
    // The endpoint uses the http scheme on the server's port and must be refused before any fetch.
    const int code = run_page_shell(options("http://127.0.0.1:" + std::to_string(server_->port()) + "/latest.json"),
                                    [&](Session& s) {
        EXPECT_EQ(s.js("return await __SHELL__.updater.check();"),
                  refused("the updater endpoint http://127.0.0.1:" + std::to_string(server_->port()) +
                          "/latest.json does not use https; refusing to fetch it"));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
    // The test server's certificate is trusted only where the test says so.
    server_->set("/latest.json", Route{200, "{}", "application/json"});
    // With default options the test's self-signed certificate is not trusted.
    auto fetched = shell::updater::https_get(server_->url("/latest.json"), shell::updater::HttpsOptions{});
    ASSERT_FALSE(fetched);
    EXPECT_NE(fetched.error().find("certificate"), std::string::npos) << fetched.error();
}

}  // namespace
}  // namespace plugin_test
