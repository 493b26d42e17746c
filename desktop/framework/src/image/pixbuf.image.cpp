// Images through gdk-pixbuf; needs no display, so the context thread may use it.
#include "image/pixbuf.h"

#include <cstring>

#include "lumora/framework/png.h"

namespace lumora::fw {

namespace {

// Copies a pixbuf into packed RGBA. One without alpha gets a new pixbuf with an opaque alpha
// channel; one with alpha is only referenced. Either way the unref at the end balances it.
Image from_pixbuf(GdkPixbuf* pb) {
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pb) ? GDK_PIXBUF(g_object_ref(pb)) : gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
  Image img;
  img.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  img.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  // Pixbuf rows may be padded past width * 4 bytes, so each row is copied on its own. For example,
  // width 3 needs 12 bytes, and a stride of 16 leaves 4 bytes per row skipped.
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  img.rgba.resize(static_cast<std::size_t>(img.width) * img.height * 4);
  for (std::uint32_t y = 0; y < img.height; ++y)
    std::memcpy(&img.rgba[y * img.width * 4], px + static_cast<std::size_t>(y) * stride, img.width * 4);
  g_object_unref(rgba);
  return img;
}

}  // namespace

std::optional<Image> decode_png(const unsigned char* data, std::size_t size) {
  if (!data || size == 0) return std::nullopt;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::nullopt;
  GError* err = nullptr;
  // Close runs only after a successful write, so at most one of the two calls fills `err`.
  bool ok = gdk_pixbuf_loader_write(loader, data, size, &err) && gdk_pixbuf_loader_close(loader, &err);
  std::optional<Image> out;
  if (ok) {
    if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) out = from_pixbuf(pb);
  } else {
    // A failed write leaves the loader open, so it is closed before the unref.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (err) g_error_free(err);
  g_object_unref(loader);
  return out;
}

GdkPixbuf* pixbuf_from_image(const Image& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return nullptr;
  // g_bytes_new copies the pixels, and the pixbuf keeps its own reference to the bytes, so
  // dropping ours here is fine.
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                            static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pb;
}

Image scale_image(const Image& image, int width, int height) {
  GdkPixbuf* pb = pixbuf_from_image(image);
  // An image that pixbuf_from_image rejects scales to an empty Image.
  if (!pb) return Image{};
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pb, width, height, GDK_INTERP_BILINEAR);
  // from_pixbuf copies the pixels out before both pixbufs are released.
  Image out = from_pixbuf(scaled);
  g_object_unref(scaled);
  g_object_unref(pb);
  return out;
}

}  // namespace lumora::fw
