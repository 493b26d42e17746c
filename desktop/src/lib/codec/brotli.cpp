/*
 * Decompresses a whole Brotli stream into one string, and serves as unpack_asset where the build
 * stores the page compressed, so each asset lookup decodes it again.
 */
#include <brotli/decode.h>

#include "lib/app_context.h"
#include "lib/codec/brotli.h"

namespace lumora::lib {

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  std::size_t avail_in = size;
  const std::uint8_t* next_in = data;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  char buf[16384];
  // The decoder stops with NEEDS_MORE_OUTPUT whenever the 16 KiB buffer fills, and each pass
  // appends what was written, so output of any length is collected.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = sizeof buf;
    auto* next_out = reinterpret_cast<std::uint8_t*>(buf);
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(buf, sizeof buf - avail_out);
  }
  // Freed before the result check, so failing streams release it too.
  BrotliDecoderDestroyInstance(st);
  // A stream that wants more input is truncated; one with bytes after its end is corrupt.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::optional<std::string> unpack_asset(const unsigned char* data, std::size_t size) {
  return brotli_decompress(data, size);
}

}  // namespace lumora::lib
