#include "shell/tray/sni_format.h"

#include <gtest/gtest.h>

namespace {

using shell::TrayIcon;
using shell::TrayMenuItem;
using base::Image;
namespace sni = shell::sni;

struct Sunk {
    explicit Sunk(GVariant* v) : v(v ? g_variant_ref_sink(v) : nullptr) {}
    ~Sunk() {
        if (v) g_variant_unref(v);
    }
    std::string text() const {
        gchar* s = g_variant_print(v, TRUE);
        std::string out = s;
        g_free(s);
        return out;
    }
    GVariant* v;
};

TEST(SniFormat, PictureTravelsAsArgbInNetworkOrder) {
    // Two pixels: opaque red, half-transparent blue.
    base::Image p{{0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff, 0x80}, 2, 1};
    Sunk pixmaps(sni::icon_pixmap(p));
    EXPECT_EQ(pixmaps.text(), "[(2, 1, [byte 0xff, 0xff, 0x00, 0x00, 0x80, 0x00, 0x00, 0xff])]");

    const std::optional<base::Image> unusable[] = {
        std::nullopt,
        base::Image{{1, 2, 3}, 1, 1},           // short
        base::Image{{}, 0, 0},                  // empty
        base::Image{std::vector<std::uint8_t>(8, 0), 1, 1},  // long
    };
    for (const auto& u : unusable) EXPECT_EQ(Sunk(sni::icon_pixmap(u)).text(), "@a(iiay) []");
}

TEST(SniFormat, ToolTipCarriesTheTitleOnly) {
    EXPECT_EQ(Sunk(sni::tool_tip("Подсказка")).text(), "('', @a(iiay) [], 'Подсказка', '')");
}

TEST(SniFormat, LabelsShowUnderscoresAsTheyAre) {
    EXPECT_EQ(sni::escape_label("Показать Dorvi"), "Показать Dorvi");
    EXPECT_EQ(sni::escape_label("_a__b_"), "__a____b__");
}

TEST(SniFormat, MenuLayoutNumbersItemsFromOne) {
    const std::vector<TrayMenuItem> items{{"show", "Показать_1", true}, {"quit", "Выйти", false}};
    Sunk whole(sni::layout(items, 0, -1, {}));
    EXPECT_EQ(whole.text(),
              "(0, {'children-display': <'submenu'>}, "
              "[<(1, {'type': <'standard'>, 'label': <'Показать__1'>, 'enabled': <true>, 'visible': <true>}, @av [])>, "
              "<(2, {'type': <'standard'>, 'label': <'Выйти'>, 'enabled': <false>, 'visible': <true>}, @av [])>])");
    Sunk shallow(sni::layout(items, 0, 0, {"label"}));
    EXPECT_EQ(shallow.text(), "(0, @a{sv} {}, @av [])");
    Sunk one(sni::layout(items, 2, -1, {"label"}));
    EXPECT_EQ(one.text(), "(2, {'label': <'Выйти'>}, @av [])");
    EXPECT_EQ(sni::layout(items, 3, -1, {}), nullptr);
    EXPECT_EQ(sni::layout(items, -1, -1, {}), nullptr);

    EXPECT_EQ(sni::item_for(items, 1)->id, "show");
    EXPECT_EQ(sni::item_for(items, 0), nullptr);
    EXPECT_EQ(sni::item_for(items, 3), nullptr);
}

TEST(SniFormat, StatusNotifierItemOnlyWithAHost) {
    struct Case {
        bool bus, watcher, host;
        TrayIcon::Backend want;
    };
    const Case cases[] = {
        {true, true, true, TrayIcon::Backend::StatusNotifierItem},
        {true, true, false, TrayIcon::Backend::XEmbed},
        {true, false, false, TrayIcon::Backend::XEmbed},
        {false, false, false, TrayIcon::Backend::XEmbed},
    };
    for (const auto& c : cases) EXPECT_EQ(sni::choose_backend(c.bus, c.watcher, c.host), c.want);
}

}  // namespace
