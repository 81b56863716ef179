#include "media/codec_jpeg_reader.h"

#include <time.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

// jpeglib.h needs FILE declared first.
#include <jpeglib.h>

namespace vuzel {

namespace {

// Everything libjpeg's callbacks reach, in one plain record: the error path leaves through
// longjmp, which must not skip any destructor.
struct DecodeState {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool strict;
  int maxScans;
  int64_t cpuDeadline;  // thread CPU time, in nanoseconds
  int64_t budgetMs;
  unsigned calls;
};

int64_t threadCpuNanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

DecodeState* stateOf(j_common_ptr c) { return static_cast<DecodeState*>(c->client_data); }

[[noreturn]] void errorExit(j_common_ptr c) {
  DecodeState* st = stateOf(c);
  c->err->format_message(c, st->message);
  std::longjmp(st->jump, 1);
}

void emitMessage(j_common_ptr c, int level) {
  DecodeState* st = stateOf(c);
  // Trace output, or a warning that a preview can live with (as a browser shows a cut file).
  if (level >= 0 || !st->strict) return;
  c->err->format_message(c, st->message);
  std::longjmp(st->jump, 1);
}

// Called before each row of blocks is read and each output row is made.
void progressMonitor(j_common_ptr c) {
  DecodeState* st = stateOf(c);
  if (reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > st->maxScans) {
    std::snprintf(st->message, sizeof st->message, "too many scans (more than %d)", st->maxScans);
    std::longjmp(st->jump, 1);
  }
  // Reading the clock is a system call: look every few rows.
  if ((++st->calls & 15) == 0 && threadCpuNanos() > st->cpuDeadline) {
    std::snprintf(st->message, sizeof st->message, "decoding took more than %lld ms of CPU time",
                  static_cast<long long>(st->budgetMs));
    std::longjmp(st->jump, 1);
  }
}

struct Target {
  const JpegDecodeOptions* opts;  // null: the header only
  const JpegRowTarget* rows;
  int width;
  int height;
};

// The whole libjpeg conversation. No object with a destructor lives in this frame.
bool run(DecodeState* st, const unsigned char* data, size_t size, const Target* t,
         JpegHeader* header) {
  if (setjmp(st->jump) != 0) return false;
  jpeg_create_decompress(&st->cinfo);
  st->cinfo.client_data = st;
  st->cinfo.progress = &st->progress;
  jpeg_mem_src(&st->cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&st->cinfo, TRUE);
  header->width = int(st->cinfo.image_width);
  header->height = int(st->cinfo.image_height);
  header->cmyk = st->cinfo.jpeg_color_space == JCS_CMYK || st->cinfo.jpeg_color_space == JCS_YCCK;
  if (t->opts == nullptr) return true;

  const JpegDecodeOptions& o = *t->opts;
  switch (o.pixels) {
    case JpegPixels::kRGB:
      st->cinfo.out_color_space = JCS_EXT_RGB;
      break;
    case JpegPixels::kRGBA:
      st->cinfo.out_color_space = JCS_EXT_RGBA;
      break;
    case JpegPixels::kCMYK:
      st->cinfo.out_color_space = JCS_CMYK;
      break;
  }
  st->cinfo.scale_num = unsigned(o.scaleEighths);
  st->cinfo.scale_denom = 8;
  if (o.fast) {
    st->cinfo.dct_method = JDCT_IFAST;
    st->cinfo.do_fancy_upsampling = FALSE;
  }
  jpeg_calc_output_dimensions(&st->cinfo);
  if (int(st->cinfo.output_width) != t->width || int(st->cinfo.output_height) != t->height) {
    std::snprintf(st->message, sizeof st->message, "unexpected output size %ux%u",
                  st->cinfo.output_width, st->cinfo.output_height);
    return false;
  }
  jpeg_start_decompress(&st->cinfo);
  while (st->cinfo.output_scanline < st->cinfo.output_height) {
    const int y = int(st->cinfo.output_scanline);
    JSAMPROW row = t->rows->row(t->rows->ctx, y);
    if (jpeg_read_scanlines(&st->cinfo, &row, 1) != 1) {
      std::snprintf(st->message, sizeof st->message, "no more rows");
      return false;
    }
    t->rows->done(t->rows->ctx, y);
  }
  return true;
}

// Value-initialised, so that libjpeg's destroy is safe on a struct that create never reached.
struct StateHolder {
  DecodeState st{};
  ~StateHolder() { jpeg_destroy_decompress(&st.cinfo); }
};

Status decode(std::string_view data, const Target& t, JpegHeader& header) {
  auto holder = std::make_unique<StateHolder>();
  DecodeState* st = &holder->st;
  st->cinfo.err = jpeg_std_error(&st->err);
  st->err.error_exit = errorExit;
  st->err.emit_message = emitMessage;
  st->cinfo.client_data = st;
  st->progress.progress_monitor = progressMonitor;
  st->strict = t.opts != nullptr && t.opts->strict;
  st->maxScans = t.opts != nullptr ? t.opts->maxScans : kMaxJpegScans;
  const auto budget =
      t.opts != nullptr ? t.opts->budget : std::chrono::nanoseconds(kJpegDecodeBudget);
  st->budgetMs = std::chrono::duration_cast<std::chrono::milliseconds>(budget).count();
  st->cpuDeadline = threadCpuNanos() + budget.count();
  if (!run(st, reinterpret_cast<const unsigned char*>(data.data()), data.size(), &t, &header)) {
    return Error::Invalid(std::string("jpeg: ") + st->message);
  }
  return Ok();
}

}  // namespace

Result<JpegHeader> ReadJpegHeader(std::string_view data) {
  JpegHeader header;
  const Target t{nullptr, nullptr, 0, 0};
  if (Status s = decode(data, t, header); !s) return s.error();
  return header;
}

Status DecodeJpegRows(std::string_view data, const JpegDecodeOptions& opts, int width, int height,
                      const JpegRowTarget& target) {
  JpegHeader header;
  const Target t{&opts, &target, width, height};
  return decode(data, t, header);
}

}  // namespace vuzel
