// The page stored as it is: the build of a target without a Brotli library.
#include "lib/app_context.h"

namespace lumora::lib {

std::optional<std::string> unpack_asset(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace lumora::lib
