#pragma once
// A receive buffer whose bytes are not cleared when it is made: the pages of a
// large buffer come from the system only as data first reaches them, so an
// idle session keeps little resident memory. One thread owns it.
#include <cstddef>
#include <memory>

class ReceiveBuffer {
 public:
  // Replaces the buffer by one of `size` bytes of undefined content; throws
  // std::bad_alloc.
  void allocate(size_t size) {
    bytes_.reset(new unsigned char[size]);
    size_ = size;
  }
  unsigned char* data() { return bytes_.get(); }
  const unsigned char* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  unsigned char* begin() { return bytes_.get(); }

 private:
  std::unique_ptr<unsigned char[]> bytes_;
  size_t size_ = 0;
};
