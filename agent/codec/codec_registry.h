#pragma once
// The code-to-codec map that both dispatchers (Comprime, Cifra) keep: codecs
// are registered by their one-character code and looked up by it. Holds plain
// pointers; the pool that owns the codecs keeps them alive. One owner thread.
#include <map>

namespace codec {

template <typename Codec>
class CodecRegistry {
 public:
  // -1, changing nothing, when the codec is null or its code is taken.
  int add(Codec* codec) {
    if (codec == nullptr || codecs_.count(codec->code()) != 0) return -1;
    codecs_[codec->code()] = codec;
    return 0;
  }
  Codec* find(char code) const {
    auto it = codecs_.find(code);
    return it == codecs_.end() ? nullptr : it->second;
  }
  template <typename Function>
  void for_each(Function function) const {
    for (const auto& entry : codecs_) function(*entry.second);
  }

 private:
  std::map<char, Codec*> codecs_;
};

}  // namespace codec
