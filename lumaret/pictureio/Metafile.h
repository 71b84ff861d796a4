#pragma once
// Windows metafiles (WMF through libwmf's raster device, EMF through libemf2svg and
// librsvg) rendered at their natural size at 96 dpi onto white. Kept free of Qt: the
// libraries' headers clash with Qt's keywords and libwmf's type macros.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <lumaret/pictureio/SizeCheck.h>

namespace lumaret {

struct TRendered {
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels;  // 0xFFRRGGBB, Width * Height, top row first
};

// Both call ACheck with the natural size before any pixel memory is allocated, and throw
// EPlatformError carrying only the reason (the caller names the file).
TRendered RenderWmf(const uint8_t* AData, size_t ASize, const TSizeCheck& ACheck);
TRendered RenderEmf(const uint8_t* AData, size_t ASize, const TSizeCheck& ACheck);

}  // namespace lumaret
