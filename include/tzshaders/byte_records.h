// Little-endian, gap-free binary records: one writer and one bounds-checked
// reader with the same calls, so that a record's fields are listed once, in
// one function template that both run through:
//
//   template <typename Io, typename Record>
//   void fields(Io& io, Record& r) {
//     io.tag(kMagic, "does not start with QWRL");
//     io.u32(r.count, "the count");
//     io.list(r.items, 2, "items", [](auto& io, auto& item) { io.u16(item, "an item"); });
//   }
//
//   ByteWriter w(bytes);          fields(w, constRecord);
//   ByteReader r(bytes, "what: "); fields(r, record);  if (r.failed()) ... r.error()
//
// Header-only, C++20, for the renderer's pack reader and the tool alike.
#pragma once

#include "tzshaders/language_level.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tzshaders {

inline uint16_t loadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t loadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t loadU64(const uint8_t* p) { return uint64_t(loadU32(p)) | uint64_t(loadU32(p + 4)) << 32; }

inline void storeU16(uint8_t* p, uint16_t value) {
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
}
inline void storeU32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
}
inline void storeU64(uint8_t* p, uint64_t value) {
  storeU32(p, uint32_t(value));
  storeU32(p + 4, uint32_t(value >> 32));
}

// Appends fields to a byte vector. The `what` texts name fields for the
// reader's messages and are not written.
class ByteWriter {
 public:
  static constexpr bool kReads = false;

  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}

  template <typename T>
  void u8(const T& value, const char* = nullptr) {
    out_.push_back(uint8_t(value));
  }
  template <typename T>
  void u16(const T& value, const char* = nullptr) {
    storeU16(grow(2), uint16_t(value));
  }
  template <typename T>
  void u32(const T& value, const char* = nullptr) {
    storeU32(grow(4), uint32_t(value));
  }
  template <typename T, typename Refusal>
  void u32(const T& value, const char* what, uint32_t, Refusal) {
    u32(value, what);
  }
  template <typename T>
  void u64(const T& value, const char* = nullptr) {
    storeU64(grow(8), uint64_t(value));
  }
  void bytes(const void* data, size_t size) {
    if (size != 0) std::memcpy(grow(size), data, size);
  }
  // Four fixed bytes that open a record.
  void tag(const char (&magic)[4], const char* = nullptr) { bytes(magic, 4); }
  // The u32 version of the record's layout.
  void version(uint32_t value, const char* = nullptr) { u32(value); }
  // A u32 byte length, then the bytes.
  void text(const std::string& value, const char* = nullptr) {
    u32(value.size());
    bytes(value.data(), value.size());
  }
  // A u32 count, then each element through `element(io, item)`.
  template <typename List, typename Element>
  void list(const List& items, size_t, const char*, Element element) {
    u32(items.size());
    for (const auto& item : items) element(*this, item);
  }
  // Named booleans packed into one u32, bit i for flag i.
  template <typename... Flags>
  void flags(const char*, const Flags&... flag) {
    uint32_t word = 0;
    uint32_t bit = 1;
    ((word |= flag ? bit : 0u, bit <<= 1), ...);
    u32(word);
  }

 private:
  uint8_t* grow(size_t size) {
    out_.resize(out_.size() + size);
    return out_.data() + out_.size() - size;
  }
  std::vector<uint8_t>& out_;
};

// Reads the same fields back. Every read is checked against the bytes left;
// the first failure sticks (prefix + message) and every later read gives 0.
class ByteReader {
 public:
  static constexpr bool kReads = true;

  ByteReader(std::span<const uint8_t> bytes, std::string prefix) : bytes_(bytes), prefix_(std::move(prefix)) {}

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  size_t remaining() const { return bytes_.size() - pos_; }

  void fail(std::string message) {
    if (error_.empty()) error_ = prefix_ + std::move(message);
  }

  const uint8_t* take(size_t size, const char* what) {
    if (failed()) return nullptr;
    if (size > remaining()) {
      fail(std::string("ends inside ") + what + " at byte " + std::to_string(pos_));
      return nullptr;
    }
    const uint8_t* p = bytes_.data() + pos_;
    pos_ += size;
    return p;
  }

  template <typename T>
  void u8(T& field, const char* what) {
    const uint8_t* p = take(1, what);
    field = T(p ? *p : 0);
  }
  template <typename T>
  void u16(T& field, const char* what) {
    const uint8_t* p = take(2, what);
    field = T(p ? loadU16(p) : 0);
  }
  template <typename T>
  void u32(T& field, const char* what) {
    const uint8_t* p = take(4, what);
    field = T(p ? loadU32(p) : 0);
  }
  template <typename T>
  void u64(T& field, const char* what) {
    const uint8_t* p = take(8, what);
    field = T(p ? loadU64(p) : 0);
  }
  // A u32 of at most `max`; a larger one fails with refusal(value).
  template <typename T, typename Refusal>
  void u32(T& field, const char* what, uint32_t max, Refusal refusal) {
    uint32_t value = 0;
    u32(value, what);
    if (!failed() && value > max) fail(refusal(value));
    field = T(value);
  }
  // Fails with `mismatch` when the four bytes are not the magic.
  void tag(const char (&magic)[4], const char* mismatch) {
    const uint8_t* p = take(4, "the magic");
    if (p && std::memcmp(p, magic, 4) != 0) fail(mismatch);
  }
  // Fails with "version <read> is not supported (expected <value>)".
  void version(uint32_t value, const char* what) {
    uint32_t read = 0;
    u32(read, what);
    if (!failed() && read != value) {
      fail("version " + std::to_string(read) + " is not supported (expected " + std::to_string(value) + ")");
    }
  }
  void text(std::string& field, const char* what) {
    uint32_t size = count(1, what);
    const uint8_t* p = take(size, what);
    field = p ? std::string(reinterpret_cast<const char*>(p), size) : std::string();
  }
  // A count of elements of at least `minSize` bytes each; a count the rest of
  // the record cannot hold is refused before anything is allocated for it.
  uint32_t count(size_t minSize, const char* what) {
    uint32_t n = 0;
    u32(n, what);
    if (failed()) return 0;
    if (uint64_t(n) * minSize > remaining()) {
      fail(std::string("count ") + std::to_string(n) + " of " + what + " exceeds the record");
      return 0;
    }
    return n;
  }
  template <typename List, typename Element>
  void list(List& items, size_t minSize, const char* what, Element element) {
    uint32_t n = count(minSize, what);
    for (uint32_t i = 0; i < n && !failed(); ++i) element(*this, items.emplace_back());
  }
  // Fails on bits beyond the flags named.
  template <typename... Flags>
  void flags(const char* what, Flags&... flag) {
    uint32_t word = 0;
    u32(word, what);
    constexpr uint32_t known = (uint32_t(1) << sizeof...(Flags)) - 1;
    if (!failed() && (word & ~known) != 0) fail("unknown flag bits in " + std::to_string(word));
    uint32_t bit = 1;
    ((flag = (word & bit) != 0, bit <<= 1), ...);
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  std::string prefix_;
  std::string error_;
};

}  // namespace tzshaders
