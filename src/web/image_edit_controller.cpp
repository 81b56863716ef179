#include "web/image_edit_controller.h"

#include <charconv>
#include <memory>
#include <optional>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/path.h"
#include "base/strings.h"
#include "http/request.h"
#include "http/respond.h"
#include "library/file_ops.h"
#include "library/service.h"
#include "library/whiten.h"
#include "media/data_url.h"

namespace vuzel {

namespace {

// Edit requests name a file and a few settings.
constexpr size_t kEditBodyLimit = 1 << 20;
// A save carries the edited image as a data URL: room for a large canvas in PNG form.
constexpr size_t kSaveBodyLimit = size_t{256} << 20;

constexpr std::string_view kBadRequest = "不正なリクエストです";
constexpr std::string_view kNoRoot = "指定されたルートディレクトリが見つかりません";
constexpr double kDefaultRatioW = 16;
constexpr double kDefaultRatioH = 9;
constexpr std::string_view kDefaultPadColor = "#ffffff";

// The presets the edits fall back on, from the running configuration.
struct EditPresets {
  std::optional<PresetAction> Pad;
  std::optional<PresetAction> Whiten;
  std::optional<PresetAction> WebP;
};

EditPresets readEditPresets(const WebContext& h) {
  const auto cfg = h.config().Snapshot();
  const auto& presets = cfg->PresetActions;
  if (!presets) return {};
  return {presets->Pad, presets->Whiten, presets->WebP};
}

Status readBody(http::Request& r, size_t limit, std::string_view record,
                const std::vector<json::Field>& fields) {
  Result<std::string> body = r.ReadAllBody(limit);
  if (!body.ok()) return body.error();
  Result<json::Value> value = json::Parse(*body);
  if (!value.ok()) return value.error();
  if (!value->is_object()) return json::TypeError(*value, record);
  return json::ReadObject(*value, record, fields);
}

// A member that keeps the default when absent or null and replaces it otherwise.
template <typename T>
json::FieldReader bindPresent(std::optional<T>& out) {
  return [&out](const json::Value& v) -> Status {
    if (v.is_null()) return Ok();
    T value{};
    if (Status s = json::Bind(value)(v); !s) return s;
    out = value;
    return Ok();
  };
}

std::string answerJSON(const std::function<void(JsonWriter&)>& members) {
  JsonWriter w;
  w.BeginObject();
  members(w);
  w.EndObject();
  return std::move(w).Finish();
}

void writeAnswer(http::ResponseWriter& w, const Result<std::string>& answer) {
  if (!answer.ok()) return http::WriteJSONError(w, answer.error(), http::kJsonUtf8Type);
  http::WriteJSON(w, 200, *answer, http::kJsonUtf8Type);
}

Error serviceFailure(std::string_view prefix, const Error& cause) {
  return Wrapf(cause, "{}: {}", prefix, cause.message()).WithKind(ErrorKind::kInternal);
}

Result<std::string> rootFor(const WebContext& h, int64_t rootIdx) {
  std::string root = h.GetImagesDirByIndex(rootIdx);
  if (root.empty()) return Error::Invalid(std::string(kNoRoot));
  return root;
}

// "4:3" and the like: two numbers above 0 around one colon.
std::optional<std::pair<double, double>> parseAspectRatio(std::string_view text) {
  const std::vector<std::string> parts = Split(text, ":");
  if (parts.size() != 2) return std::nullopt;
  double v[2];
  for (int i = 0; i < 2; ++i) {
    const std::string_view p = TrimSpace(parts[size_t(i)]);
    const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v[i]);
    if (ec != std::errc() || end != p.data() + p.size() || !(v[i] > 0)) return std::nullopt;
  }
  return std::make_pair(v[0], v[1]);
}

Result<std::string> rotateAnswer(const WebContext& h, http::Request& r) {
  int64_t rootIdx = 0;
  std::string path;
  int angle = 0;
  if (!readBody(r, kEditBodyLimit, "RotateRequest",
                {{"root_idx", json::Bind(rootIdx)},
                 {"path", json::Bind(path)},
                 {"angle", json::Bind(angle)}})) {
    return Error::Invalid(std::string(kBadRequest));
  }
  path = TrimSpace(path);
  if (path.empty()) return Error::Invalid("回転対象の画像が指定されていません");
  if (angle == 0) angle = 90;
  Result<std::string> root = rootFor(h, rootIdx);
  if (!root.ok()) return root.error();
  if (Status s = Service(*root).RotateImage(path, angle); !s) {
    return serviceFailure("画像の回転に失敗しました", s.error());
  }
  return answerJSON([&](JsonWriter& j) {
    j.Member("angle", angle)
        .Member("path", path)
        .Member("success", true)
        .Member("timestamp", UnixNanos());
  });
}

Result<std::string> padAnswer(const WebContext& h, http::Request& r) {
  int64_t rootIdx = 0;
  std::string path, color, position;
  double ratioW = 0, ratioH = 0;
  int targetW = 0, targetH = 0;
  if (!readBody(r, kEditBodyLimit, "PadRequest",
                {{"root_idx", json::Bind(rootIdx)},
                 {"path", json::Bind(path)},
                 {"ratio_w", json::Bind(ratioW)},
                 {"ratio_h", json::Bind(ratioH)},
                 {"target_w", json::Bind(targetW)},
                 {"target_h", json::Bind(targetH)},
                 {"color", json::Bind(color)},
                 {"position", json::Bind(position)}})) {
    return Error::Invalid(std::string(kBadRequest));
  }
  path = TrimSpace(path);
  if (path.empty()) return Error::Invalid("対象の画像が指定されていません");
  const EditPresets presets = readEditPresets(h);
  if (ratioW <= 0 || ratioH <= 0) {
    std::optional<std::pair<double, double>> ratio;
    if (presets.Pad) ratio = parseAspectRatio(presets.Pad->AspectRatio);
    std::tie(ratioW, ratioH) = ratio.value_or(std::make_pair(kDefaultRatioW, kDefaultRatioH));
  }
  color = TrimSpace(color);
  if (color.empty()) {
    color = presets.Pad && !presets.Pad->Color.empty() ? presets.Pad->Color
                                                       : std::string(kDefaultPadColor);
  }
  Result<std::string> root = rootFor(h, rootIdx);
  if (!root.ok()) return root.error();
  Result<PadResult> pad =
      Service(*root).PadImage(path, targetW, targetH, color, position, ratioW, ratioH);
  if (!pad.ok()) return serviceFailure("余白の追加に失敗しました", pad.error());
  return answerJSON([&](JsonWriter& j) {
    j.Member("height", pad->Height)
        .Member("output_name", PathBase(pad->OutputPath))
        .Member("output_path", pad->OutputPath)
        .Member("source_path", path)
        .Member("success", true)
        .Member("width", pad->Width);
  });
}

Result<std::string> whitenAnswer(const WebContext& h, http::Request& r) {
  int64_t rootIdx = 0;
  std::string path;
  std::optional<int> whitePoint, blackPoint, strength;
  std::optional<double> gamma;
  std::optional<bool> grayscale, autoWhite;
  if (!readBody(r, kEditBodyLimit, "WhitenRequest",
                {{"root_idx", json::Bind(rootIdx)},
                 {"path", json::Bind(path)},
                 {"white_point", bindPresent(whitePoint)},
                 {"black_point", bindPresent(blackPoint)},
                 {"gamma", bindPresent(gamma)},
                 {"strength", bindPresent(strength)},
                 {"grayscale", bindPresent(grayscale)},
                 {"auto_white", bindPresent(autoWhite)}})) {
    return Error::Invalid(std::string(kBadRequest));
  }
  path = TrimSpace(path);
  if (path.empty()) return Error::Invalid("白色化対象の画像が指定されていません");
  WhitenOptions options;
  if (const EditPresets presets = readEditPresets(h); presets.Whiten) {
    const PresetAction& p = *presets.Whiten;
    options = {p.WhitePoint, p.BlackPoint, p.Gamma, p.Strength, p.Grayscale, p.AutoWhite};
  }
  options.WhitePoint = whitePoint.value_or(options.WhitePoint);
  options.BlackPoint = blackPoint.value_or(options.BlackPoint);
  options.Gamma = gamma.value_or(options.Gamma);
  options.Strength = strength.value_or(options.Strength);
  options.Grayscale = grayscale.value_or(options.Grayscale);
  options.AutoWhite = autoWhite.value_or(options.AutoWhite);
  Result<std::string> root = rootFor(h, rootIdx);
  if (!root.ok()) return root.error();
  Result<WhitenResult> white = Service(*root).WhitenImage(path, options);
  if (!white.ok()) return serviceFailure("白色化に失敗しました", white.error());
  return answerJSON([&](JsonWriter& j) {
    j.Member("output_name", PathBase(white->OutputPath))
        .Member("output_path", white->OutputPath)
        .Member("source_path", path)
        .Member("success", true)
        .Member("white_point", white->WhitePoint);
  });
}

Result<std::string> convertWebPAnswer(const WebContext& h, http::Request& r) {
  int64_t rootIdx = 0;
  std::string path;
  int quality = 0;
  bool lossless = false;
  if (!readBody(r, kEditBodyLimit, "ConvertWebPRequest",
                {{"root_idx", json::Bind(rootIdx)},
                 {"path", json::Bind(path)},
                 {"quality", json::Bind(quality)},
                 {"lossless", json::Bind(lossless)}})) {
    return Error::Invalid(std::string(kBadRequest));
  }
  path = TrimSpace(path);
  if (path.empty()) return Error::Invalid("変換対象の画像が指定されていません");
  if (const EditPresets presets = readEditPresets(h); presets.WebP) {
    if (quality <= 0 && presets.WebP->Quality > 0) quality = presets.WebP->Quality;
    lossless = lossless || presets.WebP->Lossless;
  }
  if (quality <= 0) quality = kDefaultWebPQuality;
  Result<std::string> root = rootFor(h, rootIdx);
  if (!root.ok()) return root.error();
  Result<std::string> out = Service(*root).ConvertToWebP(path, quality, lossless);
  if (!out.ok()) return serviceFailure("WebPへの変換に失敗しました", out.error());
  return answerJSON([&](JsonWriter& j) {
    j.Member("output_name", PathBase(*out))
        .Member("output_path", *out)
        .Member("source_path", path)
        .Member("success", true);
  });
}

Result<std::string> saveAnswer(const WebContext& h, http::Request& r) {
  int64_t rootIdx = 0;
  std::string path, data, newName;
  bool overwrite = false;
  if (!readBody(r, kSaveBodyLimit, "SaveImageRequest",
                {{"root_idx", json::Bind(rootIdx)},
                 {"path", json::Bind(path)},
                 {"data", json::Bind(data)},
                 {"overwrite", json::Bind(overwrite)},
                 {"new_name", json::Bind(newName)}})) {
    return Error::Invalid(std::string(kBadRequest));
  }
  path = TrimSpace(path);
  if (path.empty()) return Error::Invalid("保存対象の画像パスが指定されていません");
  if (TrimSpace(data).empty()) return Error::Invalid("画像データが指定されていません");
  if (!overwrite && HasControlChar(TrimSpace(newName))) {
    return Error::Invalid(std::string(kControlCharNameMessage));
  }
  Result<std::string> bytes = DecodeDataURL(data);
  if (!bytes.ok()) return Error::Invalid("画像データのBase64デコードに失敗しました");
  std::string().swap(data);  // the text is not needed once decoded
  Result<std::string> root = rootFor(h, rootIdx);
  if (!root.ok()) return root.error();
  Result<std::string> saved = Service(*root).SaveImage(path, *bytes, overwrite, newName);
  if (!saved.ok()) return serviceFailure("画像の保存に失敗しました", saved.error());
  return answerJSON([&](JsonWriter& j) {
    j.Member("name", PathBase(*saved))
        .Member("overwrite", overwrite)
        .Member("path", *saved)
        .Member("success", true)
        .Member("timestamp", UnixNanos());
  });
}

}  // namespace

void ImageEditController::HandleImageRotate(http::ResponseWriter& w, http::Request& r) {
  writeAnswer(w, rotateAnswer(ctx(), r));
}

void ImageEditController::HandleImageSave(http::ResponseWriter& w, http::Request& r) {
  writeAnswer(w, saveAnswer(ctx(), r));
}

void ImageEditController::HandleImageConvertToWebP(http::ResponseWriter& w, http::Request& r) {
  writeAnswer(w, convertWebPAnswer(ctx(), r));
}

void ImageEditController::HandleImagePad(http::ResponseWriter& w, http::Request& r) {
  writeAnswer(w, padAnswer(ctx(), r));
}

void ImageEditController::HandleImageWhiten(http::ResponseWriter& w, http::Request& r) {
  writeAnswer(w, whitenAnswer(ctx(), r));
}

std::vector<http::Route> ImageEditController::Routes() {
  return BindRows(this, {
                            {"/api/image/rotate", kPostOnly, "POST method required",
                             &ImageEditController::HandleImageRotate},
                            {"/api/image/save", kPostOnly, "POST method required",
                             &ImageEditController::HandleImageSave},
                            {"/api/image/convert-webp", kPostOnly, "POST method required",
                             &ImageEditController::HandleImageConvertToWebP},
                            {"/api/image/pad", kPostOnly, "POST method required",
                             &ImageEditController::HandleImagePad},
                            {"/api/image/whiten", kPostOnly, "POST method required",
                             &ImageEditController::HandleImageWhiten},
                        });
}

}  // namespace vuzel
