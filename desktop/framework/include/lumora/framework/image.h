#pragma once
#include <cstdint>
#include <vector>

namespace lumora::fw {

// An image as straight (not premultiplied) RGBA pixels, row by row.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

}  // namespace lumora::fw
