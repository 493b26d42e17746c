// The page's Brotli stream. Linux only: the Windows build stores the page uncompressed, having
// no Brotli library for its target.
#include <gtest/gtest.h>

#include <vector>

#include "lib/app_context.h"
#include "lib/codec/brotli.h"

extern const unsigned char lumora_page[];

namespace lumora::lib {
namespace {

TEST(EmbeddedPage, IsStoredCompressed) {
  AssetMap assets;
  auto page = assets.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_LT(assets.stored_size("/index.html"), page->size());
}

TEST(EmbeddedPage, ACorruptOrTruncatedStreamYieldsNothing) {
  // The real page stream, damaged.
  AssetMap real;
  std::size_t n = real.stored_size("/index.html");
  ASSERT_GT(n, 16u);
  std::vector<unsigned char> bytes(lumora_page, lumora_page + n);
  EXPECT_FALSE(brotli_decompress(bytes.data(), n / 2)) << "truncated";
  auto trailing = bytes;
  trailing.push_back(0x00);
  EXPECT_FALSE(brotli_decompress(trailing.data(), trailing.size())) << "bytes after the end";
  std::vector<unsigned char> garbage(64, 0xFF);
  EXPECT_FALSE(brotli_decompress(garbage.data(), garbage.size())) << "not brotli";
}

}  // namespace
}  // namespace lumora::lib
