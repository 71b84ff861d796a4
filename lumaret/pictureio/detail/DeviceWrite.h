#pragma once
// Bytes written whole to a Qt device, in pieces of at most 1 GiB (the device's count is a
// 64-bit number, but not every device takes that much at once). Private to pictureio.
#include <QIODevice>
#include <algorithm>
#include <cstddef>

#include <lumaret/platform/Errors.h>

namespace lumaret::detail {

// Raises EPlatformError with the device's message when a write fails.
inline void WriteAllToDevice(QIODevice& ADevice, const void* AData, size_t ASize) {
  const char* p = static_cast<const char*>(AData);
  while (ASize > 0) {
    const qint64 n = ADevice.write(p, static_cast<qint64>(std::min<size_t>(ASize, size_t{1} << 30)));
    if (n <= 0) throw EPlatformError(ADevice.errorString().toStdString());
    p += n, ASize -= static_cast<size_t>(n);
  }
}

}  // namespace lumaret::detail
