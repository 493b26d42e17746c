#include "commands/text.h"

#include <gtest/gtest.h>

#include <string>

namespace lumora::commands {
namespace {

TEST(UnicodeUpper, MapsEveryLowerCaseLetterIncludingExpansions) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"post", "POST"},
      {"Get", "GET"},
      {"", ""},
      {"PATCH", "PATCH"},
      {"m-search", "M-SEARCH"},
      {"é", "É"},
      {"straße", "STRASSE"},          // one character becomes two
      {"ﬁle", "FILE"},                // a ligature becomes two letters
      {"ŉ", "\xCA\xBCN"},             // ʼN
      {"ΐ", "\xCE\x99\xCC\x88\xCC\x81"},  // one becomes three: Ι, combining diaeresis, acute
      {"ǆ", "Ǆ"},
      {"中文", "中文"},
      {"i", "I"},  // never the Turkish dotted İ, whatever the locale
      {"ﬀ", "FF"},
      {"ǅ", "Ǆ"},                     // a title-case letter has an upper-case form too
      {"ς", "Σ"},                     // final sigma
      {"ᾳ", "ΑΙ"},                    // the unconditional form, not the title case ᾼ
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},  // Deseret, outside the BMP
      {"ﬓ", "ՄՆ"},
      {"ⓐ", "Ⓐ"},                    // a symbol with a case mapping
      {"a\xFF" "b", "A\xFF" "B"},    // a byte that is no character stays as it is
  };
  for (const auto& c : cases) EXPECT_EQ(to_upper_unicode(c.in), c.out) << c.in;
}

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpartWithOneReplacementCharacter) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"ASCII", "{\"a\":1}", "{\"a\":1}"},
      {"valid multi-byte", "中文 é 😀", "中文 é 😀"},
      {"empty", "", ""},
      {"lone continuation", "a\x80" "b", "a" + R + "b"},
      {"two continuations", "\x80\xBF", R + R},
      {"never a lead byte", "\xC0\xC1\xF5\xFF", R + R + R + R},
      {"truncated at the end", "ok\xE4\xB8", "ok" + R},
      {"truncated before ASCII", "\xE4\xB8" "a", R + "a"},
      {"truncated four-byte", "\xF0\x9F\x98" "!", R + "!"},
      {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"largest scalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"bad byte does not swallow the next lead", "\xE4\xE4\xB8\xAD", R + "中"},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace lumora::commands
