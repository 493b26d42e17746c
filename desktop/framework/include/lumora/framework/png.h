#pragma once
#include <cstddef>
#include <optional>

#include "lumora/framework/image.h"

namespace lumora::fw {

// Decodes PNG bytes to RGBA pixels; nothing when they are no loadable image.
std::optional<Image> decode_png(const unsigned char* data, std::size_t size);
// A smoothly scaled copy; an empty image for one that is empty or malformed.
Image scale_image(const Image& image, int width, int height);

}  // namespace lumora::fw
