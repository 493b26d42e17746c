// The compiled-in page, configuration and window icon, as the application context holds them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "lib/app_context.h"

namespace lumora::lib {
namespace {

// Opens in binary mode so the bytes compared below are the file's own, with no line-ending
// translation on any platform.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The size is checked on its own first so that a mismatch reports the two lengths; the content
// check uses == with a short message instead of EXPECT_EQ, which would print both whole pages on
// failure.
TEST(EmbeddedPage, DecompressesToTheSourcePageByteForByte) {
  AssetMap assets;
  auto page = assets.get("/index.html");
  ASSERT_TRUE(page);
  const std::string source = read_file(std::string(LUMORA_SOURCE_DIR) + "/src/lumora/ui/index.html");
  EXPECT_EQ(page->size(), source.size());
  EXPECT_TRUE(*page == source) << "the embedded page differs from src/lumora/ui/index.html";
  // Stored under its one key only.
  EXPECT_FALSE(assets.get("index.html"));
  // The asset map has no entry for "/" either, yet the origin test below gets an answer for "/",
  // so that mapping is made by answer_origin_request and not by the map.
  EXPECT_FALSE(assets.get("/"));
}

// Pins every main-window field the configuration sets; optional or unset fields such as max_width,
// max_height and x must test false.
TEST(Configuration, MainWindowHasTheConfiguredSettings) {
  fw::WindowConfig w = main_window_config();
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "lumora");
  EXPECT_EQ(w.width, 1220);
  EXPECT_EQ(w.height, 820);
  EXPECT_EQ(w.min_width, 940);
  EXPECT_EQ(w.min_height, 620);
  EXPECT_FALSE(w.max_width);
  EXPECT_FALSE(w.max_height);
  EXPECT_FALSE(w.x);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.shadow);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable);
  EXPECT_TRUE(w.visible && w.focus && w.focusable);
  EXPECT_FALSE(w.maximized || w.always_on_top || w.skip_taskbar);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
}

// Built from a default AssetMap and the compiled-in configuration; the version appears twice, as
// text in the config and as a SemVer with empty pre-release and build parts, and both must agree.
TEST(Configuration, ContextCarriesIdentityPackageAndOnePageApiScript) {
  fw::AppContext ctx = build_app_context(AssetMap());
  EXPECT_EQ(ctx.config.product_name, "lumora");
  EXPECT_EQ(ctx.config.version, "0.4.7");
  EXPECT_EQ(ctx.config.identifier, "com.hollowfen.lumora");
  EXPECT_FALSE(ctx.config.main_binary_name);
  // Exactly one window is configured, the one whose settings the previous test checks.
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  EXPECT_FALSE(ctx.config.security.csp);
  EXPECT_EQ(ctx.config.build.frontend_dist, "../src/lumora/ui");
  EXPECT_FALSE(ctx.config.build.dev_url);
  EXPECT_EQ(ctx.config.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                                "icons/128x128@2x.png", "icons/icon.icns",
                                                                "icons/icon.ico"}));
  EXPECT_EQ(ctx.package_info.name, "lumora");
  EXPECT_EQ(ctx.package_info.version, (fw::SemVer{0, 4, 7, "", ""}));
  EXPECT_EQ(ctx.package_info.description, "lumora - B站视频带时间戳笔记桌面端");
  EXPECT_EQ(ctx.package_info.package_name, "lumora-desktop");
  EXPECT_EQ(ctx.package_info.authors, "hollowfen:lumora contributors");
  // No app or tray icon is set in the context, while the default window icon is filled in at 32 by
  // 32.
  EXPECT_FALSE(ctx.app_icon);
  EXPECT_FALSE(ctx.tray_icon);
  ASSERT_EQ(ctx.page_api_scripts.size(), 1u);
  ASSERT_TRUE(ctx.assets);
  EXPECT_TRUE(ctx.assets->get("/index.html"));
  ASSERT_TRUE(ctx.default_window_icon);
  EXPECT_EQ(ctx.default_window_icon->width, 32u);
  EXPECT_EQ(ctx.default_window_icon->height, 32u);
}

// The compiled-in configuration with one setting changed, as text.
std::string config_with(const nlohmann::json::json_pointer& where, const nlohmann::json& value) {
  // json operator[] with a json_pointer replaces the value at that path, or creates it if missing;
  // dump() gives compact text that build_app_context parses again. For example,
  // "/app/security/csp" with nullptr sets that key to null.
  auto j = nlohmann::json::parse(embedded_config_text());
  j[where] = value;
  return j.dump();
}

// Each case builds a fresh context. All three paths must be answered, even "/" and "/api/health",
// which are not asset keys. The header list must match exactly: empty while csp is null, and a
// single Content-Security-Policy header carrying the policy when it is set.
TEST(Configuration, ASetPolicyGoesWithEveryAnswerOfTheOriginAndNoneWithoutIt) {
  using nlohmann::json;
  const std::string policy = "default-src 'self'; img-src 'self' http://127.0.0.1:*";
  struct Case {
    const char* name;
    json csp;
    std::vector<fw::Header> headers;
  };
  const Case cases[] = {
      {"the shipped null", nullptr, {}},
      {"a policy", policy, {{"Content-Security-Policy", policy}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fw::AppContext ctx = build_app_context(AssetMap(), config_with(json::json_pointer("/app/security/csp"), c.csp));
    for (const char* path : {"/", "/index.html", "/api/health"}) {
      auto answer = fw::answer_origin_request(*ctx.assets, path, ctx.config.security.csp);
      ASSERT_TRUE(answer) << path;
      EXPECT_EQ(answer->headers, c.headers) << path;
    }
  }
}

// Each case changes one setting. An empty `named` means the build must not throw; otherwise it
// must throw a runtime_error whose text contains `named`. The pointer "/app/windows/0/closable" is
// reported as "app.windows[0].closable", and the value as its JSON text, so the string "yes"
// appears quoted.
TEST(Configuration, ASettingTheShellDoesNotApplyIsRefusedNamingIt) {
  using nlohmann::json;
  using Pointer = json::json_pointer;
  struct Case {
    const char* where;
    json value;
    std::string named;  // empty: accepted
  };
  const Case cases[] = {
      // What the shell does anyway, or nothing said, is accepted.
      {"/app/withGlobalPageApi", true, ""},
      {"/app/withGlobalPageApi", nullptr, ""},
      {"/app/windows/0/fullscreen", false, ""},
      {"/app/windows/0/closable", true, ""},
      {"/app/security/freezePrototype", false, ""},
      // Anything else names the setting.
      {"/app/withGlobalPageApi", false, "app.withGlobalPageApi to false"},
      {"/app/windows/0/closable", false, "app.windows[0].closable to false"},
      {"/app/windows/0/fullscreen", true, "app.windows[0].fullscreen to true"},
      {"/app/windows/0/transparent", true, "app.windows[0].transparent to true"},
      {"/app/windows/0/visibleOnAllWorkspaces", true, "app.windows[0].visibleOnAllWorkspaces to true"},
      {"/app/windows/0/contentProtected", true, "app.windows[0].contentProtected to true"},
      {"/app/windows/0/dragDropEnabled", false, "app.windows[0].dragDropEnabled to false"},
      {"/app/windows/0/incognito", true, "app.windows[0].incognito to true"},
      {"/app/windows/0/browserExtensionsEnabled", true, "app.windows[0].browserExtensionsEnabled to true"},
      {"/app/windows/0/useHttpsScheme", true, "app.windows[0].useHttpsScheme to true"},
      {"/app/windows/0/allowLinkPreview", false, "app.windows[0].allowLinkPreview to false"},
      {"/app/windows/0/disableInputAccessoryView", true, "app.windows[0].disableInputAccessoryView to true"},
      {"/app/windows/0/fullscreen", "yes", "app.windows[0].fullscreen to \"yes\""},
      {"/app/security/freezePrototype", true, "app.security.freezePrototype to true"},
      // A policy must fit on its header line.
      {"/app/security/csp", "default-src 'self'\r\nX-Other: 1", "app.security.csp must be one line"},
      {"/app/security/csp", 5, "app.security.csp must be a string or null"},
  };
  for (const auto& c : cases) {
    const std::string text = config_with(Pointer(c.where), c.value);
    SCOPED_TRACE(std::string(c.where) + " = " + c.value.dump());
    if (c.named.empty()) {
      EXPECT_NO_THROW(build_app_context(AssetMap(), text));
      continue;
    }
    // try/catch is used instead of EXPECT_THROW so that the message can be inspected; ADD_FAILURE
    // records a build that did not throw, and an exception of another type escapes and fails the
    // test.
    try {
      (void)build_app_context(AssetMap(), text);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
  // A later window is named by its own place in the list.
  auto j = json::parse(embedded_config_text());
  // A second window, at index 1, with incognito set must be named by that index and not by the
  // first window's.
  j["app"]["windows"].push_back({{"label", "second"}, {"incognito", true}});
  EXPECT_THROW(
      {
        try {
          (void)build_app_context(AssetMap(), j.dump());
        } catch (const std::runtime_error& e) {
          // The inner catch checks the text and then rethrows, so that EXPECT_THROW still sees the
          // runtime_error it requires.
          EXPECT_NE(std::string(e.what()).find("app.windows[1].incognito"), std::string::npos) << e.what();
          throw;
        }
      },
      std::runtime_error);
}

// The embedded list is in a fixed order, 32 first, then ascending. load_default_window_icon turns
// 0 or a negative size into 32. Any positive size is returned at exactly that size, even one with
// no embedded image such as 40 or 300. Each returned image holds width times height times 4 RGBA
// bytes, for example 40 gives 6400.
TEST(WindowIcon, SixImagesInOrderAndTheLargeSizeRule) {
  std::vector<int> sizes;
  for (const auto& icon : embedded_window_icons()) sizes.push_back(icon.size);
  EXPECT_EQ(sizes, (std::vector<int>{32, 16, 24, 48, 64, 256}));
  struct Case {
    int asked;
    std::uint32_t got;
  } cases[] = {{0, 32}, {-5, 32}, {32, 32}, {48, 48}, {40, 40}, {300, 300}};
  for (const auto& c : cases) {
    auto image = load_default_window_icon(c.asked);
    ASSERT_TRUE(image) << c.asked;
    EXPECT_EQ(image->width, c.got) << c.asked;
    EXPECT_EQ(image->height, c.got) << c.asked;
    EXPECT_EQ(image->rgba.size(), static_cast<std::size_t>(c.got) * c.got * 4);
  }
}

}  // namespace
}  // namespace lumora::lib
