#pragma once
// The compiled-in application configuration and embedded page, turned into the application
// context on the context thread.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/framework/context.h"

namespace lumora::lib {

// The embedded assets: "/index.html" in its stored form (see unpack_asset), unpacked at each
// lookup.
class AssetMap final : public fw::AssetProvider {
 public:
  struct Entry {
    std::string_view key;
    const unsigned char* data;
    std::size_t size;
  };
  AssetMap();  // the page compiled into the executable
  explicit AssetMap(std::vector<Entry> entries);
  std::optional<std::string> get(std::string_view key) const override;
  std::size_t stored_size(std::string_view key) const;

 private:
  std::vector<Entry> entries_;
};

// An asset from its stored form: Brotli-decompressed where the build compresses the page
// (codec/brotli.cpp; nothing for a corrupt or truncated stream), else as it is (codec/none.cpp).
std::optional<std::string> unpack_asset(const unsigned char* data, std::size_t size);

// The configuration text compiled into the executable.
std::string_view embedded_config_text();

// The window icon images compiled into the executable, PNG bytes, sizes 32, 16, 24, 48, 64, 256.
struct EmbeddedIcon {
  int size;
  const unsigned char* png;
  std::size_t png_size;
};
const std::vector<EmbeddedIcon>& embedded_window_icons();

// Picks the image whose size fits the system's large-icon size best (a size of 0 or less
// counts as 32) and decodes it to RGBA; nothing when it cannot be loaded.
std::optional<fw::Image> load_default_window_icon(int large_icon_size);

// Every embedded image that decodes, smallest first.
std::vector<fw::Image> load_window_icon_images();

fw::WindowConfig main_window_config();

// The context from a configuration text (the compiled-in one at run time). A setting the
// shell does not apply, set to anything but what the shell does anyway, is refused with a
// std::runtime_error naming it.
fw::AppContext build_app_context(AssetMap assets, std::string_view config_text = embedded_config_text());
fw::AppContext app_context_thread(AssetMap assets);

}  // namespace lumora::lib
