#pragma once
// The codec set of an output channel towards the host: its own compression
// and cipher pools, as each object that codes traffic owns them. Made by the
// host writers and readers and handed to their channel, which owns it.
#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Compresion_Pool.h"
#include "libqol-1.0/channel_codecs.h"

class ChannelCodecPools : public QOL::ChannelCodecs {
 public:
  std::unique_ptr<char[]> comprimir(const char* datos, int& len, char codigo) override {
    return compresion_.comprime().comprimir(datos, len, codigo);
  }
  std::unique_ptr<char[]> cifrar(const char* datos, int& len, char codigo) override {
    return cifrado_.cifra().cifrar(datos, len, codigo);
  }
  int set_clave_cifrado(const unsigned char* bytes, int len, char codigo) override {
    Cifrado_i* codec = cifrado_.cifra().buscar(codigo);
    return codec ? codec->set_clave(bytes, len, 0) : -1;
  }

 private:
  Compresion_Pool compresion_;
  Cifrado_Pool cifrado_;
};
