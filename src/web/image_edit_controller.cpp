/*
 * Serves five POST routes that edit an image or save edited image data. Each handler passes its
 * request to one answer function, which reads the JSON body through a shared reader, fills in
 * missing settings, opens the service for the chosen root and calls one operation on it. Pad,
 * whiten and WebP take their missing settings from the configured presets first and from fixed
 * defaults after that. The outcome travels back as a `Result`, which one writer turns into either
 * the shared answer record or a JSON error. Request faults are found before the service operation
 * runs, so they leave the image untouched.
 */
#include "web/image_edit_controller.h"

#include <charconv>
#include <memory>
#include <optional>

#include "base/json_reader.h"
#include "base/path.h"
#include "base/strings.h"
#include "http/request.h"
#include "http/respond.h"
#include "library/file_ops.h"
#include "library/service.h"
#include "library/whiten.h"
#include "media/data_url.h"
#include "web/json_body.h"

namespace vuzel {

namespace {

// Edit requests name a file and a few settings.
constexpr size_t kEditBodyLimit = kMaxJSONBody;
// A save carries the edited image as a data URL: room for a large canvas in PNG form.
constexpr size_t kSaveBodyLimit = size_t{256} << 20;

constexpr std::string_view kBadRequest = "不正なリクエストです";
constexpr std::string_view kNoRoot = "指定されたルートディレクトリが見つかりません";
// The two ratio defaults are used as a pair, when neither the request nor the preset gives a
// usable ratio.
constexpr double kDefaultRatioW = 16;
constexpr double kDefaultRatioH = 9;
constexpr std::string_view kDefaultPadColor = "#ffffff";

// The presets the edits fall back on, from the running configuration.
struct EditPresets {
  // Each preset may be missing on its own; the edit then goes on with the request's values and the
  // fixed defaults.
  std::optional<PresetAction> Pad;
  std::optional<PresetAction> Whiten;
  std::optional<PresetAction> WebP;
};

// Copies the presets out of one configuration snapshot, so the result stays valid after the
// snapshot is released. `presets` refers into `cfg`, which therefore has to stay in scope until
// the return. The returned values are matched by position: Pad, Whiten, WebP.
EditPresets readEditPresets(const WebContext& h) {
  const auto cfg = h.config().Snapshot();
  const auto& presets = cfg->PresetActions;
  if (!presets) return {};
  return {presets->Pad, presets->Whiten, presets->WebP};
}

// A member that keeps the default when absent or null and replaces it otherwise.
template <typename T>
json::FieldReader bindPresent(std::optional<T>& out) {
  // The reader keeps a reference to `out`, so the variable must outlive the reading of the body.
  return [&out](const json::Value& v) -> Status {
    if (v.is_null()) return Ok();
    // Binds into a temporary first, so a value of the wrong type leaves `out` as it was. An
    // explicit 0 or false does fill `out`, which is how it differs from an absent member.
    T value{};
    if (Status s = json::Bind(value)(v); !s) return s;
    out = value;
    return Ok();
  };
}

// The answer of every edit; each sets its own members. The keys stand in byte order, as the
// viewer has always received them.
struct EditAnswer {
  // Members left unset are omitted from the JSON, so an edit sends only the keys it filled in.
  std::optional<int64_t> Angle;
  std::optional<int64_t> Height;
  std::optional<std::string> Name;
  std::optional<std::string> OutputName;
  std::optional<std::string> OutputPath;
  std::optional<bool> Overwrite;
  std::optional<std::string> Path;
  std::optional<std::string> SourcePath;
  bool Success = true;
  std::optional<int64_t> Timestamp;
  std::optional<int64_t> WhitePoint;
  std::optional<int64_t> Width;

  static constexpr std::string_view kRecordName = "EditAnswer";
  static constexpr auto Fields() {
    using A = EditAnswer;
    // Keep these rows sorted by JSON key when adding one. `success` has no omit rule because it is
    // part of every answer.
    return std::tuple(Field("Angle", "angle", &A::Angle, Omit::kAbsent),
                      Field("Height", "height", &A::Height, Omit::kAbsent),
                      Field("Name", "name", &A::Name, Omit::kAbsent),
                      Field("OutputName", "output_name", &A::OutputName, Omit::kAbsent),
                      Field("OutputPath", "output_path", &A::OutputPath, Omit::kAbsent),
                      Field("Overwrite", "overwrite", &A::Overwrite, Omit::kAbsent),
                      Field("Path", "path", &A::Path, Omit::kAbsent),
                      Field("SourcePath", "source_path", &A::SourcePath, Omit::kAbsent),
                      Field("Success", "success", &A::Success),
                      Field("Timestamp", "timestamp", &A::Timestamp, Omit::kAbsent),
                      Field("WhitePoint", "white_point", &A::WhitePoint, Omit::kAbsent),
                      Field("Width", "width", &A::Width, Omit::kAbsent));
  }
};

// The answer of an edit that wrote a new file beside its source.
EditAnswer outputAnswer(const std::string& output, const std::string& source) {
  // `source` is the path from the request, and the output name is the last component of the path
  // the service returned.
  return EditAnswer{
      .OutputName = std::string(PathBase(output)), .OutputPath = output, .SourcePath = source};
}

// Errors and answers go out with the same content type, so the caller can parse either one as
// JSON.
void writeAnswer(http::ResponseWriter& w, const Result<EditAnswer>& answer) {
  if (!answer.ok()) return http::WriteJSONError(w, answer.error(), http::kJsonUtf8Type);
  WriteJSONRecord(w, 200, *answer, http::kJsonUtf8Type);
}

// Every failure of an edit's service call answers 500, whatever its kind: the viewer shows the
// text and keeps the image as it was.
Error serviceFailure(std::string_view prefix, const Error& cause) {
  return Wrapf(cause, "{}: {}", prefix, cause.message()).WithKind(ErrorKind::kInternal);
}

// What every edit request names: the image, by its root and its path in that root.
struct EditTarget {
  // Stays 0 when the request leaves out `root_idx`, so such a request addresses the root with
  // index 0.
  int64_t rootIdx = 0;
  std::string path;  // trimmed, never empty

  // The service of the target's root; a root index that names none is the request's fault.
  Result<Service> service(const WebContext& h) const {
    // An empty directory is taken to mean that the index names no root. It must be caught here,
    // before a service is built on an empty path.
    std::string root = h.GetImagesDirByIndex(rootIdx);
    if (root.empty()) return Error::Invalid(std::string(kNoRoot));
    return Service(std::move(root));
  }
};

// The request body with the target's members ahead of the edit's own; `noPath` answers a
// request that names no image.
Result<EditTarget> readEditRequest(http::Request& r, size_t limit, std::string_view record,
                                   std::string_view noPath, std::vector<json::Field> fields) {
  EditTarget target;
  // These readers write straight into `target`, just as the caller's readers write into the
  // caller's locals. Nothing is filled in until `ReadJSONBody` runs, so defaults can be applied
  // only after this function returns.
  fields.insert(fields.begin(),
                {{"root_idx", json::Bind(target.rootIdx)}, {"path", json::Bind(target.path)}});
  // Whatever goes wrong while reading the body gives the same general message; only a missing path
  // gets a text specific to the edit.
  if (!ReadJSONBody(r, record, fields, limit)) return Error::Invalid(std::string(kBadRequest));
  // Trimming comes before the empty test, so a path of nothing but spaces counts as missing.
  target.path = TrimSpace(target.path);
  if (target.path.empty()) return Error::Invalid(std::string(noPath));
  return target;
}

// "4:3" and the like: two numbers above 0 around one colon.
std::optional<std::pair<double, double>> parseAspectRatio(std::string_view text) {
  // "4:3" splits into two parts and is accepted, while "4" gives one part and "4:3:2" gives three,
  // and both are refused.
  const std::vector<std::string> parts = Split(text, ":");
  if (parts.size() != 2) return std::nullopt;
  double v[2];
  for (int i = 0; i < 2; ++i) {
    const std::string_view p = TrimSpace(parts[size_t(i)]);
    const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v[i]);
    // The number must fill its whole part: in "4:3x" parsing stops before the "x", so the text is
    // refused. Writing the test as `!(v > 0)` turns away NaN along with zero and negative numbers.
    if (ec != std::errc() || end != p.data() + p.size() || !(v[i] > 0)) return std::nullopt;
  }
  return std::make_pair(v[0], v[1]);
}

Result<EditAnswer> rotateAnswer(const WebContext& h, http::Request& r) {
  int angle = 0;
  Result<EditTarget> target =
      readEditRequest(r, kEditBodyLimit, "RotateRequest", "回転対象の画像が指定されていません",
                      {{"angle", json::Bind(angle)}});
  if (!target.ok()) return target.error();
  const std::string& path = target->path;
  // An absent angle and an explicit 0 look the same here, and both become 90. Any other value goes
  // to the service as sent.
  if (angle == 0) angle = 90;
  Result<Service> svc = target->service(h);
  if (!svc.ok()) return svc.error();
  if (Status s = svc->RotateImage(path, angle); !s) {
    return serviceFailure("画像の回転に失敗しました", s.error());
  }
  // The path is the one from the request, and the timestamp is taken only after the rotation has
  // succeeded.
  return EditAnswer{.Angle = angle, .Path = path, .Timestamp = UnixNanos()};
}

Result<EditAnswer> padAnswer(const WebContext& h, http::Request& r) {
  std::string color, position;
  double ratioW = 0, ratioH = 0;
  int targetW = 0, targetH = 0;
  Result<EditTarget> target =
      readEditRequest(r, kEditBodyLimit, "PadRequest", "対象の画像が指定されていません",
                      {{"ratio_w", json::Bind(ratioW)},
                       {"ratio_h", json::Bind(ratioH)},
                       {"target_w", json::Bind(targetW)},
                       {"target_h", json::Bind(targetH)},
                       {"color", json::Bind(color)},
                       {"position", json::Bind(position)}});
  if (!target.ok()) return target.error();
  const std::string& path = target->path;
  const EditPresets presets = readEditPresets(h);
  // The ratio counts only as a pair. A request with `ratio_w` 4 and no `ratio_h` loses its 4 as
  // well and gets the preset's ratio, or 16:9 if the preset is missing or its text does not parse.
  if (ratioW <= 0 || ratioH <= 0) {
    std::optional<std::pair<double, double>> ratio;
    if (presets.Pad) ratio = parseAspectRatio(presets.Pad->AspectRatio);
    std::tie(ratioW, ratioH) = ratio.value_or(std::make_pair(kDefaultRatioW, kDefaultRatioH));
  }
  color = TrimSpace(color);
  // The colour is chosen in order: the request, then a preset colour that is not empty, then
  // white. A colour of only spaces counts as not given.
  if (color.empty()) {
    color = presets.Pad && !presets.Pad->Color.empty() ? presets.Pad->Color
                                                       : std::string(kDefaultPadColor);
  }
  Result<Service> svc = target->service(h);
  if (!svc.ok()) return svc.error();
  // Target sizes and position have no fallback here; when absent they reach the service as 0 and
  // as an empty string.
  Result<PadResult> pad = svc->PadImage(path, targetW, targetH, color, position, ratioW, ratioH);
  if (!pad.ok()) return serviceFailure("余白の追加に失敗しました", pad.error());
  EditAnswer answer = outputAnswer(pad->OutputPath, path);
  // The size reported is the one the service produced, not the one requested.
  answer.Height = pad->Height;
  answer.Width = pad->Width;
  return answer;
}

Result<EditAnswer> whitenAnswer(const WebContext& h, http::Request& r) {
  // Optionals are used because 0 and false are real settings here and must not be mistaken for
  // absent members.
  std::optional<int> whitePoint, blackPoint, strength;
  std::optional<double> gamma;
  std::optional<bool> grayscale, autoWhite;
  Result<EditTarget> target =
      readEditRequest(r, kEditBodyLimit, "WhitenRequest", "白色化対象の画像が指定されていません",
                      {{"white_point", bindPresent(whitePoint)},
                       {"black_point", bindPresent(blackPoint)},
                       {"gamma", bindPresent(gamma)},
                       {"strength", bindPresent(strength)},
                       {"grayscale", bindPresent(grayscale)},
                       {"auto_white", bindPresent(autoWhite)}});
  if (!target.ok()) return target.error();
  const std::string& path = target->path;
  WhitenOptions options;
  if (const EditPresets presets = readEditPresets(h); presets.Whiten) {
    const PresetAction& p = *presets.Whiten;
    // The preset replaces all six built-in options at once, matched by position, so this order
    // must follow the member order of `WhitenOptions`.
    options = {p.WhitePoint, p.BlackPoint, p.Gamma, p.Strength, p.Grayscale, p.AutoWhite};
  }
  // Each request member then overrides its own option. With a preset strength of 80, a request
  // strength of 0 gives 0, while a request without the member keeps 80.
  options.WhitePoint = whitePoint.value_or(options.WhitePoint);
  options.BlackPoint = blackPoint.value_or(options.BlackPoint);
  options.Gamma = gamma.value_or(options.Gamma);
  options.Strength = strength.value_or(options.Strength);
  options.Grayscale = grayscale.value_or(options.Grayscale);
  options.AutoWhite = autoWhite.value_or(options.AutoWhite);
  Result<Service> svc = target->service(h);
  if (!svc.ok()) return svc.error();
  Result<WhitenResult> white = svc->WhitenImage(path, options);
  if (!white.ok()) return serviceFailure("白色化に失敗しました", white.error());
  EditAnswer answer = outputAnswer(white->OutputPath, path);
  // Reports the white point from the service's result rather than from the options passed in.
  answer.WhitePoint = white->WhitePoint;
  return answer;
}

Result<EditAnswer> convertWebPAnswer(const WebContext& h, http::Request& r) {
  int quality = 0;
  bool lossless = false;
  Result<EditTarget> target =
      readEditRequest(r, kEditBodyLimit, "ConvertWebPRequest", "変換対象の画像が指定されていません",
                      {{"quality", json::Bind(quality)}, {"lossless", json::Bind(lossless)}});
  if (!target.ok()) return target.error();
  const std::string& path = target->path;
  if (const EditPresets presets = readEditPresets(h); presets.WebP) {
    // A quality of 0 or below means not chosen. With a request of 0, a preset of 85 gives 85, and
    // a preset of 0 leaves the choice to the default below.
    if (quality <= 0 && presets.WebP->Quality > 0) quality = presets.WebP->Quality;
    // Either side can switch lossless on; a false in the request is the same as leaving it out.
    lossless = lossless || presets.WebP->Lossless;
  }
  if (quality <= 0) quality = kDefaultWebPQuality;
  Result<Service> svc = target->service(h);
  if (!svc.ok()) return svc.error();
  Result<std::string> out = svc->ConvertToWebP(path, quality, lossless);
  if (!out.ok()) return serviceFailure("WebPへの変換に失敗しました", out.error());
  return outputAnswer(*out, path);
}

Result<EditAnswer> saveAnswer(const WebContext& h, http::Request& r) {
  std::string data, newName;
  bool overwrite = false;
  Result<EditTarget> target = readEditRequest(r, kSaveBodyLimit, "SaveImageRequest",
                                              "保存対象の画像パスが指定されていません",
                                              {{"data", json::Bind(data)},
                                               {"overwrite", json::Bind(overwrite)},
                                               {"new_name", json::Bind(newName)}});
  if (!target.ok()) return target.error();
  const std::string& path = target->path;
  // Tested before decoding, so that missing data gets its own message instead of the Base64 one.
  if (TrimSpace(data).empty()) return Error::Invalid("画像データが指定されていません");
  // The name is checked only when the save does not overwrite, and before the possibly large image
  // is decoded.
  if (!overwrite && HasControlChar(TrimSpace(newName))) {
    return Error::Invalid(std::string(kControlCharNameMessage));
  }
  Result<std::string> bytes = DecodeDataURL(data);
  if (!bytes.ok()) return Error::Invalid("画像データのBase64デコードに失敗しました");
  // Swapping with an empty temporary releases the buffer, which `clear()` would normally keep.
  // With bodies of up to 256 MiB, the text would otherwise sit in memory beside the decoded bytes
  // during the save.
  std::string().swap(data);  // the text is not needed once decoded
  Result<Service> svc = target->service(h);
  if (!svc.ok()) return svc.error();
  Result<std::string> saved = svc->SaveImage(path, *bytes, overwrite, newName);
  if (!saved.ok()) return serviceFailure("画像の保存に失敗しました", saved.error());
  // Name and path come from what the service saved, which may differ from the path in the request.
  return EditAnswer{.Name = std::string(PathBase(*saved)),
                    .Overwrite = overwrite,
                    .Path = *saved,
                    .Timestamp = UnixNanos()};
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

// The rows are bound to `this`, so the controller must outlive the routes it returns. A new edit
// needs a row here as well as its handler, or no request will reach it.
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
