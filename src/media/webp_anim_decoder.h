// libwebp's animation decoder, opened one way for the WebP codec and the animation rotation.
#pragma once

#include <webp/demux.h>

#include <memory>
#include <string_view>

#include "base/error.h"

namespace vuzel {

struct AnimDecoderDelete {
  void operator()(WebPAnimDecoder* dec) const { WebPAnimDecoderDelete(dec); }
};
using AnimDecoder = std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete>;

// A decoder of `data` that gives RGBA frames on this thread; `data` must outlive it.
inline Result<AnimDecoder> OpenAnimDecoder(std::string_view data) {
  const WebPData input{reinterpret_cast<const uint8_t*>(data.data()), data.size()};
  WebPAnimDecoderOptions opts;
  if (!WebPAnimDecoderOptionsInit(&opts)) return Error("webp: decoder version mismatch");
  opts.color_mode = MODE_RGBA;
  opts.use_threads = 0;
  AnimDecoder dec(WebPAnimDecoderNew(&input, &opts));
  if (!dec) return Error("webp: invalid animation");
  return dec;
}

}  // namespace vuzel
