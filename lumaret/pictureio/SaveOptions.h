#pragma once
// How a picture is saved beyond its type: what it keeps of the source's metadata, the
// quality of the lossy types and PNG's compression. No Qt: the command-line words are parsed
// into it.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace lumaret {

// What a save keeps of the source's metadata: all of it, nothing (the written profile
// only), or all but the GPS and the XMP and IPTC location fields.
enum class TMetadataPolicy { Keep, Strip, NoLocation };

// The policies by their words on the command line and in Python.
inline constexpr std::array<std::pair<TMetadataPolicy, std::string_view>, 3> MetadataPolicyWords{{
    {TMetadataPolicy::Keep, "keep"},
    {TMetadataPolicy::Strip, "strip"},
    {TMetadataPolicy::NoLocation, "no-location"},
}};

// The policy of a word; nullopt for an unknown one.
inline std::optional<TMetadataPolicy> MetadataPolicyOf(std::string_view AWord) {
  for (const auto& [policy, word] : MetadataPolicyWords)
    if (word == AWord) return policy;
  return std::nullopt;
}

// Quality of the lossy types (JPEG, WebP, AVIF, HEIC, JPEG XL).
constexpr int32_t MinSaveQuality = 1;
constexpr int32_t MaxSaveQuality = 100;

// PNG's compression on zlib's scale: 0 stored, 1 fastest to 9 smallest. The default: on one
// core in half the time of zlib's default level and no larger, on photographs and filtered
// pictures alike (bench/README).
constexpr int32_t MinPngCompression = 0;
constexpr int32_t MaxPngCompression = 9;
constexpr int32_t DefaultPngCompression = 6;

struct TSaveOptions {
  TMetadataPolicy Metadata = TMetadataPolicy::Keep;
  std::optional<int32_t> Quality;         // MinSaveQuality..MaxSaveQuality; unset: the type's default
  bool Lossless = false;                  // the lossless form of a type that has both
  std::optional<int32_t> PngCompression;  // MinPngCompression..MaxPngCompression; unset: the default
  bool operator==(const TSaveOptions&) const = default;
};

}  // namespace lumaret
