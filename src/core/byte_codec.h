// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes of the program's binary files and messages (the checkpoint, the -table file, the
// job and run-state messages of a cluster run): values appended and read back in the byte
// order of the machine, and the checksums that guard them. A file declares or implies that
// order and goes on on the same kind of machine; the processes of a cluster run are one
// program on one kind of machine.
//
// One layout for everything: a number as it lies in memory; a string, or a vector of plain
// values, after its length as a uint64_t, then its bytes; a vector of strings or vectors
// after its length, then each element so. A writer and a reader share one field list, a
// template walked by either (`io(field)` for every field, in order), so that what is written
// is what is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// 64-bit FNV-1a of `size` bytes, continued from `sum`: the checksum of a checkpoint and its
// rows file, and of the input files a checkpoint names.
constexpr uint64_t FNV_OFFSET = 14695981039346656037ULL;
inline uint64_t fnv1a(const void* data, size_t size, uint64_t sum = FNV_OFFSET) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) sum = (sum ^ p[i]) * 1099511628211ULL;
  return sum;
}

// A checksum of bytes taken eight at a time (the last word padded with zeros), then their
// count: h = (h xor w) * P, h ^= h >> 29, from the 64-bit FNV offset with the FNV prime.
// Every step is invertible, so one changed word always changes the sum; it runs at memory
// speed, which a byte-at-a-time checksum of a table of gigabytes would not (the -table file
// uses it).
class WordSum {
 public:
  void add(const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    count_ += size;
    while (size > 0 && pending_size_ > 0) {
      pending_[pending_size_++] = *p++;
      --size;
      if (pending_size_ == 8) {
        mix(word(pending_));
        pending_size_ = 0;
      }
    }
    for (; size >= 8; size -= 8, p += 8) mix(word(p));
    for (; size > 0; --size) pending_[pending_size_++] = *p++;
  }
  uint64_t value() const {
    WordSum copy = *this;
    if (copy.pending_size_ > 0) {
      std::memset(copy.pending_ + copy.pending_size_, 0, 8 - copy.pending_size_);
      copy.mix(word(copy.pending_));
    }
    copy.mix(copy.count_);
    return copy.sum_;
  }

 private:
  static uint64_t word(const unsigned char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  }
  void mix(uint64_t w) {
    sum_ = (sum_ ^ w) * 1099511628211ULL;
    sum_ ^= sum_ >> 29;
  }
  uint64_t sum_ = FNV_OFFSET;
  uint64_t count_ = 0;
  unsigned char pending_[8] = {};
  size_t pending_size_ = 0;
};

// A value copied byte for byte. Pointers and arrays are refused: what they point to would
// not travel (and a string literal would go without its length).
template <class T>
constexpr bool is_plain_value =
    std::is_trivially_copyable<T>::value && !std::is_pointer<T>::value && !std::is_array<T>::value;

// Appends values to `bytes`, in the layout above.
struct ByteWriter {
  std::string bytes;

  template <class T>
  void operator()(const T& v) {
    static_assert(is_plain_value<T>, "a plain value, a string or a vector");
    bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void operator()(const std::string& s) {
    (*this)(static_cast<uint64_t>(s.size()));
    bytes.append(s);
  }
  template <class T>
  void operator()(const std::vector<T>& v) {
    (*this)(static_cast<uint64_t>(v.size()));
    if constexpr (is_plain_value<T>)
      bytes.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
    else
      for (const T& x : v) (*this)(x);
  }
  // A value as type T, where the field's own type is another (w.put<int32_t>(n)).
  template <class T>
  void put(T v) {
    (*this)(v);
  }
  // Bytes with no length before them (a file's magic).
  void raw(const void* data, size_t size) { bytes.append(static_cast<const char*>(data), size); }
};

// Reads back what a ByteWriter wrote, from bytes that outlive it. A read that would go past
// the end, or a length that the bytes left cannot hold, is a short read: with a message, it
// ends the run with that message (fail()); without one, it clears ok() and the read and
// every later one give zeros and empty values, for a reader that checks once at the end.
class ByteReader {
 public:
  ByteReader(const char* data, size_t size, std::string short_message = std::string())
      : data_(data), size_(size), short_message_(std::move(short_message)) {}
  explicit ByteReader(const std::string& bytes, std::string short_message = std::string())
      : ByteReader(bytes.data(), bytes.size(), std::move(short_message)) {}

  template <class T>
  void operator()(T& v) {
    static_assert(is_plain_value<T>, "a plain value, a string or a vector");
    if (!take(&v, sizeof v)) v = T{};
  }
  void operator()(std::string& s) {
    const size_t n = count(1);
    s.assign(data_ + at_, n);
    at_ += n;
  }
  template <class T>
  void operator()(std::vector<T>& v) {
    if constexpr (is_plain_value<T>) {
      v.resize(count(sizeof(T)));
      if (!v.empty()) std::memcpy(static_cast<void*>(v.data()), data_ + at_, v.size() * sizeof(T));
      at_ += v.size() * sizeof(T);
    } else {
      // Every element takes its 8-byte length at least.
      v.resize(count(sizeof(uint64_t)));
      for (T& x : v) (*this)(x);
    }
  }
  // The next value, read as type T.
  template <class T>
  T get() {
    T v{};
    (*this)(v);
    return v;
  }

  bool ok() const { return ok_; }
  size_t at() const { return at_; }
  size_t left() const { return size_ - at_; }
  bool at_end() const { return at_ == size_; }
  // The reader's short read, called by its user for a value that cannot be (a damaged
  // file): fail() with the message. Only for a reader given one.
  [[noreturn]] void refuse() const;

 private:
  bool take(void* to, size_t n) {
    if (n > left()) {
      short_read();
      return false;
    }
    std::memcpy(to, data_ + at_, n);
    at_ += n;
    return true;
  }
  // A length, checked against the bytes left for elements of `element_size` bytes at least.
  size_t count(size_t element_size) {
    uint64_t n = 0;
    if (!take(&n, sizeof n)) return 0;
    if (n > left() / element_size) {
      short_read();
      return 0;
    }
    return static_cast<size_t>(n);
  }
  void short_read();

  const char* data_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
  std::string short_message_;
};
