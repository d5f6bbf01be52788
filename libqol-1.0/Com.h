#pragma once
// QOL::Com is the agent's output channel towards the central host and
// QOL::Com_TCP its implementation over the owner's connected socket. The host
// writer (and the host reader, for the session key) own one each: a message is
// referenced with set_puntero, passed through the channel's codecs (both '0' in
// the agent, so the bytes go out unchanged) and written in pieces of at most
// 65535 bytes, each within the time limit. The channel adds no framing. A
// message made of several referenced parts goes out with codes '0' as one
// gathered write per piece, without being copied together first.
// Thread-safety: one thread at a time (the owner's); no lock of its own.
#include <ace/Time_Value.h>
#include <cryptopp/secblock.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "channel_codecs.h"
#include "platform/socket_send.h"

class ACE_SOCK_Stream;

namespace QOL {

class qolLog;

class Com {
 public:
  static constexpr int CLIENTE = 0;
  // Largest piece handed to one enviar_ call.
  static constexpr int MAX_PIEZA = 65535;

  // Both codes '0', empty key, no log, no name. `codecs` (owned) serves codes
  // other than '0'; without it only '0' can be sent.
  explicit Com(int rol, std::unique_ptr<ChannelCodecs> codecs = nullptr);
  virtual ~Com();
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;

  // The owner's name, put in front of every trace (at most 19 characters kept).
  void set_name(const char* nombre);
  const char* get_name() const { return nombre; }
  // Attaches or detaches the trace log (not owned) with the "LOGGING ON..." /
  // "LOGGING OFF..." rule. Without a log the channel writes nothing. The codec
  // pools get no log of their own, so the log shows the channel's lines only.
  void set_log(qolLog* fresh);
  int get_role() const { return rol; }

  // Codes for the next message: compression and cipher, served by the codec
  // set. clean resets both to '0', so set them after filling.
  void set_compression_mode(char code) { codes[0] = code; }
  void set_cipher_mode(char code) { codes[1] = code; }
  char compression_mode() const { return codes[0]; }
  char modocifrado() const { return codes[1]; }

  // Adds `len` bytes at `data_bytes` to the message by reference: they must stay
  // valid and unchanged until enviar returns. cont == 0 cleans the channel
  // first. Returns 0, or -1 for a negative length or null bytes with a length.
  int set_puntero(const char* data_bytes, int len, int cont);
  // Empties the message and resets both codes to '0'.
  void clean();

  // Sends the message. Mode 1 (the only one the agent uses): the bytes as they
  // are after the codecs. segundos is the time limit of each write (0: none).
  // Returns the bytes written, or a result below 1 on failure (-1 for a codec
  // failure, an unknown mode or a failed write; 0 for an empty message).
  int enviar(int modo, int seconds_count);

  // Session key buffer: read, replace with a copy (len 0 empties it), and key
  // one cipher of the channel's pool (slot 0). set_clave and set_clave_cifrado
  // return 0, or -1 for bad arguments or an unknown cipher code. Key bytes are
  // never traced.
  const unsigned char* get_key() const { return clave.empty() ? nullptr : clave.data(); }
  int get_key_length() const { return static_cast<int>(clave.size()); }
  int set_clave(const unsigned char* bytes, int len);
  int set_cipher_key(const unsigned char* bytes, int len, char code);

 protected:
  // Writes all `len` bytes to the transport within `seconds_count` (0: no limit).
  // Returns len, or -1; never a partial count.
  virtual int enviar_(const char* data_bytes, int len, int seconds_count) = 0;
  // Writes the `count` parts (`len` bytes in all, at most MAX_PIEZA) one
  // after the other, as enviar_ writes one run. The default copies them
  // together and calls enviar_.
  virtual int send_parts_(const platform::ConstBuffer* parts, size_t count, int len, int seconds_count);

  qolLog* log = nullptr;
  char nombre[20] = {};

 private:
  struct Segment {
    const char* data_bytes;
    uint32_t largo;
  };

  // The message as one contiguous run: the single segment itself, or the
  // segments gathered into `together`. False when it would not fit an int.
  bool content(const char*& data_bytes, int& largo, std::vector<char>& together) const;
  // enviar for a message of several parts with both codes '0'.
  int send_in_parts(size_t total, int seconds_count);

  char codes[2] = {'0', '0'};
  std::vector<Segment> segmentos;
  std::vector<platform::ConstBuffer> piece_;  // reused by send_in_parts
  std::unique_ptr<ChannelCodecs> codecs;
  CryptoPP::SecByteBlock clave;  // wiped when replaced or destroyed
  const int rol;
};

class Com_TCP : public Com {
 public:
  explicit Com_TCP(int rol, std::unique_ptr<ChannelCodecs> codecs = nullptr);
  ~Com_TCP() override;

  // The owner's connected socket (not owned; never opened or closed here).
  void set_socket(ACE_SOCK_Stream* stream) { socket = stream; }

 protected:
  // Writes the piece with send_exact: partial writes repeated, each stall
  // bounded by the limit. On failure "%s Com_TCP::enviar_(error=%s)" at level 0.
  int enviar_(const char* data_bytes, int len, int seconds_count) override;
  // The parts with one gathered write (send_exact_gathered), same traces.
  int send_parts_(const platform::ConstBuffer* parts, size_t count, int len, int seconds_count) override;

 private:
  ACE_SOCK_Stream* socket = nullptr;
  ACE_Time_Value timeout;
  ACE_Time_Value* ptimeout = nullptr;  // null when the current write has no limit
};

}  // namespace QOL
