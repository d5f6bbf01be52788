/*
 * Loads the deployment's SEMILLA and IV from ZURBEX.key. read_secrets_file reads the file and its
 * mode into a SecretBytes buffer, refuses the file when group or others hold any permission bit,
 * and passes only the bytes read to parse_secrets_text. That parser walks the text line by line
 * through config_syntax and keeps only the keys of section [ZURBEX], with the last value of each
 * key winning. Once the whole text is read, it checks that SEMILLA has 9 characters and IV has 32
 * hex digits. Every refusal goes through fail, which empties the output.
 */
#include "agent/config/secrets_file.h"

#include <cstdio>

#include "agent/config/config_syntax.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/secure_memory.h"

namespace {

constexpr const char* kFileName = "ZURBEX.key";
constexpr const char* kSection = "ZURBEX";
// SEMILLA must have exactly this length, and the IV is written as two hex digits for each of its
// 16 bytes.
constexpr size_t kSeedLength = 9;
constexpr size_t kIvHexDigits = 32;
// Far more than two keys and their comments need.
constexpr size_t kMaxFileSize = 16384;
// Bits of group and others: none may be set on the secrets.
constexpr unsigned kOpenToOthers = 077;

// Value of one hexadecimal digit in either case, or -1 for any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the high digit first, so "0E" gives 0*16+14 = 14. Returns false on a length other than
// 32 or on any non-hex digit; bytes before the bad digit may already be written into iv.
bool parse_iv(std::string_view text, platform::SecretBytes<16>& iv) {
  if (text.size() != kIvHexDigits) return false;
  for (size_t i = 0; i < iv.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    iv[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

// Shared refusal path: resets out so a caller never keeps a partial or earlier load, stores the
// reason only when a string was given, and returns -1.
int fail(Secrets& out, std::string* error_text, const std::string& reason) {
  out = Secrets{};
  if (error_text) *error_text = reason;
  return -1;
}

// Wipes a string's whole buffer when it goes out of scope.
class WipedOnExit {
 public:
  explicit WipedOnExit(std::string& text) : text_(text) {}
  // Wipes the whole capacity rather than the size, because an earlier, longer line may have left
  // bytes past the current end.
  ~WipedOnExit() { platform::wipe_memory(text_.data(), text_.capacity()); }
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;

 private:
  std::string& text_;
};

}  // namespace

int parse_secrets_text(std::string_view text_in, Secrets& out, std::string* error_text) {
  config_syntax::TextChunkReader reader(text_in);
  std::string chunk;
  // One buffer for every line (a line never outgrows it), wiped at the end.
  chunk.reserve(config_syntax::kMaxLineChunk + 1);
  WipedOnExit wipe_chunk(chunk);

  Secrets loaded;
  size_t seed_length = 0;  // of the last SEMILLA value; 0 = missing
  bool iv_seen = false;    // the last IV value was not empty
  // iv_valid: the last IV value decoded into loaded.iv.
  bool iv_valid = false;
  // in_section is set once any header is seen; in_ours says whether the current section is
  // [ZURBEX], so keys of other sections are skipped.
  bool in_section = false;
  bool in_ours = false;
  unsigned line_number = 0;
  while (reader.next(chunk)) {
    ++line_number;
    config_syntax::Line line = config_syntax::classify_line(chunk);
    // Wipes this line's copy of the value when the iteration ends, on every exit including the
    // early returns below.
    WipedOnExit wipe_value(line.value);
    switch (line.kind) {
      case config_syntax::LineKind::skip:
        break;
      case config_syntax::LineKind::error: {
        char where[64];
        // Prefixes the problem that classify_line reports with the 1-based line number, e.g.
        // "ZURBEX.key: linea 3: ".
        std::snprintf(where, sizeof where, "ZURBEX.key: linea %u: ", line_number);
        return fail(out, error_text, where + std::string(line.problem));
      }
      case config_syntax::LineKind::section:
        in_section = true;
        in_ours = line.name == kSection;
        break;
      case config_syntax::LineKind::key:
        if (!in_section) {
          char where[80];
          std::snprintf(where, sizeof where, "ZURBEX.key: linea %u: clave antes de la primera seccion", line_number);
          return fail(out, error_text, where);
        }
        if (!in_ours) break;
        // The last value of a key wins, as in the settings file.
        if (line.name == "SEMILLA") {
          seed_length = line.value.size();
          loaded.semilla = line.value;
        } else if (line.name == "IV") {
          // An empty IV counts as missing rather than as badly formed, so it gets the "falta IV"
          // reason.
          iv_seen = !line.value.empty();
          iv_valid = parse_iv(line.value, loaded.iv);
        }
        break;
    }
  }
  // These checks run only after the whole text, so a later empty SEMILLA= undoes an earlier valid
  // one and the file is refused as missing SEMILLA.
  if (seed_length == 0) return fail(out, error_text, "ZURBEX.key: falta SEMILLA en [ZURBEX]");
  if (seed_length != kSeedLength) return fail(out, error_text, "ZURBEX.key: SEMILLA debe tener 9 caracteres");
  if (!iv_seen) return fail(out, error_text, "ZURBEX.key: falta IV en [ZURBEX]");
  if (!iv_valid) return fail(out, error_text, "ZURBEX.key: IV debe tener 32 digitos hexadecimales");
  // Only a load that passed every check reaches out, marked as loaded.
  loaded.loaded_count = true;
  out = loaded;
  return 0;
}

int read_secrets_file(const char* bin_directory, Secrets& out, std::string* error_text) {
  // A null directory means the current one.
  const std::string dir = bin_directory ? bin_directory : ".";
  const std::string path = dir + "/" + kFileName;
  platform::SecretBytes<kMaxFileSize> bytes;
  size_t size = 0;
  unsigned mode = 0;
  // The buffer's size bounds the read; any read failure, a missing file included, is reported with
  // the system's error text.
  if (platform::read_small_file(path, bytes.data(), bytes.size(), &size, &mode) != 0) {
    const std::string error = platform::error_text(platform::last_system_error());
    return fail(
        out, error_text,
        "ZURBEX.key: no se puede leer " + path + " (" + error + "; sin SEMILLA ni IV no hay sesiones cifradas)");
  }
  // Any of the 077 bits refuses the file: 0600, 0400 and 0700 pass, while 0640 or 0604 do not. The
  // mode is printed as four octal digits, e.g. 0644.
  if ((mode & kOpenToOthers) != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%04o", mode);
    return fail(out, error_text,
                "ZURBEX.key: " + path + " tiene modo " + text +
                    ", abierto a grupo u otros: no se usa (debe ser 0600 o 0400, solo para la cuenta del servicio)");
  }
  // Parses exactly the size bytes that were read, not the whole buffer.
  return parse_secrets_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), size), out, error_text);
}
