// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes of the program's binary files: values appended and read back in the byte order of
// the machine (a file declares that order and a reader refuses the other one), and the
// checksum that guards them. Header-only, for any writer of such a file (the -table file
// uses it; the checkpoint and the job message can move onto it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A checksum of bytes taken eight at a time (the last word padded with zeros), then their
// count: h = (h xor w) * P, h ^= h >> 29, from the 64-bit FNV offset with the FNV prime.
// Every step is invertible, so one changed word always changes the sum; it runs at memory
// speed, which a byte-at-a-time checksum of a table of gigabytes would not.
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
  uint64_t sum_ = 14695981039346656037ULL;
  uint64_t count_ = 0;
  unsigned char pending_[8] = {};
  size_t pending_size_ = 0;
};

// Appends values to `bytes`: numbers as they lie in memory, strings and arrays after their
// length (a uint64_t).
struct ByteWriter {
  std::string bytes;
  template <typename T>
  void put(T v) {
    bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void put_string(const std::string& s) {
    put<uint64_t>(s.size());
    bytes.append(s);
  }
};

// Reads back what a ByteWriter wrote; every get fails (returns false, `ok` cleared) rather
// than read past the end, so that a reader checks `ok` once at the end.
struct ByteReader {
  const std::string& bytes;
  size_t at = 0;
  bool ok = true;
  template <typename T>
  T get() {
    T v{};
    if (!ok || bytes.size() - at < sizeof v) {
      ok = false;
      return v;
    }
    std::memcpy(&v, bytes.data() + at, sizeof v);
    at += sizeof v;
    return v;
  }
  std::string get_string() {
    const uint64_t n = get<uint64_t>();
    if (!ok || n > bytes.size() - at) {
      ok = false;
      return std::string();
    }
    std::string s = bytes.substr(at, n);
    at += n;
    return s;
  }
};
