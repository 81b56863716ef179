// giflib's handles and errors in the form the GIF codec and the animation rotation share.
#pragma once

#include <gif_lib.h>

#include <memory>

#include "base/error.h"

namespace vuzel {

inline Error gifError(int code) {
  const char* text = GifErrorString(code);
  return Errorf("gif: {}", text != nullptr ? text : "unknown error");
}

struct DGifClose {
  void operator()(GifFileType* gif) const {
    int err = 0;
    DGifCloseFile(gif, &err);
  }
};

struct EGifClose {
  void operator()(GifFileType* gif) const {
    int err = 0;
    EGifCloseFile(gif, &err);
  }
};

struct MapFree {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

}  // namespace vuzel
