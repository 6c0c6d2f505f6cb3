// The byte form of the board's state, for snapshot files: every state value
// written field by field into bytes and read back, in one place.
//
// What a type's byte form is, by what it is:
//   - a number, an enum: its bytes, little endian (the host's order: the
//     simulator runs on little-endian hosts only);
//   - std::string, std::vector, std::deque, std::optional, std::pair,
//     std::array, std::bitset, std::unordered_set: their size (where it
//     varies) and their elements, each in its own byte form (a set's
//     elements sorted, so that equal sets give equal bytes);
//   - a type with byte_fields() (found by argument-dependent lookup): the
//     fields it lists, in that order.  For an aggregate, byte_fields() must
//     list every field: a static_assert counts them, so that a field added
//     to a model's state without its byte form following stops the build;
//   - another trivially copyable type (a plain struct of numbers, arrays
//     and bitsets): its bytes as a block, led by its size, which a reader
//     checks against its own (a file from a build whose layout differs is
//     refused rather than misread).  A type with a pointer in it must have
//     byte_fields() instead.
//
// byte_fields(s, v) calls v(s, s.a, s.b, ...) for a struct s whose fields
// are a, b, ...; for a class it may list what restores it (v.fields(...),
// no count).
//
// A reader never reads past its end: it fails, with the offset where the
// bytes ran out or a size did not fit, and leaves the rest alone.
#pragma once

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace sim {

// A text read back that the state keeps as a pointer to one of the
// program's own texts: the same text, kept for the program's life.
inline const char* interned_text(const std::string& text) {
  static std::mutex m;
  static std::set<std::string> texts;
  const std::lock_guard<std::mutex> lock(m);
  return texts.insert(text).first->c_str();
}

// --- the count of an aggregate's fields -------------------------------------------------

namespace byte_form_detail {

struct AnyField {
  template <class T>
  operator T() const;  // (never called: only looked at)
};

template <class T, class... A>
constexpr size_t field_count() {
  if constexpr (requires { T{A{}..., AnyField{}}; })
    return field_count<T, A..., AnyField>();
  else
    return sizeof...(A);
}

template <class T, template <class...> class Of>
constexpr bool is_a = false;
template <template <class...> class Of, class... A>
constexpr bool is_a<Of<A...>, Of> = true;

template <class T>
constexpr bool is_std_array = false;
template <class T, size_t N>
constexpr bool is_std_array<std::array<T, N>> = true;

template <class T>
constexpr bool is_bitset = false;
template <size_t N>
constexpr bool is_bitset<std::bitset<N>> = true;

}  // namespace byte_form_detail

template <class T>
constexpr size_t field_count() {
  return byte_form_detail::field_count<T>();
}

class ByteWriter;
class ByteReader;
template <class T>
void put(ByteWriter& w, const T& v);
template <class T>
void get(ByteReader& r, T& v);

class ByteWriter {
 public:
  void raw(const void* p, size_t n) { bytes_.append(static_cast<const char*>(p), n); }
  template <class T>
  void number(T v) {
    static_assert(std::is_arithmetic_v<T>);
    raw(&v, sizeof v);
  }
  const std::string& bytes() const { return bytes_; }
  std::string take() { return std::move(bytes_); }

  // From byte_fields(): a struct's fields, every one of an aggregate's.
  template <class S, class... F>
  void operator()(const S&, const F&... f) {
    if constexpr (std::is_aggregate_v<S>)
      static_assert(field_count<S>() == sizeof...(F), "a state's field is missing from its byte_fields()");
    (put(*this, f), ...);
  }
  template <class... F>
  void fields(const F&... f) {
    (put(*this, f), ...);
  }

 private:
  std::string bytes_;
};

class ByteReader {
 public:
  // `base`: the offset of `bytes` in the file, for messages.
  explicit ByteReader(std::string_view bytes, size_t base = 0) : bytes_(bytes), base_(base) {}

  bool raw(void* p, size_t n) {
    if (failed_) return false;
    if (n > bytes_.size() - at_) return fail("the bytes end before " + std::to_string(n) + " more");
    std::memcpy(p, bytes_.data() + at_, n);
    at_ += n;
    return true;
  }
  template <class T>
  T number() {
    T v{};
    raw(&v, sizeof v);
    return v;
  }
  // A count of elements of at least `each` bytes: no more than the bytes left hold.
  size_t count(size_t each) {
    const uint64_t n = number<uint64_t>();
    if (!failed_ && n > (bytes_.size() - at_) / std::max<size_t>(each, 1)) {
      fail("a count of " + std::to_string(n) + " more than the bytes left hold");
      return 0;
    }
    return static_cast<size_t>(n);
  }
  bool fail(const std::string& why) {
    if (!failed_) {
      failed_ = true;
      error_ = why;
      error_at_ = base_ + at_;
    }
    return false;
  }
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  size_t error_offset() const { return error_at_; }
  size_t offset() const { return base_ + at_; }
  bool at_end() const { return at_ == bytes_.size(); }

  template <class S, class... F>
  void operator()(S&, F&... f) {
    if constexpr (std::is_aggregate_v<S>)
      static_assert(field_count<S>() == sizeof...(F), "a state's field is missing from its byte_fields()");
    (get(*this, f), ...);
  }
  template <class... F>
  void fields(F&... f) {
    (get(*this, f), ...);
  }

 private:
  std::string_view bytes_;
  size_t base_;
  size_t at_ = 0;
  bool failed_ = false;
  std::string error_;
  size_t error_at_ = 0;
};

template <class T>
concept HasByteFields = requires(T& t, ByteWriter& w) {
  byte_fields(t, w);
};

template <class T>
void put(ByteWriter& w, const T& v) {
  using namespace byte_form_detail;
  if constexpr (HasByteFields<const T>) {
    byte_fields(v, w);
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    w.raw(&v, sizeof v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.number<uint64_t>(v.size());
    w.raw(v.data(), v.size());
  } else if constexpr (is_a<T, std::vector> || is_a<T, std::deque>) {
    w.number<uint64_t>(v.size());
    for (const auto& e : v) put(w, e);
  } else if constexpr (is_a<T, std::unordered_set>) {
    std::vector<typename T::value_type> sorted(v.begin(), v.end());
    std::sort(sorted.begin(), sorted.end());
    put(w, sorted);
  } else if constexpr (is_a<T, std::optional>) {
    w.number<uint8_t>(v.has_value());
    if (v) put(w, *v);
  } else if constexpr (is_a<T, std::pair>) {
    put(w, v.first);
    put(w, v.second);
  } else if constexpr (is_std_array<T> && !std::is_trivially_copyable_v<T>) {
    for (const auto& e : v) put(w, e);
  } else if constexpr (std::is_pointer_v<T>) {
    static_assert(sizeof(T) == 0, "a pointer has no byte form");
  } else if constexpr (std::is_trivially_copyable_v<T>) {
    w.number<uint32_t>(sizeof v);
    w.raw(&v, sizeof v);
  } else {
    static_assert(sizeof(T) == 0, "no byte form for this type: give it byte_fields()");
  }
}

template <class T>
void get(ByteReader& r, T& v) {
  using namespace byte_form_detail;
  if (r.failed()) return;
  if constexpr (HasByteFields<T>) {
    byte_fields(v, r);
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    r.raw(&v, sizeof v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    v.resize(r.count(1));
    if (!v.empty()) r.raw(v.data(), v.size());
  } else if constexpr (is_a<T, std::vector> || is_a<T, std::deque>) {
    const size_t n = r.count(1);
    v.clear();
    for (size_t i = 0; i < n && !r.failed(); ++i) get(r, v.emplace_back());
  } else if constexpr (is_a<T, std::unordered_set>) {
    std::vector<typename T::value_type> all;
    get(r, all);
    v = T(all.begin(), all.end());
  } else if constexpr (is_a<T, std::optional>) {
    v.reset();
    const uint8_t has = r.number<uint8_t>();
    if (has > 1) {
      r.fail("an optional value marked " + std::to_string(has));
    } else if (has) {
      get(r, v.emplace());
    }
  } else if constexpr (is_a<T, std::pair>) {
    get(r, v.first);
    get(r, v.second);
  } else if constexpr (is_std_array<T> && !std::is_trivially_copyable_v<T>) {
    for (auto& e : v) get(r, e);
  } else if constexpr (std::is_trivially_copyable_v<T>) {
    const size_t at = r.offset();
    const uint32_t n = r.number<uint32_t>();
    if (r.failed()) return;
    if (n != sizeof v) {
      r.fail("a block of " + std::to_string(n) + " bytes at offset " + std::to_string(at) +
             " where this build's takes " + std::to_string(sizeof v) + " (written by another build of the simulator)");
      return;
    }
    r.raw(&v, sizeof v);
  } else {
    static_assert(sizeof(T) == 0, "no byte form for this type: give it byte_fields()");
  }
}

}  // namespace sim

// byte_fields() of a struct, at namespace scope beside it: the fields as
// `s.name`, every one (SIM_BYTE_FIELDS(Frame, s.start, s.bits)).
#define SIM_BYTE_FIELDS(Type, ...)                      \
  template <class S, class V>                           \
  requires std::is_same_v<std::remove_const_t<S>, Type> \
  void byte_fields(S& s, V& v) { v(s, __VA_ARGS__); }
