# Generates the upper-case table of the relay's method from Debian's Unicode data
# (unicode-data: UnicodeData.txt and SpecialCasing.txt), so both platforms upper-case by the
# same rules without a Unicode library.
#   cmake -DUNICODE_DIR=/usr/share/unicode -DOUTPUT=file.cpp -P unicode_upper.cmake
# The table holds every code point whose full upper-case form differs from itself: the
# unconditional entries of SpecialCasing.txt (one character may become up to three), else
# the simple mapping of UnicodeData.txt (field 12). Conditional entries are locale rules
# (Turkish, Lithuanian) that the root locale does not apply.
set(data ${UNICODE_DIR}/UnicodeData.txt)
set(special ${UNICODE_DIR}/SpecialCasing.txt)
foreach(f ${data} ${special})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} is missing: install the Debian package unicode-data")
  endif()
endforeach()

set(entries "")
set(special_codes "")
# Unconditional SpecialCasing lines: "code; lower; title; upper; # comment".
file(STRINGS ${special} lines REGEX "^[0-9A-F]+; [^;]*; [^;]*; [^;]*; #")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([0-9A-F]+); [^;]*; [^;]*; ([^;]*);" _ "${line}")
  set(code ${CMAKE_MATCH_1})
  string(STRIP "${CMAKE_MATCH_2}" upper)
  if(upper STREQUAL code)
    list(APPEND special_codes ${code})  # upper-cases to itself: also overrides the simple form
    continue()
  endif()
  string(REPLACE " " ", 0x" upper "0x${upper}")
  string(APPEND entries "    {0x${code}, {${upper}}},\n")
  list(APPEND special_codes ${code})
endforeach()

# UnicodeData lines with a simple upper-case mapping (field 12 of 0..14; CMake's regular
# expressions have no counted repetition, so the eleven fields before it are spelled out).
set(f "[^;]*;")
set(eleven "${f}${f}${f}${f}${f}${f}${f}${f}${f}${f}${f}")
file(STRINGS ${data} lines REGEX "^[0-9A-F]+;${eleven}[0-9A-F]+;")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([0-9A-F]+);${eleven}([0-9A-F]+);" _ "${line}")
  set(code ${CMAKE_MATCH_1})
  list(FIND special_codes ${code} seen)
  if(seen EQUAL -1)
    string(APPEND entries "    {0x${CMAKE_MATCH_2}_from_${code}},\n")
  endif()
endforeach()
string(REGEX REPLACE "\\{0x([0-9A-F]+)_from_([0-9A-F]+)\\}" "{0x\\2, {0x\\1}}" entries "${entries}")

file(WRITE ${OUTPUT}.tmp "// Generated from ${data} and ${special}; do not edit.
#include \"commands/upper_table.h\"

namespace lumora::commands {

const UpperEntry kUpperTable[] = {
${entries}};
const std::size_t kUpperTableSize = sizeof kUpperTable / sizeof kUpperTable[0];

}  // namespace lumora::commands
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
