#pragma once
// The codec set of an output channel towards the host: its own compression
// and cipher pools, as each object that codes traffic owns them. Made by the
// host writers and readers and handed to their channel, which owns it.
#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Compresion_Pool.h"
#include "libqol-1.0/channel_codecs.h"

class ChannelCodecPools : public QOL::ChannelCodecs {
 public:
  std::unique_ptr<char[]> comprimir(const char* data_bytes, int& len, char code) override {
    return compresion_.compressor().comprimir(data_bytes, len, code);
  }
  std::unique_ptr<char[]> cifrar(const char* data_bytes, int& len, char code) override {
    return cifrado_.cipher_pool().cifrar(data_bytes, len, code);
  }
  int set_cipher_key(const unsigned char* bytes, int len, char code) override {
    Cifrado_i* codec = cifrado_.cipher_pool().find_codec(code);
    return codec ? codec->set_clave(bytes, len, 0) : -1;
  }

 private:
  Compresion_Pool compresion_;
  Cifrado_Pool cifrado_;
};
