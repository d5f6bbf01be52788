#pragma once
// Memory for secrets (the deployment's text and IV, session keys): wiped when
// it is released or overwritten, so that a key does not linger in freed
// memory. Plain value types; a copy is a second secret with its own wipe.
// Not thread-safe by themselves: their owner guards them as any value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// Overwrites `size` bytes at `data` with zeros in a way the compiler may not
// leave out because the memory is about to be freed.
void wipe_memory(void* data, std::size_t size);

// A fixed-size array of bytes that is wiped on destruction and before every
// assignment.
template <std::size_t N>
class SecretBytes {
 public:
  SecretBytes() = default;
  SecretBytes(const std::array<std::uint8_t, N>& bytes) : bytes_(bytes) {}  // NOLINT: implicit on purpose
  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes& other) {
    if (this != &other) {
      wipe();
      bytes_ = other.bytes_;
    }
    return *this;
  }
  ~SecretBytes() { wipe_memory(this, sizeof *this); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
  void fill(std::uint8_t value) { bytes_.fill(value); }
  void wipe() { wipe_memory(bytes_.data(), N); }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) { return a.bytes_ == b.bytes_; }
  friend bool operator!=(const SecretBytes& a, const SecretBytes& b) { return !(a == b); }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

// A text of at most N characters, kept in place (never on the heap) and
// wiped like SecretBytes. Longer assignments are cut at N characters.
template <std::size_t N>
class SecretText {
 public:
  SecretText() = default;
  SecretText(std::string_view text) { assign(text); }  // NOLINT: implicit on purpose
  SecretText(const SecretText&) = default;
  SecretText& operator=(const SecretText& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  SecretText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  // The whole object, padding and length included.
  ~SecretText() { wipe_memory(this, sizeof *this); }

  // The text; c_str() ends it with a NUL.
  std::string_view view() const { return std::string_view(chars_.data(), size_); }
  const char* c_str() const { return chars_.data(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  static constexpr std::size_t capacity() { return N; }
  void wipe() {
    wipe_memory(chars_.data(), chars_.size());
    size_ = 0;
  }

  friend bool operator==(const SecretText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SecretText& a, const SecretText& b) { return a.view() == b.view(); }

 private:
  void assign(std::string_view text) {
    wipe();
    size_ = text.size() < N ? text.size() : N;
    for (std::size_t i = 0; i < size_; ++i) chars_[i] = text[i];
  }

  std::array<char, N + 1> chars_{};
  std::size_t size_ = 0;
};

}  // namespace platform
