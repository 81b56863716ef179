/*
 * Classifies files by extension alone, without looking at their content. PathExtension cuts the
 * extension out of a path, the caller lower-cases it, and IsImageExtension or DetectFileCategory
 * then looks it up by exact match. The two lookups use separate tables, so a new image format may
 * need an entry in both.
 */
#include "library/file_category.h"

#include <algorithm>
#include <iterator>

namespace vuzel {

namespace {

// Narrower than the image rows of kCategories: ".bmp" has the category "image" but fails
// IsImageExtension.
constexpr std::string_view kImageExtensions[] = {".webp", ".png", ".jpg", ".jpeg", ".gif"};

struct CategoryRow {
  std::string_view ext;
  FileCategory kind;
};

// U+FE0F after a symbol asks for its colour emoji form instead of the plain text one.
constexpr FileCategory kImage{"image", "\U0001F5BC\uFE0F"};
constexpr FileCategory kVideo{"video", "\U0001F3AC"};
constexpr FileCategory kAudio{"audio", "\U0001F3B5"};
constexpr FileCategory kDocument{"document", "\U0001F4C4"};
constexpr FileCategory kArchive{"archive", "\U0001F5DC\uFE0F"};
constexpr FileCategory kModel{"model", "\U0001F4E6"};
constexpr FileCategory kData{"data", "\u2699\uFE0F"};
// Shares its icon with kDocument, so only the category text tells the two apart.
constexpr FileCategory kOther{"other", "\U0001F4C4"};

// Keys need the leading dot and lower case, or no lookup will hit them. The first match wins, so a
// repeated key further down would have no effect.
constexpr CategoryRow kCategories[] = {
    {".jpg", kImage},     {".jpeg", kImage},   {".png", kImage},    {".gif", kImage},
    {".webp", kImage},    {".bmp", kImage},    {".svg", kImage},    {".ico", kImage},
    {".tiff", kImage},    {".avif", kImage},   {".mp4", kVideo},    {".mov", kVideo},
    {".avi", kVideo},     {".mkv", kVideo},    {".webm", kVideo},   {".mp3", kAudio},
    {".wav", kAudio},     {".flac", kAudio},   {".m4a", kAudio},    {".ogg", kAudio},
    {".txt", kDocument},  {".md", kDocument},  {".pdf", kDocument}, {".doc", kDocument},
    {".docx", kDocument}, {".csv", kDocument}, {".tsv", kDocument}, {".log", kDocument},
    {".zip", kArchive},   {".rar", kArchive},  {".7z", kArchive},   {".tar", kArchive},
    {".gz", kArchive},    {".bz2", kArchive},  {".xz", kArchive},   {".safetensors", kModel},
    {".ckpt", kModel},    {".pt", kModel},     {".pth", kModel},    {".bin", kModel},
    {".onnx", kModel},    {".gguf", kModel},   {".json", kData},    {".yaml", kData},
    {".yml", kData},      {".toml", kData},    {".xml", kData},     {".html", kData},
    {".css", kData},      {".js", kData},      {".ts", kData},      {".py", kData},
    {".go", kData},       {".sh", kData},
};

}  // namespace

std::string_view PathExtension(std::string_view path) {
  // Scans from the end, so the last dot wins: "a/b.tar.gz" gives ".gz". In "a.b/c" the separator
  // is met first and the result is empty. A trailing dot gives ".".
  for (size_t i = path.size(); i-- > 0;) {
    if (path[i] == '/' || path[i] == '\\') return {};
    if (path[i] == '.') return path.substr(i);
  }
  return {};
}

bool IsImageExtension(std::string_view lowerExt) {
  return std::find(std::begin(kImageExtensions), std::end(kImageExtensions), lowerExt) !=
         std::end(kImageExtensions);
}

FileCategory DetectFileCategory(std::string_view lowerExt) {
  for (const CategoryRow& row : kCategories) {
    if (row.ext == lowerExt) return row.kind;
  }
  // An empty extension also ends up here, as does one not lower-cased, such as ".JPG".
  return kOther;
}

}  // namespace vuzel
