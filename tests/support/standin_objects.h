// The objects the stand-in DXC hands back, and how tests read the source back
// out of them. Both are the smallest well-framed objects of their kind, so
// whatever checks a compiled object's framing accepts them:
//   DXIL    "DXBC", 16 hash bytes (0x11.. when signed, zeros when not),
//           version 1.0, total size, one part: its offset (36), then the
//           part "SRCE" holding the source bytes.
//   SPIR-V  the header (magic, version 1.5, generator 0, bound 1, schema 0),
//           then the source in OpSourceExtension instructions, each holding
//           a piece of it as a zero-terminated string padded to whole words.
// Header only: the stand-in library is built from it without the test
// support library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillwork::test {

inline constexpr size_t kStandinDxilSourceOffset = 44;
inline constexpr uint32_t kSpirvOpSourceExtension = 4;
// Bytes of source per instruction: its word count has 16 bits, one word of
// which is the instruction's first.
inline constexpr size_t kStandinSpirvPiece = (0xFFFFu - 1) * 4 - 1;

inline void appendStandinWord(std::vector<uint8_t>& bytes, uint32_t word) {
  for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(word >> (8 * i)));
}

inline uint32_t standinWordAt(std::string_view bytes, size_t at) {
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word |= uint32_t(uint8_t(bytes[at + size_t(i)])) << (8 * i);
  return word;
}

inline std::vector<uint8_t> standinDxilObject(std::string_view source, bool isSigned) {
  std::vector<uint8_t> bytes = {'D', 'X', 'B', 'C'};
  for (int i = 0; i < 16; ++i) bytes.push_back(isSigned ? uint8_t(0x11 + i) : uint8_t(0));
  appendStandinWord(bytes, 0x00000001);  // major 1, minor 0
  appendStandinWord(bytes, uint32_t(kStandinDxilSourceOffset + source.size()));
  appendStandinWord(bytes, 1);  // parts
  appendStandinWord(bytes, 36);
  for (char c : std::string_view("SRCE")) bytes.push_back(uint8_t(c));
  appendStandinWord(bytes, uint32_t(source.size()));
  bytes.insert(bytes.end(), source.begin(), source.end());
  return bytes;
}

inline std::vector<uint8_t> standinSpirvModule(std::string_view source) {
  std::vector<uint8_t> bytes;
  for (uint32_t word : {0x07230203u, 0x00010500u, 0u, 1u, 0u}) appendStandinWord(bytes, word);
  size_t at = 0;
  do {
    std::string_view piece = source.substr(at, kStandinSpirvPiece);
    at += piece.size();
    size_t literalWords = piece.size() / 4 + 1;  // the terminator always fits
    appendStandinWord(bytes, uint32_t(1 + literalWords) << 16 | kSpirvOpSourceExtension);
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    bytes.resize(bytes.size() + literalWords * 4 - piece.size(), 0);
  } while (at < source.size());
  return bytes;
}

// The source a stand-in object carries; empty for anything else.
inline std::string standinObjectSource(std::string_view object) {
  if (object.size() >= kStandinDxilSourceOffset && object.substr(0, 4) == "DXBC")
    return std::string(object.substr(kStandinDxilSourceOffset));
  std::string source;
  if (object.size() < 20 || object.size() % 4 != 0 || standinWordAt(object, 0) != 0x07230203u) return source;
  for (size_t at = 20; at + 4 <= object.size();) {
    uint32_t first = standinWordAt(object, at);
    size_t words = first >> 16;
    if (words == 0 || at + 4 * words > object.size()) return {};
    std::string_view literal = object.substr(at + 4, 4 * (words - 1));
    if ((first & 0xFFFFu) == kSpirvOpSourceExtension) source += literal.substr(0, literal.find('\0'));
    at += 4 * words;
  }
  return source;
}

inline std::string standinObjectSource(const std::vector<uint8_t>& object) {
  return standinObjectSource(std::string_view(reinterpret_cast<const char*>(object.data()), object.size()));
}

}  // namespace quillwork::test
