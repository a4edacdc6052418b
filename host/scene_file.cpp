/*
 * Turns the JSON text of a scene into a Scene, or into one message that names the file and the
 * place of the first problem. readSceneFile loads the bytes and hands them to parseScene, which
 * builds the document with DomParser and then walks it with a SceneReader. The reader's small
 * helpers check a value, write it to an out parameter and return false once a failure is recorded;
 * read() tests failed() between its steps. Vertex data, indices and texels draw on one shared byte
 * budget, kept by spend(). The caller gets a filled scene with ok set, or an error and an empty
 * scene.
 */
#include "host/scene_file.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "container/container_reader.h"
#include "host/texture_patterns.h"
#include "host/vertex_formats.h"
#include "platform/platform.h"

namespace quillwork::host {
namespace {

using Json = nlohmann::json;

// Builds the document as nlohmann's own parser does, but keeps the first
// syntax error as a value instead of throwing it.
class DomParser : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  // The false turns off the base parser's own throwing, so errors come back as return values and
  // parseScene needs no try block.
  explicit DomParser(Json& root) : json_sax_dom_parser(root, false) {}
  // sax_parse is a template over the handler's type, so it calls this function in place of the
  // base's, which it hides without being virtual. Returning false stops the parse at the first
  // error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 3, column 5: ..."
    std::string text = e.what();
    // A number too large for a double is reported without a position ("number overflow parsing
    // '1e999'"); the whole text is kept then.
    size_t at = text.find("line ");
    message = at == std::string::npos ? text : text.substr(at);
    return false;
  }
  // Empty as long as no syntax error was met; parseScene tests it beside the result of sax_parse.
  std::string message;
};

// "line 3, column 5: syntax error ..." -> "3:5: syntax error ..."
std::string positionedMessage(const std::string& message) {
  unsigned line = 0, column = 0;
  int consumed = 0;
  if (std::sscanf(message.c_str(), "line %u, column %u: %n", &line, &column, &consumed) == 2 && consumed > 0)
    return fmt::format("{}:{}: {}", line, column, message.substr(size_t(consumed)));
  // Text of another shape passes through unchanged, without a position.
  return message;
}

// The place of a word in these tables is the value choice() stores, so this one must keep the
// order of the Primitive enumerators: "triangle_list" is at 3, as TriangleList is.
constexpr const char* kPrimitives[] = {"point_list",    "line_list",      "line_strip",
                                       "triangle_list", "triangle_strip", "triangle_fan"};
// The index goes straight into Scene::alphaFunction: "off" is 0, "never" 1 and "always" 8.
constexpr const char* kAlphaFunctions[] = {"off",     "never",     "less",          "equal", "less_equal",
                                           "greater", "not_equal", "greater_equal", "always"};
// The index becomes Texture::dimension and is compared with the tzshaders::kDimension constants,
// so the order must follow their values.
constexpr const char* kDimensions[] = {"1D", "2D", "3D", "cube"};
constexpr const char* kFilters[] = {"nearest", "linear"};
// "base" comes last because MipFilter::Base does; kFilters is the same list without it, for
// TextureFilter.
constexpr const char* kMipFilters[] = {"nearest", "linear", "base"};
constexpr const char* kAddresses[] = {"wrap", "mirror", "clamp", "border"};
constexpr const char* kCulls[] = {"none", "front", "back"};
// read() takes index 0 as clockwise, so the two words cannot be swapped without changing the test
// there.
constexpr const char* kFrontFaces[] = {"clockwise", "counter_clockwise"};

// "12.5 MiB", "3.0 GiB", "800 bytes".
std::string sizeText(uint64_t bytes) {
  // Below 1 MiB the count is printed in full, so 1048575 gives "1048575 bytes" and 1048576 gives
  // "1.0 MiB".
  if (bytes >= (1ull << 30)) return fmt::format("{:.1f} GiB", double(bytes) / double(1ull << 30));
  if (bytes >= (1ull << 20)) return fmt::format("{:.1f} MiB", double(bytes) / double(1ull << 20));
  return fmt::format("{} bytes", bytes);
}

// Joins a word table for an error message; N comes from the array itself, so a word added to a
// table appears in the message too.
template <size_t N>
std::string choices(const char* const (&names)[N]) {
  std::string text;
  for (size_t i = 0; i < N; ++i) text += fmt::format("{}{}", i ? ", " : "", names[i]);
  return text;
}

// Walks the document; the first problem is kept with the place it was found.
class SceneReader {
 public:
  // The name stands at the front of messages; the folder is where relative picture paths start.
  SceneReader(std::string name, std::filesystem::path folder) : name_(std::move(name)), folder_(std::move(folder)) {}

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  // The first failure wins and later calls change nothing, so a caller may go on for a step after
  // a failure without losing the real cause. An empty where stands for the document's root and
  // drops out of the message.
  void fail(const std::string& where, const std::string& what) {
    if (error_.empty()) error_ = where.empty() ? fmt::format("{}: {}", name_, what) : fmt::format("{}: {}: {}", name_, where, what);
  }

  // Only the keys named; a misspelt key would otherwise be ignored unseen.
  bool keys(const Json& object, const std::string& where, std::initializer_list<const char*> known) {
    // Anything but an object stops here. A caller that goes on may look up keys, but still has to
    // test contains() first, because the const operator[] of nlohmann's json requires the key to
    // exist.
    if (!object.is_object()) {
      fail(where, "expected an object");
      return false;
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
      bool found = false;
      for (const char* k : known) found = found || it.key() == k;
      if (!found) {
        fail(where, fmt::format("unknown key \"{}\"", it.key()));
        return false;
      }
    }
    return true;
  }

  // Builds the path shown in messages: at("vertexElements[2]", "usage") gives
  // "vertexElements[2].usage", and at the root the key stands alone.
  static std::string at(const std::string& where, const char* key) {
    return where.empty() ? std::string(key) : where + "." + key;
  }
  // A literal 0 as the index would be ambiguous between this overload and the one taking a
  // pointer; pass size_t(0).
  static std::string at(const std::string& where, size_t index) { return fmt::format("{}[{}]", where, index); }

  bool number(const Json& value, const std::string& where, double& out) {
    if (!value.is_number()) {
      fail(where, "expected a number");
      return false;
    }
    out = value.get<double>();
    return true;
  }

  // A number that is a float: JSON's numbers go beyond the float range,
  // which would reach the shaders and Vulkan as infinities.
  bool real(const Json& value, const std::string& where, double& out) {
    if (!number(value, where, out)) return false;
    // The test is written as a negation so that a NaN would fail it as well. A value such as 1e39
    // is a good double but ends here.
    if (!(std::fabs(out) <= double(FLT_MAX))) {
      fail(where, "expected a number within the float range (at most 3.4028235e38 either way)");
      return false;
    }
    return true;
  }

  // The double overload has bounded the value already, so the conversion can round it but not
  // overflow to infinity.
  bool real(const Json& value, const std::string& where, float& out) {
    double d = 0;
    if (!real(value, where, d)) return false;
    out = float(d);
    return true;
  }

  // The limits are checked after rounding to float: with a high of 1, 1.00000001 becomes 1.0f and
  // passes. When the range check fails, out has been overwritten already; parseScene throws the
  // whole scene away in that case.
  bool realIn(const Json& value, const std::string& where, float low, float high, float& out) {
    if (!real(value, where, out)) return false;
    if (out < low || out > high) {
      fail(where, fmt::format("expected a number from {} to {}", low, high));
      return false;
    }
    return true;
  }

  // Takes bytes of the scene's data for what stands at where; false, said,
  // when they do not fit in what is left.
  bool spend(uint64_t bytes, const std::string& where, const std::string& what) {
    // spent_ never exceeds kMaxSceneBytes, so the subtraction cannot wrap. Comparing bytes with
    // what is left, instead of adding first, keeps a huge request from overflowing the sum.
    const uint64_t left = kMaxSceneBytes - spent_;
    if (bytes > left) {
      fail(where, left == kMaxSceneBytes
                      ? fmt::format("{} takes {}, more than the {} a scene's data may take", what, sizeText(bytes),
                                    sizeText(kMaxSceneBytes))
                      : fmt::format("{} takes {}, more than the {} left of the {} a scene's data may take", what,
                                    sizeText(bytes), sizeText(left), sizeText(kMaxSceneBytes)));
      return false;
    }
    // Charged only on success and never given back: the budget covers the whole scene, not one
    // element or texture.
    spent_ += bytes;
    return true;
  }

  // Reads through a double, which holds integers exactly up to 2^53, far beyond the ranges asked
  // for here. 3 and 3.0 are both taken, 3.5 is refused. out is left alone on failure.
  bool whole(const Json& value, const std::string& where, int64_t low, int64_t high, int64_t& out) {
    double d = 0;
    if (!number(value, where, d)) return false;
    if (d != std::floor(d) || d < double(low) || d > double(high)) {
      fail(where, fmt::format("expected a whole number from {} to {}", low, high));
      return false;
    }
    out = int64_t(d);
    return true;
  }

  // Fits the checked value into the caller's type. The cast has no check of its own, so low and
  // high must lie within T.
  template <typename T>
  bool whole(const Json& value, const std::string& where, int64_t low, int64_t high, T& out) {
    int64_t v = 0;
    // v is an int64_t, for which the compiler prefers the plain overload above to this template,
    // so this is no recursion.
    if (!whole(value, where, low, high, v)) return false;
    out = T(v);
    return true;
  }

  bool flag(const Json& value, const std::string& where, bool& out) {
    if (!value.is_boolean()) {
      fail(where, "expected true or false");
      return false;
    }
    out = value.get<bool>();
    return true;
  }

  bool text(const Json& value, const std::string& where, std::string& out) {
    if (!value.is_string()) {
      fail(where, "expected a string");
      return false;
    }
    out = value.get<std::string>();
    return true;
  }

  // The index of the matching word is cast to T, so names must be in the order of T's values.
  // Matching is exact, case included, and out keeps its default when no word fits.
  template <size_t N, typename T>
  bool choice(const Json& value, const std::string& where, const char* const (&names)[N], T& out) {
    std::string word;
    if (!text(value, where, word)) return false;
    for (size_t i = 0; i < N; ++i) {
      if (word == names[i]) {
        out = T(i);
        return true;
      }
    }
    fail(where, fmt::format("\"{}\" is none of {}", word, choices(names)));
    return false;
  }

  // One to four numbers; the rest stay as they are.
  bool float4(const Json& value, const std::string& where, Float4& out) {
    // An empty array is refused rather than read as "leave the default".
    if (!value.is_array() || value.empty() || value.size() > 4) {
      fail(where, "expected an array of 1 to 4 numbers");
      return false;
    }
    for (size_t i = 0; i < value.size(); ++i)
      if (!real(value[i], at(where, i), out[i])) return false;
    return true;
  }

  // "c12" or "12" -> 12, below limit.
  bool registerKey(const std::string& key, const std::string& where, char letter, uint32_t limit, uint32_t& out) {
    // The letter is optional, so "c12" and "12" name the same register; an object may hold both,
    // and the later one in iteration order wins.
    std::string digits = !key.empty() && key[0] == letter ? key.substr(1) : key;
    char* end = nullptr;
    // An empty rest, as from "c", is given the value limit and so is out of range, with end still
    // null.
    unsigned long n = digits.empty() ? limit : std::strtoul(digits.c_str(), &end, 10);
    // The empty test must come first, as end is null then. The isdigit test refuses what strtoul
    // would accept at the front, a blank or a sign: "-1" would otherwise wrap to a huge number.
    // Digits too many for the type give ULONG_MAX, which fails n >= limit.
    if (digits.empty() || *end != '\0' || n >= limit || !std::isdigit(static_cast<unsigned char>(digits[0]))) {
      fail(where, fmt::format("\"{}\" is no register ({}0 to {}{})", key, letter, letter, limit - 1));
      return false;
    }
    out = uint32_t(n);
    return true;
  }

  void bools(const Json& value, const std::string& where, std::array<uint32_t, 8>& out) {
    if (!value.is_object()) return fail(where, "expected an object");
    for (auto it = value.begin(); it != value.end(); ++it) {
      uint32_t n = 0;
      bool on = false;
      if (!registerKey(it.key(), where, 'b', 256, n) || !flag(it.value(), at(where, it.key().c_str()), on)) return;
      // b130 is bit 2 of word 4 (130 & 31 and 130 >> 5), which is b2 of the pixel shader's half.
      uint32_t mask = 1u << (n & 31u);
      // false clears the bit instead of leaving it, which matters when "5" and "b5" are both
      // given: nlohmann's json iterates its keys in sorted order, so "b5" is applied last and
      // decides.
      out[n >> 5] = on ? (out[n >> 5] | mask) : (out[n >> 5] & ~mask);
    }
  }

  void loops(const Json& value, const std::string& where, std::array<uint32_t, 32>& out) {
    if (!value.is_object()) return fail(where, "expected an object");
    for (auto it = value.begin(); it != value.end(); ++it) {
      uint32_t i = 0;
      if (!registerKey(it.key(), where, 'i', 32, i)) return;
      std::string here = at(where, it.key().c_str());
      const Json& v = it.value();
      // A plain number is the packed constant itself and fills all 32 bits; an object gives the
      // fields by name.
      if (v.is_number()) {
        if (!whole(v, here, 0, 0xFFFFFFFFll, out[i])) return;
        continue;
      }
      if (!keys(v, here, {"count", "start", "step"})) return;
      // Fields left out are 0, not what an earlier spelling of the same register had set.
      uint32_t count = 0, start = 0;
      int32_t step = 0;
      if (v.contains("count") && !whole(v["count"], at(here, "count"), 0, 255, count)) return;
      if (v.contains("start") && !whole(v["start"], at(here, "start"), 0, 255, start)) return;
      if (v.contains("step") && !whole(v["step"], at(here, "step"), -128, 127, step)) return;
      // Going through int8_t and uint8_t keeps a negative step within its eight bits; without it
      // the sign would fill bits 24-31 too. Count 4, start 2 and step -1 give 0x00FF0204.
      out[i] = count | (start << 8) | (uint32_t(uint8_t(int8_t(step))) << 16);
    }
  }

  bool usage(const Json& value, const std::string& where, uint8_t& code, uint8_t& index) {
    std::string word;
    if (!text(value, where, word)) return false;
    // Tries each usage code's name as a prefix of the word, then reads the rest as the index.
    for (uint32_t c = 0; c < 14; ++c) {
      std::string_view name = usageName(c);
      if (word.compare(0, name.size(), name) != 0) continue;
      std::string digits = word.substr(name.size());
      char* end = nullptr;
      // No digits mean index 0, so "POSITION" and "POSITION0" are the same.
      unsigned long n = digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, 10);
      // A rest that is no index moves on to the next name rather than failing, because one usage
      // name can begin another, as POSITION begins POSITIONT. The empty test guards end, which is
      // null without digits.
      if (!digits.empty() && (*end != '\0' || n > 15 || !std::isdigit(static_cast<unsigned char>(digits[0])))) continue;
      code = uint8_t(c);
      index = uint8_t(n);
      return true;
    }
    fail(where, fmt::format("\"{}\" is no usage (a Direct3D 9 usage name and an index 0-15, as POSITION0)", word));
    return false;
  }

  bool swizzle(const Json& value, const std::string& where, uint32_t& out) {
    std::string word;
    if (!text(value, where, word)) return false;
    static constexpr std::string_view kLetters = "xyzw01";
    static constexpr uint32_t kCodes[] = {0, 1, 2, 3, 4, 5};
    // A wrong length and an unknown letter both fall through to the one message below.
    if (word.size() == 4) {
      out = 0;
      for (size_t c = 0; c < 4; ++c) {
        size_t k = kLetters.find(word[c]);
        if (k == std::string_view::npos) break;
        // Three bits per component, the first letter lowest: "zyx1" gives 2 | 1 << 3 | 0 << 6 | 5
        // << 9 = 0xA0A. On failure out can hold part of a swizzle, so it counts only when true is
        // returned.
        out |= kCodes[k] << (3 * c);
        if (c == 3) return true;
      }
    }
    fail(where, fmt::format("\"{}\" is no swizzle (four of x, y, z, w, 0, 1)", word));
    return false;
  }

  bool hexBytes(const Json& value, const std::string& where, std::vector<uint8_t>& out) {
    std::string word;
    if (!text(value, where, word)) return false;
    // Blanks are counted beforehand so that the size is known, and charged, before memory is
    // reserved: "0A ff" has 5 characters and 1 blank and makes 2 bytes.
    const size_t blanks = size_t(std::count_if(word.begin(), word.end(), [](char c) { return c == ' ' || c == '\n' || c == '\t'; }));
    if (!spend((word.size() - blanks) / 2, where, "the element's data")) return false;
    out.reserve((word.size() - blanks) / 2);
    // The first digit of a pair while it waits for its second, or -1. Blanks are skipped without
    // touching it, so "0 A" still makes the byte 0x0A.
    int high = -1;
    for (char ch : word) {
      if (ch == ' ' || ch == '\n' || ch == '\t') continue;
      int digit = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                  : (ch >= 'a' && ch <= 'f')                   ? ch - 'a' + 10
                  : (ch >= 'A' && ch <= 'F')                   ? ch - 'A' + 10
                                                               : -1;
      if (digit < 0) {
        fail(where, fmt::format("'{}' is no hexadecimal digit", ch));
        return false;
      }
      if (high < 0) {
        high = digit;
      } else {
        out.push_back(uint8_t(high * 16 + digit));
        high = -1;
      }
    }
    // A first digit without its partner; the halving above had rounded it away.
    if (high >= 0) {
      fail(where, "an odd number of hexadecimal digits");
      return false;
    }
    return true;
  }

  // Appends to the scene only at the points where the element is complete, so a failure leaves no
  // half-read element behind.
  void element(const Json& value, const std::string& where, Scene& scene) {
    if (!keys(value, where, {"usage", "format", "endian", "signed", "integer", "signedNoZero", "exponent", "swizzle",
                             "offset", "stride", "values", "bytes"}))
      return;
    VertexElement e;
    if (!value.contains("usage")) return fail(where, "\"usage\" missing");
    if (!usage(value["usage"], at(where, "usage"), e.usage, e.usageIndex)) return;
    if (!value.contains("format")) return fail(where, "\"format\" missing");
    uint32_t format = 0;
    // An absent element needs only its usage: it keeps the default format word and carries no
    // data.
    if (value["format"].is_string() && value["format"].get<std::string>() == "absent") {
      scene.elements.push_back(e);
      return;
    }
    // A format written as a number is looked up by its JSON text, 6 as "6". Other types give an
    // empty text and take the same path to the lookup.
    std::string formatText = value["format"].is_string() ? value["format"].get<std::string>()
                             : value["format"].is_number() ? value["format"].dump()
                                                           : std::string();
    std::optional<uint32_t> found = vertexFormatByName(formatText);
    if (!found) {
      std::string names;
      for (uint32_t f : vertexFormats()) names += fmt::format("{}{}", names.empty() ? "" : ", ", vertexFormatLayout(f).name);
      return fail(at(where, "format"), fmt::format("\"{}\" is no vertex format ({}, or absent)", formatText, names));
    }
    format = *found;
    // The byte order used when the scene names none.
    uint32_t endian = tzshaders::kEndianSwap8In32;
    if (value.contains("endian")) {
      std::string word;
      if (!text(value["endian"], at(where, "endian"), word)) return;
      std::optional<uint32_t> mode = vertexEndianByName(word);
      if (!mode) return fail(at(where, "endian"), fmt::format("\"{}\" is none of none, 8in16, 8in32, 16in32", word));
      endian = *mode;
    }
    bool isSigned = false, isInteger = false, noZero = false;
    int32_t exponent = 0;
    uint32_t swizzleBits = tzshaders::VertexFormatWord::kIdentitySwizzle;
    if (value.contains("signed") && !flag(value["signed"], at(where, "signed"), isSigned)) return;
    if (value.contains("integer") && !flag(value["integer"], at(where, "integer"), isInteger)) return;
    if (value.contains("signedNoZero") && !flag(value["signedNoZero"], at(where, "signedNoZero"), noZero)) return;
    if (value.contains("exponent") && !whole(value["exponent"], at(where, "exponent"), -32, 31, exponent)) return;
    if (value.contains("swizzle") && !swizzle(value["swizzle"], at(where, "swizzle"), swizzleBits)) return;
    // All settings go into the one word before any value is encoded, because encodeVertexElement
    // works from that word.
    e.format = tzshaders::VertexFormatWord{}
                   .withFormat(format)
                   .withEndian(endian)
                   .withSigned(isSigned)
                   .withInteger(isInteger)
                   .withSignedNoZero(noZero)
                   .withExponentAdjust(exponent)
                   .withSwizzle(swizzleBits);
    const uint32_t size = vertexFormatBytes(format);
    // Tightly packed unless a stride is given; the default must stand before the key is read, as
    // whole() leaves it alone when the key is missing.
    e.stride = size;
    if (value.contains("offset") && !whole(value["offset"], at(where, "offset"), 0, 1 << 30, e.offset)) return;
    // A stride of 0 is allowed and places every vertex at the same bytes.
    if (value.contains("stride") && !whole(value["stride"], at(where, "stride"), 0, 1 << 20, e.stride)) return;
    // Equal means both or neither, and both are refused.
    if (value.contains("values") == value.contains("bytes")) return fail(where, "give either \"values\" or \"bytes\"");
    if (value.contains("bytes")) {
      // The bytes are taken as they stand, the ones before "offset" included, and are not swapped
      // or encoded; for "values" the code below makes that leading space itself.
      if (!hexBytes(value["bytes"], at(where, "bytes"), e.bytes)) return;
      scene.elements.push_back(std::move(e));
      return;
    }
    const Json& values = value["values"];
    const std::string here = at(where, "values");
    if (!values.is_array()) return fail(here, "expected an array with an array of numbers per vertex");
    // The bytes the values make, known before any is made: the offset, then a
    // stride per vertex but the last, then the last vertex's element.
    const uint64_t last = values.empty() ? 0 : uint64_t(e.stride) * (values.size() - 1) + size;
    // Picks the key to blame if the data does not fit: the offset when it is at least as large as
    // the rest, else a stride that leaves gaps, else the number of vertices.
    const char* cause = uint64_t(e.offset) >= last ? "offset" : e.stride > size ? "stride" : "values";
    if (!spend(uint64_t(e.offset) + last, at(where, cause), "the element's data")) return;
    // Zeros stand in for whatever lies before vertex 0 in the console's buffer, so the offset
    // stays valid as given.
    e.bytes.assign(e.offset, 0);
    for (size_t v = 0; v < values.size(); ++v) {
      const Json& vertex = values[v];
      // A vertex may list fewer numbers than the format has components, but not more.
      const uint32_t components = vertexFormatLayout(format).components;
      if (!vertex.is_array() || vertex.size() > components) {
        return fail(at(here, v), fmt::format("expected an array of at most {} numbers", components));
      }
      std::vector<double> numbers;
      for (size_t c = 0; c < vertex.size(); ++c) {
        double d = 0;
        // numbers holds doubles, but each is bounded to the float range first.
        if (!real(vertex[c], at(at(here, v), c), d)) return;
        numbers.push_back(d);
      }
      std::vector<uint8_t> bytes = encodeVertexElement(e.format, numbers);
      size_t start = size_t(e.offset) + v * e.stride;
      // Grows but never shrinks. A stride above the element's size leaves zeros between vertices;
      // one below it makes elements overlap, and the later vertex overwrites the shared bytes.
      if (e.bytes.size() < start + bytes.size()) e.bytes.resize(start + bytes.size(), 0);
      std::copy(bytes.begin(), bytes.end(), e.bytes.begin() + std::ptrdiff_t(start));
    }
    scene.elements.push_back(std::move(e));
  }

  bool image(const std::string& file, const std::string& where, platform::RgbaImage& out) {
    // A relative name is resolved against the scene's folder, not the working directory; with
    // std::filesystem an absolute one replaces the folder.
    std::filesystem::path path = folder_ / platform::pathFromNarrow(file);
    // The limit here is on the compressed file; the size of the decoded picture is bounded
    // separately below.
    platform::RegularFileRead read = platform::readRegularFile(path, kMaxImageFileSize);
    if (read.status != platform::RegularFileRead::Status::Ok) {
      std::string reason = read.status == platform::RegularFileRead::Status::NotRegular ? "not a regular file"
                           : read.status == platform::RegularFileRead::Status::TooLarge
                               ? fmt::format("larger than {}", sizeText(kMaxImageFileSize))
                               : read.reason;
      fail(where, fmt::format("cannot read {}: {}", platform::narrowFromPath(path), reason));
      return false;
    }
    // The picture's texels count against the scene's data before they are made.
    const uint64_t maxPixels = (kMaxSceneBytes - spent_) / 4;
    std::string reason;
    if (!platform::decodePng(read.bytes, out, reason, maxPixels)) {
      fail(where, fmt::format("{}: {}", platform::narrowFromPath(path), reason));
      return false;
    }
    // Books what the picture really took, so that the next texture finds that much less.
    return spend(out.rgba.size(), where, "the picture");
  }

  void texture(const Json& value, const std::string& where, Scene& scene) {
    if (!keys(value, where, {"fetchConstant", "dimension", "stacked", "pattern", "file", "size", "levels", "cell",
                             "colors", "seed", "filter", "mipFilter", "address"}))
      return;
    Texture t;
    if (!value.contains("fetchConstant")) return fail(where, "\"fetchConstant\" missing");
    if (!whole(value["fetchConstant"], at(where, "fetchConstant"), 0, 31, t.fetchConstant)) return;
    // Scene::texture looks textures up by fetch constant, so two with the same number could not be
    // told apart.
    if (scene.texture(t.fetchConstant))
      return fail(at(where, "fetchConstant"), fmt::format("fetch constant {} has a texture already", t.fetchConstant));
    if (value.contains("dimension") && !choice(value["dimension"], at(where, "dimension"), kDimensions, t.dimension))
      return;
    if (value.contains("stacked") && !flag(value["stacked"], at(where, "stacked"), t.stacked)) return;
    // Has to follow the reading of "dimension", or the default 2D would refuse every stacked
    // texture.
    if (t.stacked && t.dimension != tzshaders::kDimension3D) return fail(at(where, "stacked"), "only 3D textures stack");
    if (value.contains("filter") && !choice(value["filter"], at(where, "filter"), kFilters, t.filter)) return;
    if (value.contains("mipFilter") && !choice(value["mipFilter"], at(where, "mipFilter"), kMipFilters, t.mipFilter))
      return;
    if (value.contains("address") && !choice(value["address"], at(where, "address"), kAddresses, t.address)) return;
    PatternSpec spec;
    if (value.contains("size")) {
      const Json& s = value["size"];
      std::string here = at(where, "size");
      if (!s.is_array() || s.empty() || s.size() > 3) return fail(here, "expected [width, height, depth], 1 to 3 numbers");
      // Filled in the order given; sides left out keep PatternSpec's defaults.
      uint32_t* sides[3] = {&spec.width, &spec.height, &spec.depth};
      // 16384 is well under the 65536 up to which textureBytes cannot overflow.
      for (size_t i = 0; i < s.size(); ++i)
        if (!whole(s[i], at(here, i), 1, 16384, *sides[i])) return;
    }
    if (value.contains("file") == value.contains("pattern")) return fail(where, "give either \"file\" or \"pattern\"");
    // t already has its fetch constant, dimension and sampling; the pattern branch adds the size
    // and texels.
    if (value.contains("pattern")) return patternTexture(value, where, spec, std::move(t), scene);
    if (value.contains("levels")) return fail(at(where, "levels"), "only a pattern makes mip levels");
    std::string file;
    if (!text(value["file"], at(where, "file"), file)) return;
    platform::RgbaImage picture;
    if (!image(file, at(where, "file"), picture)) return;
    // Slices and cube faces are stacked from the top of the picture down.
    uint32_t layers = t.dimension == tzshaders::kDimensionCube ? 6
                      : t.dimension == tzshaders::kDimension3D ? (value.contains("size") && value["size"].size() > 2 ? spec.depth : 1)
                                                               : 1;
    // Without this test the division below would drop the rows left over and shift no error to the
    // user.
    if (picture.height % layers != 0)
      return fail(at(where, "file"), fmt::format("{} rows do not split into {} slices or faces", picture.height, layers));
    t.width = picture.width;
    // A 1D texture uses the top row of the picture and ignores the others.
    t.height = t.dimension == tzshaders::kDimension1D ? 1 : picture.height / layers;
    t.depth = layers;
    // Copies just the rows the texture uses: a 256 x 4 picture as 1D keeps 256 * 1 * 1 * 4 = 1024
    // bytes. The layers need no rearranging, as rows running down the picture are already in slice
    // order.
    t.rgba.assign(picture.rgba.begin(), picture.rgba.begin() + std::ptrdiff_t(size_t(t.width) * t.height * layers * 4));
    scene.textures.push_back(std::move(t));
  }

  // Every check and the charge come before fillPattern, so nothing is generated for a texture that
  // will be refused.
  void patternTexture(const Json& value, const std::string& where, PatternSpec& spec, Texture t, Scene& scene) {
    std::string name;
    if (!text(value["pattern"], at(where, "pattern"), name)) return;
    spec.name = name;
    if (value.contains("cell") && !whole(value["cell"], at(where, "cell"), 1, 16384, spec.cell)) return;
    if (value.contains("seed") && !whole(value["seed"], at(where, "seed"), 0, 0xFFFFFFFFll, spec.seed)) return;
    if (value.contains("colors")) {
      const Json& c = value["colors"];
      if (!c.is_array() || c.empty() || c.size() > 2) return fail(at(where, "colors"), "expected one or two colours");
      // size_t(0) picks the index overload of at(); a bare 0 could also be a null key.
      if (!float4(c[0], at(at(where, "colors"), size_t(0)), spec.first)) return;
      if (c.size() == 2 && !float4(c[1], at(at(where, "colors"), size_t(1)), spec.second)) return;
    }
    if (!isPatternName(name)) {
      std::string names;
      for (std::string_view n : patternNames()) names += fmt::format("{}{}", names.empty() ? "" : ", ", n);
      return fail(at(where, "pattern"), fmt::format("\"{}\" is none of {}", name, names));
    }
    // The size comes from the spec and the dimension together and may differ from "size", so
    // limits and charges below use base, not spec.
    const TextureExtent base = patternExtent(spec, t.dimension);
    // Levels end at one texel: a 256 x 256 2D base has at most 9.
    const uint32_t most = fullMipCount(t.dimension, t.stacked, base);
    if (value.contains("levels") && !whole(value["levels"], at(where, "levels"), 1, most, spec.levels)) return;
    // Blames "levels" when it was given, else "size", even if the size was left at its default.
    const std::string sizeKey = at(where, value.contains("levels") ? "levels" : "size");
    // Every level counts: 256 x 256 with 9 levels has 87381 texels, which is 349524 bytes.
    if (!spend(textureBytes(t.dimension, t.stacked, base, spec.levels), sizeKey,
               fmt::format("a texture of {} x {} x {} texels{}", base.width, base.height, base.depth,
                           spec.levels > 1 ? fmt::format(" and {} levels", spec.levels) : "")))
      return;
    fillPattern(spec, t);
    scene.textures.push_back(std::move(t));
  }

  void viewport(const Json& value, const std::string& where, Scene& scene) {
    if (!keys(value, where, {"x", "y", "width", "height", "minDepth", "maxDepth"})) return;
    Viewport v;
    // Pairs a key with the member it fills, so that one loop reads and checks all six.
    struct Field {
      const char* key;
      float* target;
    };
    for (Field f : {Field{"x", &v.x}, Field{"y", &v.y}, Field{"width", &v.width}, Field{"height", &v.height},
                    Field{"minDepth", &v.minDepth}, Field{"maxDepth", &v.maxDepth}}) {
      if (!value.contains(f.key)) {
        // Width and height have no usable default and must be given; the other four keep 0, 0, 0
        // and 1.
        if (f.target == &v.width || f.target == &v.height) return fail(where, fmt::format("\"{}\" missing", f.key));
        continue;
      }
      if (!real(value[f.key], at(where, f.key), *f.target)) return;
    }
    if (!(v.width > 0) || !(v.height > 0)) return fail(where, "width and height must be above 0");
    // Vulkan takes depths in [0, 1] only (without an extension the host does
    // not ask for).
    for (Field f : {Field{"minDepth", &v.minDepth}, Field{"maxDepth", &v.maxDepth}}) {
      if (*f.target < 0 || *f.target > 1) return fail(at(where, f.key), "expected a number from 0 to 1");
    }
    // Set only once every field has passed, as a viewport that is present replaces the
    // whole-target default.
    scene.viewport = v;
  }

  // Reads the sections in a fixed order and stops at the first failure. What it returns after one
  // is incomplete, so the caller has to ask failed() before using it.
  Scene read(const Json& root) {
    Scene scene;
    if (!keys(root, "", {"primitive", "vertexCount", "indices", "vertexElements", "vertexConstants", "pixelConstants",
                         "boolConstants", "loopConstants", "textures", "viewport", "clearColor", "clearDepth", "cull",
                         "frontFace", "halfPixelOffset", "renderScale", "alphaTest", "clipPlanes"}))
      return scene;
    // This and the next step need no failed() test: they touch nothing but their own field, and
    // fail() keeps the earlier message.
    if (root.contains("primitive")) choice(root["primitive"], "primitive", kPrimitives, scene.primitive);
    if (root.contains("vertexCount")) whole(root["vertexCount"], "vertexCount", 0, 1 << 24, scene.vertexCount);
    if (root.contains("indices")) {
      const Json& list = root["indices"];
      if (!list.is_array()) fail("indices", "expected an array of vertex numbers");
      // Charged from the array's length, 4 bytes an index, before the list is copied; a refusal
      // ends the loop below through failed().
      if (list.is_array()) spend(uint64_t(list.size()) * 4, "indices", "the index list");
      // list.is_array() is tested again because the failure above does not return.
      for (size_t i = 0; list.is_array() && i < list.size() && !failed(); ++i) {
        uint32_t index = 0;
        // 0xFFFFFF is the highest index and fits the vertexCount limit of 1 << 24, one more than
        // it.
        if (whole(list[i], at("indices", i), 0, 0xFFFFFF, index)) scene.indices.push_back(index);
      }
    }
    if (!failed() && root.contains("vertexElements")) {
      const Json& list = root["vertexElements"];
      if (!list.is_array()) fail("vertexElements", "expected an array");
      for (size_t i = 0; list.is_array() && i < list.size() && !failed(); ++i)
        element(list[i], at("vertexElements", i), scene);
    }
    if (!failed() && root.contains("vertexConstants")) constantsOf(root["vertexConstants"], "vertexConstants", scene.vertexConstants);
    if (!failed() && root.contains("pixelConstants")) constantsOf(root["pixelConstants"], "pixelConstants", scene.pixelConstants);
    if (!failed() && root.contains("boolConstants")) bools(root["boolConstants"], "boolConstants", scene.boolConstants);
    if (!failed() && root.contains("loopConstants")) loops(root["loopConstants"], "loopConstants", scene.loopConstants);
    if (!failed() && root.contains("textures")) {
      const Json& list = root["textures"];
      if (!list.is_array()) fail("textures", "expected an array");
      for (size_t i = 0; list.is_array() && i < list.size() && !failed(); ++i) texture(list[i], at("textures", i), scene);
    }
    if (!failed() && root.contains("viewport")) viewport(root["viewport"], "viewport", scene);
    if (!failed() && root.contains("clearColor")) float4(root["clearColor"], "clearColor", scene.clearColor);
    if (!failed() && root.contains("clearDepth")) realIn(root["clearDepth"], "clearDepth", 0, 1, scene.clearDepth);
    if (!failed() && root.contains("cull")) choice(root["cull"], "cull", kCulls, scene.cull);
    // A wide type for choice() to fill; the scene's bool is written only when a word matched.
    uint32_t face = 0;
    if (!failed() && root.contains("frontFace") && choice(root["frontFace"], "frontFace", kFrontFaces, face))
      scene.frontFaceClockwise = face == 0;
    if (!failed() && root.contains("halfPixelOffset"))
      flag(root["halfPixelOffset"], "halfPixelOffset", scene.halfPixelOffset);
    if (!failed() && root.contains("renderScale")) {
      const Json& r = root["renderScale"];
      if (!r.is_array() || r.size() != 2) {
        fail("renderScale", "expected [x, y]");
      } else {
        // The && is there for its short circuit: the second number is read only if the first was
        // good.
        real(r[0], "renderScale[0]", scene.renderScale[0]) && real(r[1], "renderScale[1]", scene.renderScale[1]);
      }
    }
    if (!failed() && root.contains("alphaTest")) {
      const Json& a = root["alphaTest"];
      if (keys(a, "alphaTest", {"function", "reference"})) {
        if (a.contains("function")) choice(a["function"], "alphaTest.function", kAlphaFunctions, scene.alphaFunction);
        if (a.contains("reference")) real(a["reference"], "alphaTest.reference", scene.alphaReference);
      }
    }
    if (!failed() && root.contains("clipPlanes")) {
      const Json& list = root["clipPlanes"];
      if (!list.is_array() || list.size() > 6) fail("clipPlanes", "expected an array of at most six planes");
      // At most six planes are read, the size of clipPlanes, whatever the list's length.
      for (size_t p = 0; list.is_array() && p < list.size() && p < 6 && !failed(); ++p) {
        // A plane's bit is set only after its numbers were read, so position in the list decides
        // the bit: two planes give mask 3. Components left out stay 0.
        if (float4(list[p], at("clipPlanes", p), scene.clipPlanes[p])) scene.clipPlaneMask |= 1u << p;
      }
    }
    // Comes last because either key alone is enough: an index list draws even when vertexCount is
    // 0.
    if (!failed() && scene.vertexCount == 0 && scene.indices.empty())
      fail("", "the scene draws nothing: give \"vertexCount\" or \"indices\"");
    return scene;
  }

 private:
  void constantsOf(const Json& value, const std::string& where, std::array<Float4, 256>& out) {
    if (!value.is_object()) return fail(where, "expected an object");
    for (auto it = value.begin(); it != value.end() && !failed(); ++it) {
      uint32_t reg = 0;
      if (!registerKey(it.key(), where, 'c', 256, reg)) return;
      // Starts from zero because float4 leaves missing components alone: "c5": [1, 2] becomes (1,
      // 2, 0, 0), even if a key "5" had set all four before.
      out[reg] = {0, 0, 0, 0};
      float4(it.value(), at(where, it.key().c_str()), out[reg]);
    }
  }

  std::string name_;
  std::filesystem::path folder_;
  // Empty means no failure so far; failed() rests on that, so a message must never be empty.
  std::string error_;
  // Grows in spend() alone and stays at or below kMaxSceneBytes, which the subtractions in spend()
  // and image() rely on.
  uint64_t spent_ = 0;  // of kMaxSceneBytes
};

}  // namespace

// folder is where the scene's picture files are looked up; name serves only for messages.
SceneRead parseScene(std::string_view text, const std::string& name, const std::filesystem::path& folder) {
  SceneRead result;
  Json root;
  DomParser parser(root);
  if (!Json::sax_parse(text.begin(), text.end(), &parser) || !parser.message.empty()) {
    // No blank after the first colon, so that a position joins the name: "scene.json:3:5: syntax
    // error ...".
    result.error = fmt::format("{}:{}", name, positionedMessage(parser.message.empty() ? "the scene does not parse" : parser.message));
    return result;
  }
  SceneReader reader(name, folder);
  result.scene = reader.read(root);
  if (reader.failed()) {
    result.error = reader.error();
    // Drops what was read before the failure, so that no caller draws half a scene.
    result.scene = Scene();
    return result;
  }
  result.ok = true;
  return result;
}

// Adds the file's checks to parseScene; failures of the file itself are reported without a
// position.
SceneRead readSceneFile(const std::filesystem::path& path) {
  SceneRead result;
  const std::string name = platform::narrowFromPath(path);
  platform::RegularFileRead read = platform::readRegularFile(path, kMaxSceneFileSize);
  switch (read.status) {
    case platform::RegularFileRead::Status::Ok: break;
    case platform::RegularFileRead::Status::NotRegular: result.error = "cannot read " + name + ": not a regular file"; return result;
    case platform::RegularFileRead::Status::TooLarge:
      result.error = fmt::format("{}: scene file larger than {}", name, sizeText(kMaxSceneFileSize));
      return result;
    // For the remaining failures the platform's own reason is passed on.
    default: result.error = "cannot read " + name + ": " + read.reason; return result;
  }
  // A view into read.bytes, not a copy, so read has to outlive the call to parseScene.
  std::string_view text(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size());
  // Picture paths count from the scene file's own folder, which lets a scene and its pictures move
  // together.
  return parseScene(text, name, path.parent_path());
}

}  // namespace quillwork::host
