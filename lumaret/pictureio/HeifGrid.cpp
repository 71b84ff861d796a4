/*
 * Turns tile files of one coded image each into a single file whose primary item is a grid of
 * them. ParseTile reads each file into spans over its bytes, refusing whatever the grid could not
 * carry over. AssembleHeifGrid then merges equal properties into a TLayout, and MetaBox writes the
 * metadata box from it, once or twice to learn its length and a last time with the real offsets.
 * The coded data is copied last, in the order in which MetaBox gave out the offsets. As nothing
 * parsed owns its bytes, a tile's buffer must stay unchanged until its data has been copied.
 */
#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
#include <string>

#include <lumaret/pictureio/HeifGrid.h>
#include <lumaret/platform/Errors.h>

namespace lumaret {
namespace {

using TBytes = std::span<const uint8_t>;

// The array reference accepts only four characters and their terminator. Each goes through uint8_t
// so that a signed char cannot spread its sign over the higher bytes: "ftyp" gives 0x66747970, the
// value U32 reads from a file.
constexpr uint32_t FourCC(const char (&AName)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(AName[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(AName[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(AName[2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(AName[3]));
}

[[noreturn]] void Unexpected(const char* AWhat) {
  throw EPlatformError(std::string("a HEIF tile is not one coded image: ") + AWhat);
}

// Big-endian fields of a box, read within its bounds.
class TReader {
 public:
  explicit TReader(TBytes AData) : FData(AData) {}
  uint64_t Read(size_t ABytes) {
    // FPos never passes the size, so the subtraction cannot wrap. Reading 0 bytes is allowed and
    // gives 0, which ParseTile relies on for fields that a location table leaves out.
    if (ABytes > FData.size() - FPos) Unexpected("a box ends early");
    uint64_t value = 0;
    for (size_t i = 0; i < ABytes; ++i) value = value << 8 | FData[FPos++];
    return value;
  }
  uint32_t U8() { return static_cast<uint32_t>(Read(1)); }
  uint32_t U16() { return static_cast<uint32_t>(Read(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Read(4)); }
  void SkipString() {
    while (U8() != 0) {
    }
  }
  TBytes Rest() const { return FData.subspan(FPos); }

 private:
  TBytes FData;
  size_t FPos = 0;
};

struct TBox {
  uint32_t Type;
  TBytes Whole;  // with its header
  TBytes Body;
};

// Splits AData into the boxes that lie end to end in it, without going into them. The results are
// views, valid as long as the bytes under AData.
std::vector<TBox> Children(TBytes AData) {
  std::vector<TBox> boxes;
  for (size_t pos = 0; pos < AData.size();) {
    TReader r(AData.subspan(pos));
    uint64_t size = r.U32();
    const uint32_t type = r.U32();
    size_t header = 8;
    // A size of 1 means that the real size follows the type in 64 bits, which makes the header 16
    // bytes; a size of 0 means that the box runs to the end of its container.
    if (size == 1) size = r.Read(8), header = 16;
    if (size == 0) size = AData.size() - pos;
    // The lower bound keeps the body's length from wrapping below zero and makes every pass
    // advance by at least 8 bytes, so the loop ends. The upper bound keeps both subspans inside
    // AData.
    if (size < header || size > AData.size() - pos) Unexpected("a box is longer than the box it is in");
    boxes.push_back({type, AData.subspan(pos, size), AData.subspan(pos + header, size - header)});
    pos += size;
  }
  return boxes;
}

// Returns the first box of the type and does not look for more; throws with AName as the reason
// when there is none. The reference points into ABoxes, which must outlive it.
const TBox& Only(const std::vector<TBox>& ABoxes, uint32_t AType, const char* AName) {
  const auto found = std::find_if(ABoxes.begin(), ABoxes.end(), [AType](const TBox& A) { return A.Type == AType; });
  if (found == ABoxes.end()) Unexpected(AName);
  return *found;
}

struct TItem {
  uint32_t Id = 0;
  TBytes Infe;      // the whole item-information entry
  size_t IdAt = 0;  // where its 16-bit item number is in it
  // In file order. An item stored in several pieces gets a single extent in the grid file, because
  // its pieces are copied there back to back; Size() is the length of that extent.
  std::vector<TBytes> Extents;
  uint64_t Size() const {
    uint64_t size = 0;
    for (const TBytes e : Extents) size += e.size();
    return size;
  }
};

struct TAssociation {
  uint32_t Property;  // 1-based, into the file's properties
  bool Essential;
};

// What a tile's file holds: its coded image and the items that describe it.
struct TTile {
  TBytes Ftyp, Hdlr;
  std::vector<TBytes> Properties;  // whole boxes, in the order of the property container
  TItem Image;
  uint32_t ImageType = 0;
  std::vector<TAssociation> ImageProperties;
  std::vector<TItem> Metadata;  // the Exif and XMP items, each a description of the image
};

TTile ParseTile(TBytes AFile) {
  TTile tile;
  const std::vector<TBox> top = Children(AFile);
  tile.Ftyp = Only(top, FourCC("ftyp"), "no file type").Whole;
  const TBox& metaBox = Only(top, FourCC("meta"), "no metadata box");
  // Skipping the version and flags with subspan(4) requires at least four bytes.
  if (metaBox.Body.size() < 4) Unexpected("an empty metadata box");
  const std::vector<TBox> meta = Children(metaBox.Body.subspan(4));
  tile.Hdlr = Only(meta, FourCC("hdlr"), "no handler").Whole;

  TReader pitm(Only(meta, FourCC("pitm"), "no primary item").Body);
  const bool widePrimary = pitm.U8() != 0;
  pitm.Read(3);
  const uint32_t primary = widePrimary ? pitm.U32() : pitm.U16();

  // Item types by their entries.
  std::vector<TItem> items;
  std::vector<uint32_t> types;
  TReader iinf(Only(meta, FourCC("iinf"), "no item information").Body);
  const uint32_t iinfVersion = iinf.U8();
  iinf.Read(3);
  // The entry count is skipped, 2 bytes in version 0 and 4 in later ones: the entries are found by
  // walking the boxes after it.
  iinf.Read(iinfVersion == 0 ? 2 : 4);
  for (const TBox& infe : Children(iinf.Rest())) {
    if (infe.Type != FourCC("infe")) continue;
    TReader r(infe.Body);
    const uint32_t version = r.U8();
    if (version != 2 && version != 3) Unexpected("an old item entry");
    r.Read(3);
    TItem item;
    item.Id = version == 2 ? r.U16() : r.U32();
    item.Infe = infe.Whole;
    // The box header (8 bytes in the short form) plus 4 of version and flags, so usually 12. It
    // stays 0 for a version 3 entry, whose number has 32 bits and which MetaBox cannot renumber in
    // place.
    item.IdAt = version == 2 ? infe.Whole.size() - infe.Body.size() + 4 : 0;
    r.U16();  // protection
    types.push_back(r.U32());
    items.push_back(std::move(item));
  }
  // Gives a reference into items, so the vector must be complete before the locations are read and
  // must not grow afterwards.
  const auto itemOf = [&items](uint32_t AId) -> TItem& {
    const auto found = std::find_if(items.begin(), items.end(), [AId](const TItem& A) { return A.Id == AId; });
    if (found == items.end()) Unexpected("a location of an unknown item");
    return *found;
  };

  // Where each item's data is: in this file, from its start.
  TReader iloc(Only(meta, FourCC("iloc"), "no item locations").Body);
  const uint32_t ilocVersion = iloc.U8();
  iloc.Read(3);
  const uint32_t sizes = iloc.U16();
  // Four 4-bit field widths packed into 16 bits. 0x4400 means offsets of 4 bytes, lengths of 4 and
  // no base offset; the lowest four bits are the index width, which only versions 1 and 2 have.
  const size_t offsetBytes = sizes >> 12, lengthBytes = sizes >> 8 & 15, baseBytes = sizes >> 4 & 15;
  const size_t indexBytes = ilocVersion == 1 || ilocVersion == 2 ? sizes & 15 : 0;
  const uint32_t count = ilocVersion < 2 ? iloc.U16() : iloc.U32();
  for (uint32_t i = 0; i < count; ++i) {
    TItem& item = itemOf(ilocVersion < 2 ? iloc.U16() : iloc.U32());
    // Version 0 has no such field, so the version is tested first and the two bytes are read only
    // where they exist. Zero means offsets counted from the file's start, the only kind the
    // subspans below can follow.
    if ((ilocVersion == 1 || ilocVersion == 2) && (iloc.U16() & 15) != 0) Unexpected("data outside the file's data");
    if (iloc.U16() != 0) Unexpected("data in another file");
    const uint64_t base = iloc.Read(baseBytes);
    const uint32_t extents = iloc.U16();
    for (uint32_t e = 0; e < extents; ++e) {
      iloc.Read(indexBytes);
      const uint64_t offset = base + iloc.Read(offsetBytes), length = iloc.Read(lengthBytes);
      // The length is compared with what remains after the offset, not added to it, so a huge
      // length cannot wrap round and pass.
      if (offset > AFile.size() || length > AFile.size() - offset) Unexpected("data beyond the file's end");
      item.Extents.push_back(AFile.subspan(offset, length));
    }
  }

  // The properties, and those of the coded image.
  const std::vector<TBox> iprp = Children(Only(meta, FourCC("iprp"), "no item properties").Body);
  // The properties are collected before the associations, whose indices are checked against their
  // number.
  for (const TBox& p : Children(Only(iprp, FourCC("ipco"), "no property container").Body))
    tile.Properties.push_back(p.Whole);
  TReader ipma(Only(iprp, FourCC("ipma"), "no property associations").Body);
  const uint32_t ipmaVersion = ipma.U8();
  const bool wideIndex = (ipma.Read(3) & 1) != 0;
  for (uint32_t entries = ipma.U32(); entries > 0; --entries) {
    const uint32_t id = ipmaVersion < 1 ? ipma.U16() : ipma.U32();
    for (uint32_t n = ipma.U8(); n > 0; --n) {
      const uint32_t a = wideIndex ? ipma.U16() : ipma.U8();
      // The top bit marks an essential property and the rest is the index: 0x83 is property 3,
      // essential, and the same in the wide form is 0x8003.
      const uint32_t bit = wideIndex ? 0x8000 : 0x80;
      const TAssociation association{a & (bit - 1), (a & bit) != 0};
      if (association.Property == 0 || association.Property > tile.Properties.size())
        Unexpected("an association with an unknown property");
      // Entries of other items are read and checked to keep the reader in step, but not kept: the
      // descriptions go into the grid file without properties.
      if (id == primary) tile.ImageProperties.push_back(association);
    }
  }

  // Every other item describes the coded image; nothing else refers to anything.
  std::vector<uint32_t> descriptions;
  for (const TBox& b : meta) {
    if (b.Type == FourCC("idat")) Unexpected("data in the metadata box");
    if (b.Type != FourCC("iref")) continue;
    TReader r(b.Body);
    const bool wide = r.U8() != 0;
    r.Read(3);
    for (const TBox& reference : Children(r.Rest())) {
      TReader refs(reference.Body);
      const uint32_t from = wide ? refs.U32() : refs.U16();
      const uint32_t n = refs.U16();
      // A target is read only when there is exactly one; otherwise 0 stands in for it and is
      // compared with the primary item's number.
      const uint32_t to = n == 1 ? (wide ? refs.U32() : refs.U16()) : 0;
      if (reference.Type != FourCC("cdsc") || to != primary) Unexpected("a reference other than a description");
      descriptions.push_back(from);
    }
  }
  // Runs after the locations and references are read, since the items are copied here together
  // with their extents.
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].Id == primary) {
      tile.Image = items[i];
      tile.ImageType = types[i];
    } else if (std::find(descriptions.begin(), descriptions.end(), items[i].Id) != descriptions.end()) {
      tile.Metadata.push_back(items[i]);
    } else {
      Unexpected("an item that is not a description of the image");
    }
  }
  // Also catches a primary item number that no entry has: ImageType is then still 0.
  if (tile.ImageType != FourCC("hvc1") && tile.ImageType != FourCC("av01")) Unexpected("no HEVC or AV1 image");
  return tile;
}

// Big-endian fields and boxes, each box's size written when it ends.
class TWriter {
 public:
  std::vector<uint8_t> Bytes;
  void Put(uint64_t AValue, size_t ABytes) {
    for (size_t i = ABytes; i > 0; --i) Bytes.push_back(static_cast<uint8_t>(AValue >> (8 * (i - 1))));
  }
  void Append(TBytes AData) { Bytes.insert(Bytes.end(), AData.begin(), AData.end()); }
  size_t Begin(uint32_t AType) {
    const size_t start = Bytes.size();
    Put(0, 4);
    Put(AType, 4);
    return start;
  }
  size_t BeginFull(uint32_t AType, uint32_t AVersion, uint32_t AFlags) {
    const size_t start = Begin(AType);
    Put(AVersion, 1);
    Put(AFlags, 3);
    return start;
  }
  // Counts everything written since the matching Begin as the box, so an inner box must be ended
  // before the box around it and before anything that follows it.
  void End(size_t AStart) {
    const uint64_t size = Bytes.size() - AStart;
    if (size > std::numeric_limits<uint32_t>::max()) throw EPlatformError("a HEIF box is too large");
    for (size_t i = 0; i < 4; ++i) Bytes[AStart + i] = static_cast<uint8_t>(size >> (8 * (3 - i)));
  }
};

// Tile items are 1.., the grid the next, the descriptions after it.
struct TLayout {
  // A reference: the vector of tiles must outlive the layout.
  const std::vector<TTile>& Tiles;
  // Views into the tiles' files and the grid's own size box. An association's number is the
  // position here plus one, so entries may be added at the end but not reordered.
  std::vector<TBytes> Properties;                         // shared by equal bytes
  std::vector<std::vector<TAssociation>> TileProperties;  // into Properties
  std::vector<TAssociation> GridProperties;
  int Columns, Rows;
  uint32_t Width, Height;
  // With 6 tiles and 2 descriptions the tiles are 1 to 6, the grid is 7 and the descriptions are 8
  // and 9.
  uint32_t GridId() const { return static_cast<uint32_t>(Tiles.size()) + 1; }
};

// The grid item's data. Rows and columns are stored less one, so that the limit of 256 fits a byte
// as 255. A side above 65535 sets the flag for 32-bit sides, which then applies to both.
std::vector<uint8_t> GridPayload(const TLayout& ALayout) {
  const bool wide = ALayout.Width > 0xFFFF || ALayout.Height > 0xFFFF;
  TWriter w;
  w.Put(0, 1);
  w.Put(wide ? 1 : 0, 1);
  w.Put(static_cast<uint64_t>(ALayout.Rows - 1), 1);
  w.Put(static_cast<uint64_t>(ALayout.Columns - 1), 1);
  w.Put(ALayout.Width, wide ? 4 : 2);
  w.Put(ALayout.Height, wide ? 4 : 2);
  return w.Bytes;
}

// The metadata box, with the data placed from file offset ADataStart: the descriptions'
// data first, then the tiles'.
std::vector<uint8_t> MetaBox(const TLayout& ALayout, uint64_t ADataStart, size_t AOffsetBytes) {
  const TTile& first = ALayout.Tiles.front();
  const uint32_t grid = ALayout.GridId();
  const std::vector<uint8_t> payload = GridPayload(ALayout);
  TWriter w;
  const size_t meta = w.BeginFull(FourCC("meta"), 0, 0);
  w.Append(first.Hdlr);
  const size_t pitm = w.BeginFull(FourCC("pitm"), 0, 0);
  w.Put(grid, 2);
  w.End(pitm);

  const size_t iloc = w.BeginFull(FourCC("iloc"), 1, 0);
  w.Put(AOffsetBytes << 4 | AOffsetBytes, 1);  // the sizes of offsets and lengths
  w.Put(0, 1);                                 // no base offsets, no extent indices
  w.Put(ALayout.Tiles.size() + 1 + first.Metadata.size(), 2);
  // Offsets are given out in the order in which AssembleHeifGrid copies the data, and the two must
  // change together. With data from 500, a description of 100 bytes and tiles of 3000 and 2000,
  // they are 500, 600 and 3600.
  uint64_t offset = ADataStart;
  const auto location = [&](uint32_t AId, uint32_t AMethod, uint64_t AOffset, uint64_t ALength) {
    w.Put(AId, 2);
    w.Put(AMethod, 2);
    w.Put(0, 2);  // this file
    w.Put(1, 2);  // one extent
    w.Put(AOffset, AOffsetBytes);
    w.Put(ALength, AOffsetBytes);
  };
  for (size_t i = 0; i < first.Metadata.size(); ++i) {
    location(grid + 1 + static_cast<uint32_t>(i), 0, offset, first.Metadata[i].Size());
    offset += first.Metadata[i].Size();
  }
  for (size_t i = 0; i < ALayout.Tiles.size(); ++i) {
    location(static_cast<uint32_t>(i) + 1, 0, offset, ALayout.Tiles[i].Image.Size());
    offset += ALayout.Tiles[i].Image.Size();
  }
  location(grid, 1, 0, payload.size());  // in the metadata box's own data
  w.End(iloc);

  const size_t iinf = w.BeginFull(FourCC("iinf"), 0, 0);
  w.Put(ALayout.Tiles.size() + 1 + first.Metadata.size(), 2);
  const auto entry = [&w](uint32_t AId, uint32_t AFlags, uint32_t AType) {
    const size_t infe = w.BeginFull(FourCC("infe"), 2, AFlags);
    w.Put(AId, 2);
    w.Put(0, 2);  // not protected
    w.Put(AType, 4);
    w.Put(0, 1);  // no name
    w.End(infe);
  };
  for (size_t i = 0; i < ALayout.Tiles.size(); ++i)
    entry(static_cast<uint32_t>(i) + 1, 1, first.ImageType);  // hidden: only the grid is shown
  entry(grid, 0, FourCC("grid"));
  for (size_t i = 0; i < first.Metadata.size(); ++i) {
    // The tile's own entry (type, content type) under its new number.
    const TItem& item = first.Metadata[i];
    if (item.IdAt == 0) Unexpected("a description numbered in 32 bits");
    // Taken before the entry is appended, while the size of Bytes is still the position where the
    // entry will start.
    const size_t at = w.Bytes.size() + item.IdAt;
    w.Append(item.Infe);
    const uint32_t id = grid + 1 + static_cast<uint32_t>(i);
    w.Bytes[at] = static_cast<uint8_t>(id >> 8), w.Bytes[at + 1] = static_cast<uint8_t>(id);
  }
  w.End(iinf);

  const size_t iref = w.BeginFull(FourCC("iref"), 0, 0);
  const size_t dimg = w.Begin(FourCC("dimg"));
  w.Put(grid, 2);
  w.Put(ALayout.Tiles.size(), 2);
  // The order of these references places the tiles: row by row from the top left, as in ATiles.
  for (size_t i = 0; i < ALayout.Tiles.size(); ++i) w.Put(i + 1, 2);
  w.End(dimg);
  for (size_t i = 0; i < first.Metadata.size(); ++i) {
    const size_t cdsc = w.Begin(FourCC("cdsc"));
    w.Put(grid + 1 + i, 2);
    w.Put(1, 2);
    w.Put(grid, 2);
    w.End(cdsc);
  }
  w.End(iref);

  const size_t iprp = w.Begin(FourCC("iprp"));
  const size_t ipco = w.Begin(FourCC("ipco"));
  for (const TBytes p : ALayout.Properties) w.Append(p);
  w.End(ipco);
  // A narrow association has 7 bits for the index beside the essential bit, so 127 properties
  // still fit and the 128th makes every association 16 bits wide.
  const bool wideIndex = ALayout.Properties.size() > 0x7F;
  const size_t ipma = w.BeginFull(FourCC("ipma"), 0, wideIndex ? 1 : 0);
  w.Put(ALayout.Tiles.size() + 1, 4);
  const auto associate = [&](uint32_t AId, const std::vector<TAssociation>& AAssociations) {
    w.Put(AId, 2);
    w.Put(AAssociations.size(), 1);
    for (const TAssociation& a : AAssociations)
      w.Put((a.Essential ? (wideIndex ? 0x8000u : 0x80u) : 0u) | a.Property, wideIndex ? 2 : 1);
  };
  for (size_t i = 0; i < ALayout.Tiles.size(); ++i) associate(static_cast<uint32_t>(i) + 1, ALayout.TileProperties[i]);
  associate(grid, ALayout.GridProperties);
  w.End(ipma);
  w.End(iprp);

  // Holds only the grid's payload, hence the offset 0 in the grid's location above.
  const size_t idat = w.Begin(FourCC("idat"));
  w.Append(payload);
  w.End(idat);
  w.End(meta);
  return w.Bytes;
}

}  // namespace

std::vector<uint8_t> AssembleHeifGrid(std::vector<std::vector<uint8_t>>& ATiles, int AColumns, int ARows,
                                      uint32_t AWidth, uint32_t AHeight) {
  if (AColumns < 1 || ARows < 1 || AColumns > HeifGridMaxTiles || ARows > HeifGridMaxTiles ||
      ATiles.size() != static_cast<size_t>(AColumns) * static_cast<size_t>(ARows))
    throw EPlatformError("a HEIF grid holds 1 to 256 tiles across and down");
  std::vector<TTile> tiles;
  tiles.reserve(ATiles.size());
  // All tiles are parsed before any is released, so a tile of the wrong form throws while ATiles
  // is still whole.
  for (const std::vector<uint8_t>& t : ATiles) tiles.push_back(ParseTile(t));
  const TTile& first = tiles.front();
  // Item numbers are 16 bits: the tiles, the grid and the descriptions.
  if (tiles.size() + 1 + first.Metadata.size() > 0xFFFF) throw EPlatformError("a HEIF grid of too many tiles");

  TLayout layout{tiles, {}, {}, {}, AColumns, ARows, AWidth, AHeight};
  // Returns the 1-based number of a property box in the grid file, adding the box only when no
  // equal one is there. Tiles with the same decoder configuration thus refer to one copy.
  const auto shared = [&layout](TBytes ABox) {
    const auto equal = [ABox](TBytes A) { return std::equal(A.begin(), A.end(), ABox.begin(), ABox.end()); };
    const auto found = std::find_if(layout.Properties.begin(), layout.Properties.end(), equal);
    if (found != layout.Properties.end()) return static_cast<uint32_t>(found - layout.Properties.begin()) + 1;
    layout.Properties.push_back(ABox);
    return static_cast<uint32_t>(layout.Properties.size());
  };
  for (const TTile& t : tiles) {
    // MetaBox writes the first tile's type for every tile item.
    if (t.ImageType != first.ImageType) Unexpected("tiles of different codecs");
    std::vector<TAssociation> own;
    // Translates numbers that count within the tile's own file into numbers in the shared list.
    for (const TAssociation& a : t.ImageProperties) own.push_back({shared(t.Properties[a.Property - 1]), a.Essential});
    layout.TileProperties.push_back(std::move(own));
  }
  // The grid's own size, and the first tile's colours and sample depths.
  TWriter ispe;
  const size_t box = ispe.BeginFull(FourCC("ispe"), 0, 0);
  ispe.Put(AWidth, 4);
  ispe.Put(AHeight, 4);
  ispe.End(box);
  layout.GridProperties.push_back({shared(ispe.Bytes), false});
  for (const TAssociation& a : first.ImageProperties) {
    const TBytes p = first.Properties[a.Property - 1];
    // The type follows the 4-byte size field in both header forms, and Children let no box under 8
    // bytes through.
    const uint32_t type = TReader(p.subspan(4)).U32();
    if (type == FourCC("colr") || type == FourCC("pixi")) layout.GridProperties.push_back({shared(p), a.Essential});
  }

  uint64_t data = 0;
  for (const TItem& m : first.Metadata) data += m.Size();
  for (const TTile& t : tiles) data += t.Image.Size();
  // The 8 bytes are the short header, which the box's size includes: 1000 bytes of data are stored
  // as 1008.
  const bool largeData = data + 8 > std::numeric_limits<uint32_t>::max();
  const size_t mdatHeader = largeData ? 16 : 8;
  // The metadata box's size depends on the offsets' width only, not on their values.
  size_t offsetBytes = 4;
  uint64_t start = first.Ftyp.size() + MetaBox(layout, 0, offsetBytes).size() + mdatHeader;
  // start + data is the length of the whole file, so when it fits 32 bits every offset and length
  // in it does too. Otherwise each location grows by 8 bytes, and the start has to be measured
  // again.
  if (start + data > std::numeric_limits<uint32_t>::max()) {
    offsetBytes = 8;
    start = first.Ftyp.size() + MetaBox(layout, 0, offsetBytes).size() + mdatHeader;
  }
  const std::vector<uint8_t> meta = MetaBox(layout, start, offsetBytes);

  TWriter file;
  // Exactly the finished length, so the buffer is not reallocated while the tiles are copied.
  file.Bytes.reserve(start + data);
  file.Append(first.Ftyp);
  file.Append(meta);
  if (largeData) {
    file.Put(1, 4);
    file.Put(FourCC("mdat"), 4);
    file.Put(data + 16, 8);
  } else {
    file.Put(data + 8, 4);
    file.Put(FourCC("mdat"), 4);
  }
  for (const TItem& m : first.Metadata)
    for (const TBytes e : m.Extents) file.Append(e);
  // Everything else from the tiles' files is in the metadata box: each goes once copied.
  for (size_t i = 0; i < tiles.size(); ++i) {
    for (const TBytes e : tiles[i].Image.Extents) file.Append(e);
    // The swap gives the memory back at once, where clear() would keep the capacity. From here on
    // the spans into this tile dangle; for the first tile that includes the file type and the
    // descriptions, which are already written.
    std::vector<uint8_t>().swap(ATiles[i]);
  }
  // Bytes is a member, not a local variable, so without the move the whole file would be copied.
  return std::move(file.Bytes);
}

}  // namespace lumaret
