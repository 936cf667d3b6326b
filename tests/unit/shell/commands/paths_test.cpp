// Path texts with POSIX semantics, and the base directories on a known environment.

#include <gtest/gtest.h>

#include <map>

#include "shell/commands/paths.h"

namespace shell::paths {
namespace {

TEST(PathTexts, FollowPosixSemantics) {
    struct Case {
        // normalize, dirname and extname share this signature, so one table drives all three.
        std::string (*op)(std::string_view);
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {normalize, "", "."},
        {normalize, ".", "."},
        {normalize, "..", ".."},
        {normalize, "./", "./"},
        {normalize, "/", "/"},
        {normalize, "/..", "/"},
        {normalize, "/foo/bar//baz/asdf/quux/..", "/foo/bar/baz/asdf"},
        {normalize, "a/../../b/", "../b/"},
        {normalize, "a/b/../", "a/"},
        {dirname, "", "."},
        {dirname, "/", "/"},
        {dirname, "a", "."},
        {dirname, "/a", "/"},
        {dirname, "/a/b/", "/a"},
        {dirname, "a/b/c.txt", "a/b"},
        {extname, "index.html", ".html"},
        {extname, "index.coffee.md", ".md"},
        {extname, "index.", "."},
        {extname, "index", ""},
        {extname, ".index", ""},
        {extname, ".index.md", ".md"},
        {extname, "..", ""},
        {extname, "a/b.c/", ".c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.op(c.in), c.out);
    }
    EXPECT_EQ(basename("/a/b.html"), "b.html");
    EXPECT_EQ(basename("/a/b.html/", ".html"), "b");
    // A suffix equal to the whole name is not removed.
    EXPECT_EQ(basename("b.html", "b.html"), "b.html");
    EXPECT_EQ(basename("/"), "");
    EXPECT_TRUE(is_absolute("/x"));
    EXPECT_FALSE(is_absolute("x/y"));
    EXPECT_FALSE(is_absolute(""));
}

TEST(PathTexts, JoinAndResolve) {
    const std::vector<std::string> empty;
    EXPECT_EQ(join(empty), ".");
    EXPECT_EQ(join(std::vector<std::string>{"", ""}), ".");
    EXPECT_EQ(join(std::vector<std::string>{"/foo", "bar", "baz/asdf", "quux", ".."}), "/foo/bar/baz/asdf");
    // Unlike resolve, join does not restart at an absolute part; "/b" is simply appended.
    EXPECT_EQ(join(std::vector<std::string>{"a", "/b"}), "a/b");
    EXPECT_EQ(resolve(std::vector<std::string>{"/foo/bar", "./baz"}, "/cwd"), "/foo/bar/baz");
    // Resolving goes right to left and stops at the first absolute part, so "/tmp/file/" alone
    // decides, and its trailing "/" is dropped.
    EXPECT_EQ(resolve(std::vector<std::string>{"/foo/bar", "/tmp/file/"}, "/cwd"), "/tmp/file");
    // Nothing is absolute, so the cwd is put in front: /home/u/www/../static becomes
    // /home/u/static.
    EXPECT_EQ(resolve(std::vector<std::string>{"www", "../static"}, "/home/u"), "/home/u/static");
    EXPECT_EQ(resolve(empty, "/home/u"), "/home/u");
    // Extra ".." parts stop at the root.
    EXPECT_EQ(resolve(std::vector<std::string>{"../../../.."}, "/a"), "/");
}

Environment fake(std::map<std::string, std::string> vars, std::map<std::string, std::string> files = {}) {
    Environment env;
    // Both lambdas capture their maps by value, so the Environment stays valid after the arguments
    // are gone.
    env.variable = [vars](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
    env.read_file = [files](const std::string& path) -> std::optional<std::string> {
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    };
    env.home = "/home/u";
    env.executable = "/opt/app/bin/dorvi";
    env.identifier = "org.example.app";
    return env;
}

TEST(BaseDirectories, XdgDefaultsUnderHome) {
    const auto env = fake({});
    const std::pair<BaseDirectory, const char*> cases[] = {
        {BaseDirectory::Home, "/home/u"},
        {BaseDirectory::Config, "/home/u/.config"},
        {BaseDirectory::Data, "/home/u/.local/share"},
        {BaseDirectory::LocalData, "/home/u/.local/share"},
        {BaseDirectory::Cache, "/home/u/.cache"},
        {BaseDirectory::AppConfig, "/home/u/.config/org.example.app"},
        {BaseDirectory::AppData, "/home/u/.local/share/org.example.app"},
        {BaseDirectory::AppLocalData, "/home/u/.local/share/org.example.app"},
        {BaseDirectory::AppCache, "/home/u/.cache/org.example.app"},
        {BaseDirectory::AppLog, "/home/u/.local/share/org.example.app/logs"},
        {BaseDirectory::Executable, "/home/u/.local/bin"},
        {BaseDirectory::Font, "/home/u/.local/share/fonts"},
        {BaseDirectory::Temp, "/tmp"},
        {BaseDirectory::Resource, "/opt/app/bin"},
    };
    for (const auto& [dir, expected] : cases) {
        SCOPED_TRACE(std::string(name_of(dir)));
        auto found = base_directory(dir, env);
        ASSERT_TRUE(found.ok()) << found.error();
        EXPECT_EQ(*found, expected);
    }
}

TEST(BaseDirectories, XdgVariablesAndUserDirsWin) {
    // XDG_CONFIG_HOME has a trailing "/" that is dropped; XDG_DATA_HOME is relative and so
    // ignored; user-dirs.dirs is read from the config home, /cfg/user-dirs.dirs.
    const auto env = fake(
        {{"XDG_CONFIG_HOME", "/cfg/"}, {"XDG_DATA_HOME", "relative/ignored"}, {"XDG_CACHE_HOME", "/c"},
         {"TMPDIR", "/scratch"}, {"XDG_RUNTIME_DIR", "/run/user/1"}, {"XDG_VIDEOS_DIR", "/media/films"}},
        {{"/cfg/user-dirs.dirs",
          "# written by xdg-user-dirs-update\n"
          "XDG_DESKTOP_DIR=\"$HOME/Desk top\"\n"
          "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n"
          "XDG_MUSIC_DIR=\"$HOME/\"\n"
          "XDG_PICTURES_DIR=unquoted\n"
          "  XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"}});
    // Desktop shows $HOME expanded with the space inside the quotes kept; Document shows that
    // leading blanks are allowed; Video comes from its environment variable because the file does
    // not list it.
    const std::pair<BaseDirectory, const char*> cases[] = {
        {BaseDirectory::AppConfig, "/cfg/org.example.app"},
        {BaseDirectory::Data, "/home/u/.local/share"},
        {BaseDirectory::AppCache, "/c/org.example.app"},
        {BaseDirectory::Temp, "/scratch"},
        {BaseDirectory::Runtime, "/run/user/1"},
        {BaseDirectory::Desktop, "/home/u/Desk top"},
        {BaseDirectory::Download, "/srv/downloads"},
        {BaseDirectory::Document, "/home/u/Docs"},
        {BaseDirectory::Video, "/media/films"},
    };
    for (const auto& [dir, expected] : cases) {
        SCOPED_TRACE(std::string(name_of(dir)));
        auto found = base_directory(dir, env);
        ASSERT_TRUE(found.ok()) << found.error();
        EXPECT_EQ(*found, expected);
    }
    // Switched off (the home itself), malformed, or not listed: not known.
    for (auto dir : {BaseDirectory::Audio, BaseDirectory::Picture, BaseDirectory::Template, BaseDirectory::Public}) {
        auto found = base_directory(dir, env);
        ASSERT_FALSE(found.ok());
        EXPECT_EQ(found.error(), "the " + std::string(name_of(dir)) + " directory is not known on this system");
    }
}

TEST(BaseDirectories, WithoutHomeOrRuntimeDirectory) {
    auto env = fake({});
    // With no home, any directory built under it cannot be found.
    env.home.clear();
    EXPECT_EQ(base_directory(BaseDirectory::AppData, env).error(),
              "the AppData directory is not known on this system");
    // Temp does not depend on the home: with no TMPDIR it is /tmp.
    EXPECT_EQ(*base_directory(BaseDirectory::Temp, env), "/tmp");
    // With no XDG_RUNTIME_DIR the runtime directory has no default.
    EXPECT_FALSE(base_directory(BaseDirectory::Runtime, fake({})).ok());
}

}  // namespace
}  // namespace shell::paths
