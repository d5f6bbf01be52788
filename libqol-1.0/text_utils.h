#pragma once
// Text, code-page and date helpers shared by the whole agent: EBCDIC/ASCII
// translation, numbers in either code, error texts, time stamps, date layouts,
// environment, paths, lines and splitting. Free functions without state; any
// thread may call them (results by value or in the caller's buffer).
#include <cstdio>
#include <string>
#include <vector>

// Row r, column c holds the ASCII value of EBCDIC byte 0xrc (a permutation).
extern const unsigned char ebcdic_to_ascii_table[256];
// The exact inverse of ebcdic_a_ascii_tabla.
extern const unsigned char ascii_to_ebcdic_table[256];

// Translate `largo` bytes (destino may equal origen); return largo. A length
// of 0 or less translates nothing.
int ebcdic_a_ascii(const void* origin, void* destino, int largo);
int ascii_a_ebcdic(const void* origin, void* destino, int largo);

// The decimal number in the first `largo` bytes, read like atoi (blanks, sign,
// then digits). The bytes are ASCII when the first one is an ASCII digit, else
// EBCDIC. Values beyond the int range are clamped.
int atoi_ebcdic(const void* p, int largo);

// "ERRNO=%d [%s]" for errno (or the system's last error when errno is 0).
std::string texto_error_sistema();

// Current local time (platform clock) as "DD/MM/YYYY-HH:MM:SS".
std::string fecha_hora();

// Reads `text_in` by the input layout ("DDMMAA", "AAAAMMDD", "MMAA", "AAMM",
// "AAAAMM", "AAAA/MM/DD", "DD/MM/AAAA") and returns the number of the output
// layout ("DDMMAA", "AAAAMMDD", "MMAA", "AAMM", "AAAAMM", "MMDD"); 0 for an
// unknown or missing layout. Digits are not validated; a short text reads as
// zeros past its end.
int convertir_fecha(const char* output_format, const char* input_format, const char* text_in);

// Seconds from the last local midnight to now (platform clock).
int segundos_desde_medianoche();

// The variable's value, or `default_value` (empty when null) when it is not set.
std::string variable_entorno(const char* nombre, const char* default_value);

// The part of `ruta` after its last '/' or '\'; the whole text without either.
std::string nombre_archivo(const std::string& ruta);

// Byte-wise equality where two nulls are equal and a null equals no text.
bool iguales(const char* a, const char* b);

// One line of at most tam-1 bytes (newline kept when it fits) into `buffer`;
// its length, or -1 at end of file, on error or when tam < 2.
int leer_linea(FILE* archivo, char* buffer, int tam);

// Pieces between separators, in order; empty pieces kept, also the last one.
std::vector<std::string> separar(const std::string& text_in, char separator);
