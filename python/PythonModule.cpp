// The extension module lumaret._lumaret: numpy arrays in and out of the filters, the
// picture reader and writer, the settings table, and lumaret-filter's jobs for the batch.
// The Python package (lumaret/__init__.py) gives it its public signatures.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <lumaret/jobs/BatchLock.h>
#include <lumaret/jobs/BatchPlan.h>
#include <lumaret/jobs/FilterOptions.h>
#include <lumaret/jobs/FilterRun.h>
#include <lumaret/jobs/HeadlessApplication.h>
#include <lumaret/jobs/Recipe.h>
#include <lumaret/pictureio/PictureIO.h>
#include <lumaret/platform/Errors.h>
#include <lumaret/platform/Parallel.h>
#include <lumaret/platform/Random.h>
#include <lumaret/platform/Simd.h>
#include <lumaret/platform/Strings.h>
#include <lumaret/settings/FilterDispatch.h>
#include <lumaret/settings/FilterSettings.h>

namespace py = pybind11;

namespace lumaret {
namespace {

// lumaret.FilterError, made by PYBIND11_MODULE and kept for the process's life.
PyObject* FilterError = nullptr;

// A message or file name in the system's bytes, as Python shows file names (bytes that are
// not UTF-8 kept as surrogates).
py::str Text(const std::string& ABytes) {
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(ABytes.data(), static_cast<Py_ssize_t>(ABytes.size()));
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// Raised with the GIL held: a Python exception of type AType with AMessage.
[[noreturn]] void Raise(PyObject* AType, const std::string& AMessage) {
  PyErr_SetObject(AType, Text(AMessage).ptr());
  throw py::error_already_set();
}

// What an EPlatformError caught without the GIL says, raised once the GIL is held again.
struct TCaughtError {
  std::string Message;
  int ErrorNumber = 0;  // a file's errno, 0 when unknown
  std::string FileName;
};

// A file's error with a known errno as OSError(errno, message, file name), which Python makes
// the errno's subclass (FileNotFoundError, PermissionError, ...); any other as AType(message).
[[noreturn]] void Raise(PyObject* AType, const TCaughtError& AError) {
  if (AError.ErrorNumber == 0) Raise(AType, AError.Message);
  PyObject* error = PyObject_CallFunction(PyExc_OSError, "iOO", AError.ErrorNumber, Text(AError.Message).ptr(),
                                          Text(AError.FileName).ptr());
  if (!error) throw py::error_already_set();
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
  Py_DECREF(error);
  throw py::error_already_set();
}

// Qt's application object, made on first need (unless the host has one) and kept for the
// process's life.
void EnsureApplication() {
  static std::once_flag once;
  std::call_once(once, [] { StartHeadlessApplication("lumaret").release(); });
}

enum class TOrder { Rgb, Bgr };

TOrder ParseOrder(const std::string& AOrder) {
  const std::string order = UpperCaseAscii(AOrder);
  if (order == "RGB") return TOrder::Rgb;
  if (order == "BGR") return TOrder::Bgr;
  throw py::value_error("order must be \"rgb\" or \"bgr\", not \"" + AOrder + "\"");
}

std::string ShapeText(const py::array& AArray) {
  std::string t = "(";
  for (py::ssize_t i = 0; i < AArray.ndim(); ++i) t += (i ? ", " : "") + std::to_string(AArray.shape(i));
  return t + (AArray.ndim() == 1 ? ",)" : ")");
}

// AObject as an H x W x 3 uint8 array; TypeError or ValueError naming what is expected.
py::array CheckImage(const py::handle& AObject, const char* AWhat) {
  if (!py::isinstance<py::array>(AObject))
    throw py::type_error(std::string(AWhat) +
                         " must be a numpy array of shape (height, width, 3) and dtype uint8, not " +
                         std::string(py::str(py::type::of(AObject).attr("__name__"))));
  py::array a = py::reinterpret_borrow<py::array>(AObject);
  if (a.dtype().kind() != 'u' || a.dtype().itemsize() != 1)
    throw py::type_error(std::string(AWhat) + " must have dtype uint8, not " + std::string(py::str(a.dtype())));
  if (a.ndim() != 3 || a.shape(2) != 3)
    throw py::value_error(std::string(AWhat) + " must have shape (height, width, 3), not " + ShapeText(a));
  if (a.shape(0) > INT32_MAX || a.shape(1) > INT32_MAX / 4)
    throw py::value_error(std::string(AWhat) + " of shape " + ShapeText(a) + " is too large for a picture");
  return a;
}

// An image array's pixels as plain numbers, taken with the GIL held, so that the copies run
// without it; the caller keeps the array referenced meanwhile. Strides are in bytes.
template <class TByte>
struct TPixels {
  TByte* Data;
  int Height, Width;
  py::ssize_t Row, Pixel, Channel;
};
using TSourcePixels = TPixels<const uint8_t>;
using TTargetPixels = TPixels<uint8_t>;

TSourcePixels SourceOf(const py::array& AArray) {
  return {static_cast<const uint8_t*>(AArray.data()),
          static_cast<int>(AArray.shape(0)),
          static_cast<int>(AArray.shape(1)),
          AArray.strides(0),
          AArray.strides(1),
          AArray.strides(2)};
}

// AArray must be writeable (checked by the caller, or new).
TTargetPixels TargetOf(py::array& AArray) {
  return {static_cast<uint8_t*>(AArray.mutable_data()),
          static_cast<int>(AArray.shape(0)),
          static_cast<int>(AArray.shape(1)),
          AArray.strides(0),
          AArray.strides(1),
          AArray.strides(2)};
}

// A new C-ordered H x W x 3 uint8 array, its pixels not yet written.
py::array NewArray(int AHeight, int AWidth) {
  return py::array_t<uint8_t>({static_cast<py::ssize_t>(AHeight), static_cast<py::ssize_t>(AWidth), py::ssize_t{3}});
}

#if defined(__SSE2__)
// Packed pixels with the first channel and the third swapped, 16 pixels (48 bytes, three
// vectors) a step: each vector of the result is shuffled together from the vectors whose
// bytes it takes, all three read before any is written, so ADest may be ASource. Returns the
// bytes done, a multiple of 48.
LUMARET_TARGET_AVX2 size_t SwapPackedAvx2(const uint8_t* ASource, uint8_t* ADest, size_t ABytes) {
  constexpr char Z = -128;  // a zero byte
  const __m128i fromA0 = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, Z);
  const __m128i fromB0 = _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 1);
  const __m128i fromA1 = _mm_setr_epi8(Z, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z);
  const __m128i fromB1 = _mm_setr_epi8(0, Z, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, Z, 15);
  const __m128i fromC1 = _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 0, Z);
  const __m128i fromB2 = _mm_setr_epi8(14, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z);
  const __m128i fromC2 = _mm_setr_epi8(Z, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13);
  size_t x = 0;
  for (; x + 48 <= ABytes; x += 48) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ASource + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ASource + x + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ASource + x + 32));
    const __m128i out0 = _mm_or_si128(_mm_shuffle_epi8(a, fromA0), _mm_shuffle_epi8(b, fromB0));
    const __m128i out1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, fromA1), _mm_shuffle_epi8(b, fromB1)),
                                      _mm_shuffle_epi8(c, fromC1));
    const __m128i out2 = _mm_or_si128(_mm_shuffle_epi8(b, fromB2), _mm_shuffle_epi8(c, fromC2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ADest + x), out0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ADest + x + 16), out1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ADest + x + 32), out2);
  }
  return x;
}
#endif

// One row of pixels from ASource (pixel and channel distances ASx, ASc) to ADest (ADx,
// ADc), the first channel and the third swapped when ASwap; the two rows do not overlap.
// Rows of packed pixels take a copy or a shuffle of whole vectors.
void CopyRow(const uint8_t* ASource, py::ssize_t ASx, py::ssize_t ASc, uint8_t* ADest, py::ssize_t ADx, py::ssize_t ADc,
             int AWidth, bool ASwap) {
  const size_t n = static_cast<size_t>(AWidth);
  if (ASx == 3 && ASc == 1 && ADx == 3 && ADc == 1) {
    if (!ASwap) {
      std::memcpy(ADest, ASource, 3 * n);
      return;
    }
    size_t x = 0;
#if defined(__SSE2__)
    if (UseAvx2()) x = SwapPackedAvx2(ASource, ADest, 3 * n);
#endif
    for (; x < 3 * n; x += 3) ADest[x] = ASource[x + 2], ADest[x + 1] = ASource[x + 1], ADest[x + 2] = ASource[x];
    return;
  }
  const py::ssize_t first = ASwap ? 2 : 0, third = 2 - first;
  for (int x = 0; x < AWidth; ++x, ASource += ASx, ADest += ADx)
    ADest[0] = ASource[first * ASc], ADest[ADc] = ASource[ASc], ADest[2 * ADc] = ASource[third * ASc];
}

// Packed pixels, the first channel and the third swapped in place.
void SwapInPlace(uint8_t* APixels, size_t ABytes) {
  size_t x = 0;
#if defined(__SSE2__)
  if (UseAvx2()) x = SwapPackedAvx2(APixels, APixels, ABytes);
#endif
  for (; x < ABytes; x += 3) std::swap(APixels[x], APixels[x + 2]);
}

// Copies the pixels, whatever their strides, into a 24-bit bitmap (B, G, R). No Python API:
// runs without the GIL.
TBitmap ToBitmap(const TSourcePixels& APixels, TOrder AOrder) {
  TBitmap bitmap(APixels.Width, APixels.Height, pf24bit);
  for (int y = 0; y < APixels.Height; ++y)
    CopyRow(APixels.Data + y * APixels.Row, APixels.Pixel, APixels.Channel, bitmap.ScanLine(y), 3, 1, APixels.Width,
            AOrder == TOrder::Rgb);
  return bitmap;
}

// Copies the bitmap into the pixels (same height and width, any strides). No Python API.
void FromBitmap(const TBitmap& ABitmap, const TTargetPixels& APixels, TOrder AOrder) {
  for (int y = 0; y < ABitmap.Height(); ++y)
    CopyRow(ABitmap.ScanLine(y), BytesPerPixel(ABitmap.PixelFormat()), 1, APixels.Data + y * APixels.Row, APixels.Pixel,
            APixels.Channel, ABitmap.Width(), AOrder == TOrder::Rgb);
}

// A new array of the bitmap's pixels. A 24-bit bitmap of packed rows (3 x width a multiple
// of 4) becomes the array's memory, C-ordered, its channels swapped in place for RGB: no
// second picture is allocated and filled, which would cost more than the filter for the
// cheap ones. Any other is copied. Swap or copy run without the GIL.
py::array NewImage(TBitmap&& ABitmap, TOrder AOrder) {
  const int height = ABitmap.Height(), width = ABitmap.Width();
  const bool packed = ABitmap.PixelFormat() == pf24bit && ABitmap.BytesPerRow() == 3 * static_cast<ptrdiff_t>(width);
  if (!packed || ABitmap.Empty()) {
    py::array result = NewArray(height, width);
    const TTargetPixels target = TargetOf(result);
    {
      py::gil_scoped_release release;
      FromBitmap(ABitmap, target, AOrder);
    }
    return result;
  }
  if (AOrder == TOrder::Rgb) {
    py::gil_scoped_release release;
    SwapInPlace(ABitmap.Bits(), static_cast<size_t>(ABitmap.BytesPerRow()) * static_cast<size_t>(height));
  }
  auto held = std::make_unique<TBitmap>(std::move(ABitmap));
  uint8_t* const pixels = held->Bits();
  const py::capsule owner(held.get(), [](void* AHeld) { delete static_cast<TBitmap*>(AHeld); });
  held.release();
  return py::array_t<uint8_t>({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width), py::ssize_t{3}},
                              pixels, owner);
}

// A group as lumaret-filter's --group takes it (number or button caption), or by the caption
// of its dialog ("Misc 2"); letter case ignored.
int32_t GroupOf(const std::string& AText) {
  const std::string wanted = UpperCaseAscii(AText);
  for (const TGroupInfo& g : GroupInfos())
    if (wanted == UpperCaseAscii(g.DialogCaption)) return g.Number;
  return ParseGroup(AText);
}

std::string GroupText(int32_t AGroup) {
  return "group " + std::to_string(AGroup) + " \"" + GroupInfos()[static_cast<size_t>(AGroup)].ButtonCaption + "\"";
}

// The stored settings at their defaults, the group AGroup and the "NAME=VALUE" assignments,
// checked as lumaret-filter checks them; besides, every setting must be one of the group's
// (lumaret-filter stores any, but here the others would be ignored).
TFilterSettings MakeSettings(const std::string& AGroup, const std::vector<std::string>& AAssignments) {
  TFilterSettings settings;
  SetDefaultSettings(settings);
  try {
    settings.FilterGroup = GroupOf(AGroup);
    for (const std::string& a : AAssignments) ApplySetting(settings, a);
  } catch (const EUnknownSetting& e) {
    Raise(PyExc_TypeError, e.what());
  } catch (const EUsageError& e) {
    Raise(PyExc_ValueError, e.what());
  }
  for (const std::string& a : AAssignments) {
    const std::string name = a.substr(0, a.find('='));
    for (const TSettingInfo& s : SettingInfos()) {
      if (name != s.Name || s.Group == settings.FilterGroup) continue;
      std::string own;
      for (const TSettingInfo& t : SettingInfos())
        if (t.Group == settings.FilterGroup) own += (own.empty() ? "" : ", ") + std::string(t.Name);
      Raise(PyExc_TypeError, name + " is a setting of " + GroupText(s.Group) + ", not of " +
                                 GroupText(settings.FilterGroup) + ", whose settings are " + own);
    }
  }
  return settings;
}

// Runs AWork without the GIL; an EPlatformError of it becomes the Python exception AType
// once the GIL is held again (a file's error with a known errno: the errno's OSError).
template <class TWork>
void RunReleased(PyObject* AType, TWork&& AWork) {
  std::optional<TCaughtError> error;
  {
    py::gil_scoped_release release;
    try {
      AWork();
    } catch (const EFileError& e) {
      error = TCaughtError{e.what(), e.ErrorNumber(), e.FileName()};
    } catch (const EPlatformError& e) {
      error = TCaughtError{e.what(), 0, {}};
    }
  }
  if (error) Raise(AType, *error);
}

// The filter on ABitmap, seeded when ASeed is given; called without the GIL.
void Filter(const TFilterSettings& ASettings, TBitmap& ABitmap, std::optional<uint64_t> ASeed) {
  std::optional<TRandomSeedScope> seeded;
  if (ASeed) seeded.emplace(*ASeed);
  ApplyFilter(ASettings, ABitmap);
}

py::object Apply(const py::object& AImage, const std::string& AGroup, const std::vector<std::string>& ASettings,
                 const py::object& AOut, const std::string& AOrder, std::optional<uint64_t> ASeed) {
  const TOrder order = ParseOrder(AOrder);
  const py::array image = CheckImage(AImage, "image");
  const TFilterSettings settings = MakeSettings(AGroup, ASettings);
  const TSourcePixels source = SourceOf(image);
  if (AOut.is_none()) {
    TBitmap bitmap;
    RunReleased(FilterError, [&] {
      bitmap = ToBitmap(source, order);
      Filter(settings, bitmap, ASeed);
    });
    return NewImage(std::move(bitmap), order);
  }
  py::array out = CheckImage(AOut, "out");
  if (out.shape(0) != image.shape(0) || out.shape(1) != image.shape(1))
    throw py::value_error("out must have the shape of image, " + ShapeText(image) + ", not " + ShapeText(out));
  if (!out.writeable()) throw py::value_error("out is read-only");
  // In, filtered and out without the GIL; the whole picture is read before any of out is
  // written, so out may be image itself.
  const TTargetPixels target = TargetOf(out);
  RunReleased(FilterError, [&] {
    TBitmap bitmap = ToBitmap(source, order);
    Filter(settings, bitmap, ASeed);
    FromBitmap(bitmap, target, order);
  });
  return out;
}

py::object Preview(const py::object& AImage, int32_t AWidth, int32_t AHeight, const std::string& AGroup,
                   const std::vector<std::string>& ASettings, const std::string& AOrder,
                   std::optional<uint64_t> ASeed) {
  const TOrder order = ParseOrder(AOrder);
  const py::array image = CheckImage(AImage, "image");
  if (AWidth < 1 || AHeight < 1)
    throw py::value_error("size must be (width, height), two positive integers, not (" + std::to_string(AWidth) + ", " +
                          std::to_string(AHeight) + ")");
  const TFilterSettings settings = MakeSettings(AGroup, ASettings);
  const TSourcePixels source = SourceOf(image);
  TBitmap preview;
  RunReleased(PyExc_ValueError, [&] {
    TBitmap picture = ToBitmap(source, order);
    preview = PreviewPicture(picture, TPreviewArea{AWidth, AHeight});
  });
  RunReleased(FilterError, [&] { Filter(settings, preview, ASeed); });
  return NewImage(std::move(preview), order);
}

py::object Load(const std::string& APath, const std::string& AOrder) {
  const TOrder order = ParseOrder(AOrder);
  EnsureApplication();
  TBitmap bitmap;
  RunReleased(PyExc_OSError, [&] { bitmap = LoadPictureFile(APath); });
  return NewImage(std::move(bitmap), order);
}

// AMetadataFrom: the file whose metadata the saved one keeps (empty: none); AMetadata: how
// much of it, by its word; AQuality: 0 for the type's default; APngCompression: -1 for the default.
py::list Save(const py::object& AImage, const std::string& APath, const std::string& AOrder,
              const std::string& AMetadataFrom, const std::string& AMetadata, int32_t AQuality, bool ALossless,
              int32_t APngCompression) {
  const TOrder order = ParseOrder(AOrder);
  TSaveOptions options;
  if (const auto policy = MetadataPolicyOf(AMetadata)) {
    options.Metadata = *policy;
  } else {
    std::string words;
    for (const auto& entry : MetadataPolicyWords) words += (words.empty() ? "" : ", ") + std::string(entry.second);
    Raise(PyExc_ValueError, "metadata must be one of " + words + ", not \"" + AMetadata + "\"");
  }
  if (AQuality != 0) {
    if (AQuality < MinSaveQuality || AQuality > MaxSaveQuality)
      Raise(PyExc_ValueError, "quality must be from " + std::to_string(MinSaveQuality) + " to " +
                                  std::to_string(MaxSaveQuality) + ", not " + std::to_string(AQuality));
    options.Quality = AQuality;
  }
  options.Lossless = ALossless;
  if (APngCompression != -1) {
    if (APngCompression < MinPngCompression || APngCompression > MaxPngCompression)
      Raise(PyExc_ValueError, "png_compression must be from " + std::to_string(MinPngCompression) + " to " +
                                  std::to_string(MaxPngCompression) + ", not " + std::to_string(APngCompression));
    options.PngCompression = APngCompression;
  }
  const py::array image = CheckImage(AImage, "image");
  const TSourcePixels pixels = SourceOf(image);
  EnsureApplication();
  std::vector<std::string> warnings;
  RunReleased(PyExc_OSError, [&] {
    TPictureMetadata source;
    if (!AMetadataFrom.empty() && options.Metadata != TMetadataPolicy::Strip)
      source = ReadMetadataFile(AMetadataFrom, warnings);
    SavePictureFile(ToBitmap(pixels, order), APath, options, &source, &warnings);
  });
  py::list out;
  for (const std::string& w : warnings) out.append(Text(w));
  return out;
}

py::list Groups() {
  py::list groups;
  for (const TGroupInfo& g : GroupInfos()) {
    py::list settings;
    for (const TSettingInfo& s : SettingInfos())
      if (s.Group == g.Number) settings.append(s.Name);
    py::dict d;
    d["number"] = g.Number;
    d["caption"] = g.ButtonCaption;
    d["dialog_caption"] = g.DialogCaption;
    const TSettingInfo* mode = SettingInfoOf(g.ModeField);
    d["mode_setting"] = mode ? py::object(py::str(mode->Name)) : py::object(py::none());
    d["modes"] = g.ModeCaptions;
    d["settings"] = settings;
    groups.append(d);
  }
  return groups;
}

py::dict Settings() {
  py::dict settings;
  for (const TSettingInfo& s : SettingInfos()) {
    py::dict d;
    d["group"] = s.Group;
    d["min"] = s.Min;
    d["max"] = s.Max;
    d["default"] = s.Default;
    settings[s.Name] = d;
  }
  return settings;
}

// ---- Recipes. A step crosses as (group, ["NAME=VALUE", ...], seed or None) into the
// module and as (group caption, {NAME: VALUE}, seed or None) out of it.

using TStepWire = std::tuple<std::string, std::vector<std::string>, std::optional<uint64_t>>;

TFilterSteps StepsOf(const std::vector<TStepWire>& ASteps) {
  TFilterSteps steps;
  // MakeSettings refuses a setting of another group, as apply() does.
  for (const auto& [group, assignments, seed] : ASteps)
    steps.push_back(TFilterStep{MakeSettings(group, assignments), seed});
  if (steps.empty()) Raise(PyExc_ValueError, "a recipe has at least one step");
  return steps;
}

py::list StepList(const TFilterSteps& ASteps) {
  py::list list;
  for (const TFilterStep& step : ASteps) {
    py::dict settings;
    for (const auto& [name, value] : StepSettings(step)) settings[py::str(name)] = value;
    const std::string caption = GroupInfos().at(static_cast<size_t>(step.Settings.FilterGroup)).ButtonCaption;
    list.append(
        py::make_tuple(caption, settings, step.Seed ? py::object(py::int_(*step.Seed)) : py::object(py::none())));
  }
  return list;
}

py::list ParseRecipeText(const std::string& AText) {
  try {
    return StepList(ParseRecipe(AText));
  } catch (const EUsageError& e) {
    Raise(PyExc_ValueError, e.what());
  }
}

// AName: the input file's name whose picture seeds the steps' draws (as lumaret-filter's
// for that file); None for the steps' seeds as they are.
py::object ApplyRecipe(const py::object& AImage, const std::vector<TStepWire>& ASteps,
                       const std::optional<std::string>& AName, const std::string& AOrder) {
  const TOrder order = ParseOrder(AOrder);
  const py::array image = CheckImage(AImage, "image");
  const TFilterSteps steps = StepsOf(ASteps);
  const TSourcePixels source = SourceOf(image);
  TBitmap bitmap;
  RunReleased(FilterError, [&] {
    bitmap = ToBitmap(source, order);
    ApplyFilterSteps(steps, AName ? std::optional<std::string_view>(*AName) : std::nullopt, bitmap);
  });
  return NewImage(std::move(bitmap), order);
}

// ---- The batch: lumaret-filter's words and planner, the client's part of a run.

// The batch's command line, parsed as lumaret-filter parses its own with AExtra (the batch's
// own options that take a value) and --output-dir required; its --recipe read here, so that
// the workers get the steps as words. ValueError for a usage error.
TFilterOptions BatchOptions(const std::vector<std::string>& AArgs, const std::vector<std::string>& AExtra) {
  EnsureApplication();
  try {
    return WithRecipeFile(ParseFilterOptions(AArgs, WritablePictureExtensions(), TExtraWords{AExtra, true}));
  } catch (const EUsageError& e) {
    Raise(PyExc_ValueError, e.what());
  }
}

// The plan of the options; ValueError for a usage error, OSError for a folder that cannot
// be read.
TBatchPlan PlanBatchOf(const TFilterOptions& AOptions) {
  EnsureApplication();
  try {
    return lumaret::PlanBatch(AOptions, BatchTypesOfThisBuild());
  } catch (const EUsageError& e) {
    Raise(PyExc_ValueError, e.what());
  } catch (const EPlatformError& e) {
    Raise(PyExc_OSError, e.what());
  }
}

const char* ActionWord(TBatchAction AAction) {
  switch (AAction) {
    case TBatchAction::Run: return "run";
    case TBatchAction::Skip: return "skip";
    case TBatchAction::Refuse: return "refuse";
  }
  return "";
}

// A result of lumaret.batch for the report: (status, message, warnings), the status None
// for a picture not run.
using TBatchResult = std::tuple<std::optional<int>, std::string, std::vector<std::string>>;

// Results from Python, one per entry of the plan.
std::vector<TPictureResult> ResultsOf(const std::vector<TBatchResult>& AResults) {
  std::vector<TPictureResult> results;
  for (const auto& [status, message, warnings] : AResults)
    results.push_back({status.value_or(ExitSuccess), message, {}, warnings});
  return results;
}

// How lumaret.batch's batch ended: the entries whose status is None were not run, for
// ACause.
TBatchStop StopOf(const std::vector<std::optional<int>>& AStatuses, const std::optional<std::string>& ACause,
                  size_t ARanAgain) {
  TBatchStop stop{{}, ACause.value_or(""), ARanAgain};
  for (const std::optional<int>& s : AStatuses) stop.NotRun.push_back(!s);
  return stop;
}

py::list TextList(const std::vector<std::string>& ALines) {
  py::list list;
  for (const std::string& line : ALines) list.append(Text(line));
  return list;
}

// The options of one picture's job: the job words AWords (FilterJobWords) for AInput into
// AOutput; ValueError for a usage error.
TFilterOptions JobOptions(const std::vector<std::string>& AWords, const std::string& AInput,
                          const std::string& AOutput) {
  std::vector<std::string> args = AWords;
  args.insert(args.end(), {"--", AInput, AOutput});
  EnsureApplication();
  try {
    return ParseFilterOptions(args, WritablePictureExtensions());
  } catch (const EUsageError& e) {
    Raise(PyExc_ValueError, e.what());
  }
}

// AInput of the job words AWords (FilterJobWords) filtered into AOutput: (status, message,
// notes, warnings).
py::tuple FilterPictureJob(const std::vector<std::string>& AWords, const std::string& AInput,
                           const std::string& AOutput) {
  const TFilterOptions options = JobOptions(AWords, AInput, AOutput);
  TPictureResult result;
  {
    py::gil_scoped_release release;
    result = FilterPicture(options, AInput, AOutput);
  }
  return py::make_tuple(result.Status, Text(result.Message), TextList(result.Notes), TextList(result.Warnings));
}

// AData, the bytes of the picture file AInput, filtered as the job words AWords
// (FilterJobWords) say into the bytes of AOutput: (status, message, notes, warnings, output
// bytes). Nothing is read or written on disk; the names give the types, the seed and the
// messages.
py::tuple FilterPictureBytes(const std::vector<std::string>& AWords, const std::string& AInput, const py::bytes& AData,
                             const std::string& AOutput) {
  const TFilterOptions options = JobOptions(AWords, AInput, AOutput);
  std::string input = AData;
  std::string output;
  TPictureResult result;
  {
    py::gil_scoped_release release;
    result = FilterPictureData(options, AInput, input, AOutput, output);
  }
  return py::make_tuple(result.Status, Text(result.Message), TextList(result.Notes), TextList(result.Warnings),
                        py::bytes(output));
}

int CombinedJobStatus(const std::vector<int>& AStatuses) {
  std::vector<TPictureResult> results;
  for (const int s : AStatuses) results.push_back({s, {}, {}, {}});
  return CombinedStatus(results);
}

}  // namespace
}  // namespace lumaret

PYBIND11_MODULE(_lumaret, m) {
  using namespace lumaret;
  FilterError = PyErr_NewExceptionWithDoc("lumaret.FilterError", "The filter's own error, with the system's message.",
                                          PyExc_RuntimeError, nullptr);
  if (!FilterError) throw py::error_already_set();
  m.attr("FilterError") = py::handle(FilterError);
  m.def("apply", &Apply);
  m.def("preview", &Preview);
  m.def("load", &Load);
  m.def("save", &Save);
  m.def("groups", &Groups);
  m.def("settings", &Settings);
  m.attr("__version__") = LUMARET_VERSION;
  m.def("set_threads", [](const py::int_& ACount) {
    int overflow = 0;
    const long long count = PyLong_AsLongLongAndOverflow(ACount.ptr(), &overflow);
    if (overflow == 0 && count == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || count < 0 || count > MaxThreadCount)
      throw py::value_error("set_threads takes 0 (the default) or a count from 1 to " + std::to_string(MaxThreadCount) +
                            ", not " + std::string(py::str(ACount.ptr())));
    SetThreadCount(static_cast<int>(count));
  });
  m.def("thread_count", &ThreadCount);
  m.def("picture_seed", [](uint64_t ASeed, const std::string& AName) { return PictureSeed(ASeed, AName); });
  m.def("writable_extensions", [] {
    EnsureApplication();
    return WritablePictureExtensions();
  });
  m.def("parse_recipe", &ParseRecipeText);
  m.def("recipe_steps", [](const std::vector<TStepWire>& ASteps) { return StepList(StepsOf(ASteps)); });
  m.def("recipe_text", [](const std::vector<TStepWire>& ASteps, const std::string& AComment) {
    return RecipeText(StepsOf(ASteps), AComment);
  });
  m.def("apply_recipe", &ApplyRecipe);

  py::class_<TFilterOptions>(m, "BatchOptions")
      .def_property_readonly("extra", [](const TFilterOptions& o) { return o.Extra; })
      .def_property_readonly("dry_run", [](const TFilterOptions& o) { return o.DryRun; })
      .def_property_readonly("report",
                             [](const TFilterOptions& o) {
                               return o.ReportFile ? py::object(py::bytes(*o.ReportFile)) : py::object(py::none());
                             })
      .def_property_readonly("output_dir", [](const TFilterOptions& o) { return py::bytes(o.OutputDir.value_or("")); })
      .def_property_readonly("inputs",
                             [](const TFilterOptions& o) {
                               py::list inputs;
                               for (const std::string& i : o.Inputs) inputs.append(py::bytes(i));
                               return inputs;
                             })
      // The same batch of other inputs into another DIR (the stand-in of a URL's folder).
      .def("with_inputs",
           [](const TFilterOptions& o, const std::vector<std::string>& AInputs, const std::string& AOutputDir) {
             TFilterOptions options = o;
             options.Inputs = AInputs;
             options.OutputDir = AOutputDir;
             return options;
           })
      .def_property_readonly("words", [](const TFilterOptions& o) {
        py::list words;
        for (const std::string& w : FilterJobWords(o)) words.append(py::bytes(w));
        return words;
      });
  m.def("batch_options", &BatchOptions);
  py::class_<TBatchPlan>(m, "BatchPlan")
      .def_property_readonly("output_dir", [](const TBatchPlan& p) { return py::bytes(p.OutputDir); })
      .def_property_readonly("entries",
                             [](const TBatchPlan& p) {
                               py::list entries;
                               for (const TBatchEntry& e : p.Entries)
                                 entries.append(py::make_tuple(py::bytes(e.Input), py::bytes(e.Output),
                                                               ActionWord(e.Action), Text(e.Message)));
                               return entries;
                             })
      .def_property_readonly("refused", &TBatchPlan::Refused)
      .def("text", [](const TBatchPlan& p) { return Text(BatchPlanText(p)); })
      .def("refusal_text",
           [](const TBatchPlan& p, const std::string& AProgram) { return Text(BatchRefusalText(AProgram, p)); })
      .def("make_folders",
           [](const TBatchPlan& p) {
             try {
               MakeOutputFolders(p);
             } catch (const EPlatformError& e) {
               Raise(PyExc_OSError, e.what());
             }
           })
      // The report of lumaret.batch, which can stop: ACause says why the pictures of status
      // None were not run.
      .def("write_report",
           [](const TBatchPlan& p, const std::string& APath, const std::vector<TBatchResult>& AResults,
              const std::optional<std::string>& ACause) {
             std::vector<std::optional<int>> statuses;
             for (const TBatchResult& r : AResults) statuses.push_back(std::get<0>(r));
             try {
               WriteBatchReport(APath, p, ResultsOf(AResults), StopOf(statuses, ACause, 0));
             } catch (const EPlatformError& e) {
               Raise(PyExc_OSError, e.what());
             }
           })
      // The closing lines of lumaret.batch, which can stop: a status per entry, None for one
      // not run.
      .def("summary",
           [](const TBatchPlan& p, const std::string& AProgram, const std::vector<std::optional<int>>& AStatuses,
              double ASeconds, const std::optional<std::string>& ACause, size_t ARanAgain) {
             std::vector<TPictureResult> results;
             for (const std::optional<int>& s : AStatuses) results.push_back({s.value_or(ExitSuccess), {}, {}, {}});
             return Text(BatchSummary(AProgram, p, results, ASeconds, StopOf(AStatuses, ACause, ARanAgain)));
           });
  // A picture's lines before the summary; None for one not run, which has none of its own.
  m.def("picture_lines", [](const std::string& AProgram, const std::string& AInput, std::optional<int> AStatus,
                            const std::string& AMessage, const std::vector<std::string>& ANotes,
                            const std::vector<std::string>& AWarnings) {
    return Text(PictureLines(AProgram, AInput, {AStatus.value_or(ExitSuccess), AMessage, ANotes, AWarnings}));
  });
  m.def("plan_batch", &PlanBatchOf);
  py::class_<TBatchLock>(m, "BatchLock")
      .def(py::init([](const std::string& ADir) {
        try {
          return std::make_unique<TBatchLock>(ADir);
        } catch (const EPlatformError& e) {
          Raise(PyExc_OSError, e.what());
        }
      }))
      .def("release", &TBatchLock::Release)
      .def("__enter__", [](py::object ASelf) { return ASelf; })
      .def("__exit__", [](TBatchLock& ALock, py::args) { ALock.Release(); });
  m.def("batch_help", &BatchOptionsHelp);
  m.def("progress_bar", &ProgressBar);
  m.def("filter_picture", &FilterPictureJob);
  m.def("combined_status", &CombinedJobStatus);
  m.def("filter_picture_bytes", &FilterPictureBytes);
  m.def("filter_groups_help", [] { return Text(FilterGroupsHelpText()); });
  m.def("readable_extensions", [] {
    EnsureApplication();
    return ReadablePictureExtensions();
  });
}
