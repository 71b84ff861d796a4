#pragma once
// Small Windows metafiles built byte by byte: a placeable WMF and an EMF with a clip
// region, each drawing one filled rectangle with no outline.
#include <QByteArray>
#include <cstdint>
#include <initializer_list>

namespace lumaret::test {

class TLittleEndian {
 public:
  TLittleEndian& Put16(uint16_t AValue) {
    FBytes.append(static_cast<char>(AValue & 0xFF)).append(static_cast<char>(AValue >> 8));
    return *this;
  }
  TLittleEndian& Put32(uint32_t AValue) {
    return Put16(static_cast<uint16_t>(AValue)).Put16(static_cast<uint16_t>(AValue >> 16));
  }
  TLittleEndian& PutS16(int16_t AValue) { return Put16(static_cast<uint16_t>(AValue)); }
  TLittleEndian& PutS32(int32_t AValue) { return Put32(static_cast<uint32_t>(AValue)); }
  TLittleEndian& Words(std::initializer_list<int> AValues) {
    for (int v : AValues) PutS16(static_cast<int16_t>(v));
    return *this;
  }
  QByteArray& Bytes() { return FBytes; }

 private:
  QByteArray FBytes;
};

struct TRectFixture {
  int Width, Height;             // natural size in pixels at 96 dpi
  int Left, Top, Right, Bottom;  // the filled rectangle
  uint8_t R, G, B;               // its colour
  int ClipRight;                 // EMF only: the clip rectangle's right edge
};

// Placeable WMF, 96 units per inch, window = the picture: one solid rectangle and a triangle in
// the bottom right corner, both with the null pen.
inline QByteArray MakePlaceableWmf(const TRectFixture& AF) {
  TLittleEndian records;
  auto record = [&records](uint16_t AFunction, std::initializer_list<int> AParams) {
    records.Put32(static_cast<uint32_t>(3 + AParams.size())).Put16(AFunction).Words(AParams);
  };
  record(0x020B, {0, 0});                                  // SETWINDOWORG y, x
  record(0x020C, {AF.Height, AF.Width});                   // SETWINDOWEXT y, x
  record(0x02FC, {0, AF.R | (AF.G << 8), AF.B, 0});        // CREATEBRUSHINDIRECT solid
  record(0x012D, {0});                                     // SELECTOBJECT brush
  record(0x02FA, {5, 0, 0, 0, 0});                         // CREATEPENINDIRECT PS_NULL
  record(0x012D, {1});                                     // SELECTOBJECT pen
  record(0x041B, {AF.Bottom, AF.Right, AF.Top, AF.Left});  // RECTANGLE
  record(0x0324,
         {3, AF.Width - 20, AF.Height - 20, AF.Width - 2, AF.Height - 20, AF.Width - 2, AF.Height - 2});  // POLYGON
  record(0x0000, {});                                                                                     // EOF
  const QByteArray body = records.Bytes();

  TLittleEndian placeable;
  placeable.Put32(0x9AC6CDD7).Put16(0).Words({0, 0, AF.Width, AF.Height}).Put16(96).Put32(0);
  uint16_t checksum = 0;
  for (int i = 0; i < 20; i += 2)
    checksum ^= static_cast<uint16_t>(static_cast<uint8_t>(placeable.Bytes()[i]) |
                                      (static_cast<uint8_t>(placeable.Bytes()[i + 1]) << 8));
  placeable.Put16(checksum);

  TLittleEndian header;
  header.Put16(1).Put16(9).Put16(0x0300).Put32(static_cast<uint32_t>(9 + body.size() / 2)).Put16(2).Put32(10).Put16(0);
  return placeable.Bytes() + header.Bytes() + body;
}

// EMF on a 96-dpi reference device (logical units = pixels): clip to the left part of the
// rectangle (x < ClipRight), then fill the rectangle with the null pen.
inline QByteArray MakeClippedEmf(const TRectFixture& AF) {
  TLittleEndian records;
  int count = 0;
  auto record = [&records, &count](uint32_t AType, std::initializer_list<int32_t> AParams) {
    records.Put32(AType).Put32(static_cast<uint32_t>(8 + 4 * AParams.size()));
    for (int32_t v : AParams) records.PutS32(v);
    ++count;
  };
  record(39, {1, 0, AF.R | (AF.G << 8) | (AF.B << 16), 0});  // CREATEBRUSHINDIRECT
  record(37, {1});                                           // SELECTOBJECT brush
  record(37, {static_cast<int32_t>(0x80000008)});            // SELECTOBJECT NULL_PEN
  record(30, {AF.Left, AF.Top, AF.ClipRight, AF.Bottom});    // INTERSECTCLIPRECT
  record(43, {AF.Left, AF.Top, AF.Right, AF.Bottom});        // RECTANGLE
  record(14, {0, 16, 20});                                   // EOF
  const QByteArray body = records.Bytes();

  TLittleEndian header;
  const uint32_t total = static_cast<uint32_t>(88 + body.size());
  header.Put32(1).Put32(88);
  header.PutS32(0).PutS32(0).PutS32(AF.Width - 1).PutS32(AF.Height - 1);                  // bounds, pixels
  header.PutS32(0).PutS32(0).PutS32(AF.Width * 2540 / 96).PutS32(AF.Height * 2540 / 96);  // frame, 0.01 mm
  header.Put32(0x464D4520).Put32(0x10000).Put32(total).Put32(static_cast<uint32_t>(count + 1));
  header.Put16(2).Put16(0).Put32(0).Put32(0).Put32(0);
  header.PutS32(960).PutS32(960).PutS32(254).PutS32(254);  // device: 96 dpi
  return header.Bytes() + body;
}

}  // namespace lumaret::test
