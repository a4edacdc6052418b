# Writes INPUT as a C++ byte array named SYMBOL into OUTPUT, with every line
# ending in LINE_END ("lf" or "crlf") whatever line ends the file has in the
# checkout, so the embedded text is the same bytes on every platform.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPLACE "0x0d," "" bytes "${bytes}")
if(LINE_END STREQUAL "crlf")
  string(REPLACE "0x0a," "0x0d,0x0a,\n" bytes "${bytes}")
elseif(LINE_END STREQUAL "lf")
  string(REPLACE "0x0a," "0x0a,\n" bytes "${bytes}")
else()
  message(FATAL_ERROR "LINE_END must be lf or crlf, not '${LINE_END}'")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT_NAME} at build time. Do not edit.\n"
  "#include <cstddef>\n"
  "namespace quillwork {\n"
  "extern const unsigned char ${SYMBOL}[] = {\n${bytes}0x00};\n"
  "extern const std::size_t ${SYMBOL}Size = sizeof(${SYMBOL}) - 1;\n"
  "}  // namespace quillwork\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
