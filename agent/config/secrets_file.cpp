#include "agent/config/secrets_file.h"

#include <cctype>
#include <mutex>

#include "agent/config/Configuracion.h"

namespace {

constexpr const char* kFileName = "ZURBEX.key";
constexpr const char* kSection = "ZURBEX";
constexpr size_t kSeedLength = 9;
constexpr size_t kIvHexDigits = 32;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_iv(const std::string& text, std::array<uint8_t, 16>& iv) {
  if (text.size() != kIvHexDigits) return false;
  for (size_t i = 0; i < iv.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    iv[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

int fail(Secretos& out, std::string* texto_error, const std::string& reason) {
  out = Secretos{};
  if (texto_error) *texto_error = reason;
  return -1;
}

}  // namespace

int cargar_secretos(const char* directorio_bin, Secretos& out, std::string* texto_error) {
  const std::string dir = directorio_bin ? directorio_bin : ".";
  Configuracion file;
  if (file.load(kFileName, dir.c_str()) != 0) {
    return fail(
        out, texto_error,
        "ZURBEX.key: no se puede leer " + dir + "/" + kFileName + " (sin SEMILLA ni IV no hay sesiones cifradas)");
  }
  const std::string semilla = file.get(kSection, "SEMILLA", true);
  const std::string iv_text = file.get(kSection, "IV", true);
  if (semilla.empty()) return fail(out, texto_error, "ZURBEX.key: falta SEMILLA en [ZURBEX]");
  if (semilla.size() != kSeedLength) {
    return fail(out, texto_error, "ZURBEX.key: SEMILLA debe tener 9 caracteres");
  }
  if (iv_text.empty()) return fail(out, texto_error, "ZURBEX.key: falta IV en [ZURBEX]");
  Secretos loaded;
  if (!parse_iv(iv_text, loaded.iv)) {
    return fail(out, texto_error, "ZURBEX.key: IV debe tener 32 digitos hexadecimales");
  }
  loaded.semilla = semilla;
  loaded.cargados = true;
  out = loaded;
  return 0;
}
