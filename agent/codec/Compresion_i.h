#pragma once
// Interface of one compression codec: one buffer in, one buffer out, no state
// kept between calls. Each codec has a one-character code and a name; the
// pool (Compresion_Pool.h) builds one of each and dispatches by code.
// A codec is used by its owner's thread only.
#include <cstddef>
#include <string>

class Compresion_i {
 public:
  // Result codes of comprimir/descomprimir.
  static constexpr int OK = 0;
  // Damaged input, an output that does not fit the caller's buffer, bad arguments.
  static constexpr int ERROR = -1;
  // descomprimir only: the output would be longer than limite(). Kept apart from
  // ERROR so that a caller can tell an oversized block from a damaged one; the
  // codec stops as soon as the limit is passed and never holds more than it.
  static constexpr int LIMITE_EXCEDIDO = -4;

  Compresion_i(char code, const char* nombre) : code_(code), nombre_(nombre) {}
  virtual ~Compresion_i() = default;
  Compresion_i(const Compresion_i&) = delete;
  Compresion_i& operator=(const Compresion_i&) = delete;

  // Both operations take the same arguments:
  //   salida, len_salida  with `assign` set: filled with a new buffer of exactly
  //                       the result's size (release with delete[]) and its size;
  //                       with `assign` clear: salida is the caller's buffer and
  //                       len_salida its capacity on entry, the result's size on
  //                       return. A result that does not fit returns ERROR.
  //   entrada, len_entrada the input bytes (len_entrada >= 0).
  // On failure salida is left as it was (nothing is allocated) and len_salida is 0.
  virtual int comprimir(char*& output, int& output_length, const char* input, int input_length, bool assign) = 0;
  virtual int descomprimir(char*& output, int& output_length, const char* input, int input_length, bool assign) = 0;

  char code() const { return code_; }
  const std::string& nombre() const { return nombre_; }

  // Largest output descomprimir may produce; without a call there is no limit
  // beyond what a 32-bit length can hold.
  void set_limit(size_t bytes) { limit_ = bytes; }
  size_t limit_value() const { return limit_; }

 private:
  const char code_;
  const std::string nombre_;
  size_t limit_ = static_cast<size_t>(-1);
};

namespace codec {

// Hands `n` result bytes to the caller by the `assign` rule above. Returns 0, or
// -1 when they do not fit the caller's buffer (len_salida is then 0). Shared by
// the compression and cipher codecs, which map -1 to their own code.
int hand_over_result(const char* data_bytes, size_t n, char*& output, int& output_length, bool assign);

// True when (entrada, len_entrada) can be read: a length of zero or more, and a
// pointer unless the length is zero.
inline bool valid_input(const char* input, int input_length) {
  return input_length >= 0 && (input != nullptr || input_length == 0);
}

}  // namespace codec
