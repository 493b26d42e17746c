#pragma once
// The page's Brotli stream, where the build compresses it.
#include <cstddef>
#include <optional>
#include <string>

namespace lumora::lib {

// Decompresses a whole stream; nothing on a corrupt or truncated one.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

}  // namespace lumora::lib
