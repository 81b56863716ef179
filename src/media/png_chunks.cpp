#include "media/png_chunks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/strings.h"

namespace vuzel {

namespace {

constexpr unsigned char kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Real files have at most tens of thousands of chunks; this keeps a file made of nothing but
// empty chunks from holding a request for long.
constexpr size_t kMaxChunks = 1'000'000;

bool isType(const unsigned char* type, const char (&name)[5]) {
  return std::memcmp(type, name, 4) == 0;
}

void handleInflatedText(std::string_view keyword, std::string text, ImageMetadataResult& result);

// Text after a zlib stream, bounded by what the file's budget still allows.
std::optional<std::string> inflateText(std::string_view data, ReadBudget& budget) {
  std::optional<std::string> text = inflateZlib(data, kMaxInflatedBytes);
  if (!text || !budget.Take(text->size(), kMaxInflatedBytes)) return std::nullopt;
  return text;
}

void handleText(std::string_view data, ImageMetadataResult& result) {
  const size_t nul = data.find('\0');
  if (nul == std::string_view::npos) return;
  handlePNGTextChunk(data.substr(0, nul), data.substr(nul + 1), result);
}

void handleCompressedText(std::string_view data, ImageMetadataResult& result, ReadBudget& budget) {
  const size_t nul = data.find('\0');
  if (nul == std::string_view::npos) return;
  const std::string_view rest = data.substr(nul + 1);
  if (rest.size() < 2) return;
  std::optional<std::string> text = inflateText(rest.substr(1), budget);
  if (!text) return;
  handleInflatedText(data.substr(0, nul), std::move(*text), result);
}

// keyword \0 flag method language \0 translated-keyword \0 text
void handleInternationalText(std::string_view data, ImageMetadataResult& result,
                             ReadBudget& budget) {
  const size_t nul = data.find('\0');
  if (nul == std::string_view::npos) return;
  const std::string_view keyword = data.substr(0, nul);
  std::string_view rest = data.substr(nul + 1);
  if (rest.size() < 2) return;
  const bool compressed = rest[0] == 1;
  rest.remove_prefix(2);
  const size_t langEnd = rest.find('\0');
  if (langEnd == std::string_view::npos) return;
  rest.remove_prefix(langEnd + 1);
  const size_t transEnd = rest.find('\0');
  if (transEnd == std::string_view::npos) return;
  rest.remove_prefix(transEnd + 1);
  if (!compressed) {
    handlePNGTextChunk(keyword, rest, result);
    return;
  }
  std::optional<std::string> text = inflateText(rest, budget);
  if (text) handleInflatedText(keyword, std::move(*text), result);
}

void applyGenerationJSON(std::string_view text, AIMetadata& ai) {
  if (!ai.HasAIMetadata) {
    parseJSONAIMetadata(text, ai);
    return;
  }
  AIMetadata extra;
  if (parseJSONAIMetadata(text, extra)) fillEmptyAIMembers(ai, extra);
}

bool isJSONObjectText(std::string_view t) {
  return !t.empty() && t.front() == '{' && t.back() == '}';
}

// The dispatch on a trimmed text that the entry then owns, so a long workflow is stored without
// another copy.
void handleTextEntry(std::string_view keyword, std::string value, ImageMetadataResult& result) {
  const std::string_view key = TrimSpace(keyword);
  if (key.empty() || value.empty()) return;
  AIMetadata& ai = result.AI;
  std::string& stored = ai.RawText[std::string(key)];
  stored = std::move(value);

  const std::string lower = ToLowerASCII(key);
  if (lower == "prompt") {
    parseComfyUIPrompt(stored, ai);
  } else if (lower == "workflow") {
    ai.Workflow = stored;
    ai.HasAIMetadata = true;
  } else if (lower == "parameters") {
    parseGenerationText(stored, ai);
  } else if (lower == "comment" || lower == "description") {
    if (!ai.HasAIMetadata) {
      parseGenerationText(stored, ai);
    } else if (lower == "comment" && isJSONObjectText(stored)) {
      // NovelAI writes the prompt as "Description" and the settings as a JSON "Comment".
      applyGenerationJSON(stored, ai);
    }
  } else if (lower == "invokeai_metadata") {
    applyGenerationJSON(stored, ai);
  }
}

// An inflated text, moved into the entry when it needs no trimming.
void handleInflatedText(std::string_view keyword, std::string text, ImageMetadataResult& result) {
  const std::string_view trimmed = TrimSpace(text);
  if (trimmed.size() != text.size()) text = std::string(trimmed);
  handleTextEntry(keyword, std::move(text), result);
}

}  // namespace

std::optional<std::string> inflateZlib(std::string_view data, size_t limit) {
  // The two header bytes: deflate, a window of at most 32 KiB, the check bits, no preset
  // dictionary.
  if (data.size() < 2) return std::nullopt;
  const auto cmf = static_cast<unsigned char>(data[0]);
  const auto flg = static_cast<unsigned char>(data[1]);
  if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20) != 0) {
    return std::nullopt;
  }
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::nullopt;
  const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), UINT32_MAX));
  // Inflated straight into the result, which grows geometrically up to one byte past the limit
  // (a byte there means the text is too long).
  std::string out(std::min(limit + 1, std::max<size_t>(data.size() * 4, 4096)), '\0');
  size_t produced = 0;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    zs.avail_out = static_cast<uInt>(out.size() - produced);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t now = out.size() - zs.avail_out;
    const bool progressed = now > produced;
    produced = now;
    if (produced > limit) return std::nullopt;
    if (rc != Z_OK || (!progressed && zs.avail_in == 0)) break;
    if (zs.avail_out == 0) out.resize(std::min(limit + 1, out.size() * 2));
  }
  out.resize(produced);
  return out;
}

void handlePNGTextChunk(std::string_view keyword, std::string_view text,
                        ImageMetadataResult& result) {
  handleTextEntry(keyword, std::string(TrimSpace(text)), result);
}

namespace {

void walkPNGChunks(ByteReader& r, ImageMetadataResult& result) {
  r.Seek(0);
  unsigned char sig[8];
  if (!r.ReadFull(sig, sizeof sig) || std::memcmp(sig, kPNGSignature, sizeof sig) != 0) return;
  ReadBudget budget;
  for (size_t n = 0; n < kMaxChunks; ++n) {
    unsigned char head[8];
    if (!r.ReadFull(head, sizeof head)) return;
    const uint32_t length = LoadBE32(head);
    const unsigned char* type = head + 4;
    if (isType(type, "IEND")) return;
    // Data and CRC must be there in full; a chunk cut short ends the walk.
    if (r.Tell() + length + 4 > r.Size()) return;
    const bool wanted = isType(type, "IHDR") || isType(type, "eXIf") || isType(type, "tEXt") ||
                        isType(type, "zTXt") || isType(type, "iTXt");
    const size_t limit = isType(type, "eXIf") ? kMaxExifBlockBytes + 6 : kMaxChunkBytes;
    if (!wanted || !budget.Take(length, limit)) {
      r.Skip(uint64_t{length} + 4);
      continue;
    }
    std::optional<std::string> chunk = r.ReadString(size_t{length} + 4);
    if (!chunk) return;
    const std::string_view data = std::string_view(*chunk).substr(0, length);

    if (isType(type, "IHDR")) {
      if (data.size() >= 8 && result.Basic.Width == 0) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data());
        result.Basic.Width = LoadBE32(p);
        result.Basic.Height = LoadBE32(p + 4);
      }
    } else if (isType(type, "eXIf")) {
      // The chunk holds the bare TIFF block; some writers keep the JPEG "Exif\0\0" intro.
      std::string_view tiff = data;
      if (tiff.size() > 6 && tiff.substr(0, 6) == std::string_view("Exif\0\0", 6)) {
        tiff.remove_prefix(6);
      }
      applyExifBlock(tiff, result, false);
    } else if (isType(type, "tEXt")) {
      handleText(data, result);
    } else if (isType(type, "zTXt")) {
      handleCompressedText(data, result, budget);
    } else {
      handleInternationalText(data, result, budget);
    }
  }
}

}  // namespace

void parsePNGMetadata(ByteReader& r, ImageMetadataResult& result) {
  walkPNGChunks(r, result);
  applyShownOrientation(r, result.Exif);
}

}  // namespace vuzel
