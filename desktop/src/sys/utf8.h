#pragma once
// UTF-8 for the shell's readers of raw bytes (the environment check, the records' debug form
// and the relay's decoder): the framework's well-formedness table, and the encoder.
#include <string>

#include "lumora/framework/utf8.h"

namespace lumora::sys {

using fw::is_valid_utf8;
using fw::Utf8Lead;
using fw::utf8_fits;
using fw::utf8_lead;

// Appends the code point's UTF-8 bytes (a surrogate code point gets its own three bytes,
// which is_valid_utf8 then refuses).
void append_utf8(std::string& out, char32_t cp);

}  // namespace lumora::sys
