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
#include <vector>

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

// Qt's application object, made on first need (unless the host has one) and kept for the
// process's life.
void EnsureApplication() {
  static std::once_flag once;
  std::call_once(once, [] { StartHeadlessApplication("lumaret").release(); });
}

enum class TOrder { Rgb, Bgr };

TOrder ParseOrder(const std::string& AOrder) {
  if (AOrder == "rgb") return TOrder::Rgb;
  if (AOrder == "bgr") return TOrder::Bgr;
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

// One row of pixels from ASource (pixel and channel distances ASx, ASc) to ADest (ADx,
// ADc), the first channel and the third swapped when ASwap. Rows of packed pixels take
// the loops with constant distances, which the compiler vectorises.
void CopyRow(const uint8_t* ASource, py::ssize_t ASx, py::ssize_t ASc, uint8_t* ADest, py::ssize_t ADx, py::ssize_t ADc,
             int AWidth, bool ASwap) {
  const size_t n = static_cast<size_t>(AWidth);
  if (ASx == 3 && ASc == 1 && ADx == 3 && ADc == 1) {
    if (!ASwap) {
      std::memcpy(ADest, ASource, 3 * n);
      return;
    }
    for (size_t x = 0; x < 3 * n; x += 3)
      ADest[x] = ASource[x + 2], ADest[x + 1] = ASource[x + 1], ADest[x + 2] = ASource[x];
    return;
  }
  const py::ssize_t first = ASwap ? 2 : 0, third = 2 - first;
  for (int x = 0; x < AWidth; ++x, ASource += ASx, ADest += ADx)
    ADest[0] = ASource[first * ASc], ADest[ADc] = ASource[ASc], ADest[2 * ADc] = ASource[third * ASc];
}

// Copies the array, whatever its strides, into a 24-bit bitmap (B, G, R).
TBitmap ToBitmap(const py::array& AArray, TOrder AOrder) {
  const int height = static_cast<int>(AArray.shape(0)), width = static_cast<int>(AArray.shape(1));
  TBitmap bitmap(width, height, pf24bit);
  const auto* base = static_cast<const uint8_t*>(AArray.data());
  for (int y = 0; y < height; ++y)
    CopyRow(base + y * AArray.strides(0), AArray.strides(1), AArray.strides(2), bitmap.ScanLine(y), 3, 1, width,
            AOrder == TOrder::Rgb);
  return bitmap;
}

// Copies the bitmap into AArray (same height and width, any strides).
void FromBitmap(const TBitmap& ABitmap, py::array& AArray, TOrder AOrder) {
  const int height = ABitmap.Height(), width = ABitmap.Width();
  auto* base = static_cast<uint8_t*>(AArray.mutable_data());
  for (int y = 0; y < height; ++y)
    CopyRow(ABitmap.ScanLine(y), BytesPerPixel(ABitmap.PixelFormat()), 1, base + y * AArray.strides(0),
            AArray.strides(1), AArray.strides(2), width, AOrder == TOrder::Rgb);
}

py::array NewImage(const TBitmap& ABitmap, TOrder AOrder) {
  py::array_t<uint8_t> a(
      {static_cast<py::ssize_t>(ABitmap.Height()), static_cast<py::ssize_t>(ABitmap.Width()), py::ssize_t{3}});
  py::array result = a;
  FromBitmap(ABitmap, result, AOrder);
  return result;
}

// The stored settings at their defaults, the group AGroup (number or caption) and the
// "NAME=VALUE" assignments, checked as lumaret-filter checks them.
TFilterSettings MakeSettings(const std::string& AGroup, const std::vector<std::string>& AAssignments) {
  TFilterSettings settings;
  SetDefaultSettings(settings);
  try {
    settings.FilterGroup = ParseGroup(AGroup);
    for (const std::string& a : AAssignments) ApplySetting(settings, a);
  } catch (const EUnknownSetting& e) {
    Raise(PyExc_TypeError, e.what());
  } catch (const EUsageError& e) {
    Raise(PyExc_ValueError, e.what());
  }
  return settings;
}

// Runs AWork without the GIL; an EPlatformError of it becomes the Python exception AType
// once the GIL is held again.
template <class TWork>
void RunReleased(PyObject* AType, TWork&& AWork) {
  std::optional<std::string> error;
  {
    py::gil_scoped_release release;
    try {
      AWork();
    } catch (const EPlatformError& e) {
      error = e.what();
    }
  }
  if (error) Raise(AType, *error);
}

// Runs the filter without the GIL; its own error becomes FilterError.
void RunFilter(const TFilterSettings& ASettings, TBitmap& ABitmap, std::optional<uint64_t> ASeed) {
  RunReleased(FilterError, [&] {
    std::optional<TRandomSeedScope> seeded;
    if (ASeed) seeded.emplace(*ASeed);
    ApplyFilter(ASettings, ABitmap);
  });
}

py::object Apply(const py::object& AImage, const std::string& AGroup, const std::vector<std::string>& ASettings,
                 const py::object& AOut, const std::string& AOrder, std::optional<uint64_t> ASeed) {
  const TOrder order = ParseOrder(AOrder);
  const py::array image = CheckImage(AImage, "image");
  const TFilterSettings settings = MakeSettings(AGroup, ASettings);
  std::optional<py::array> out;
  if (!AOut.is_none()) {
    out = CheckImage(AOut, "out");
    if (out->shape(0) != image.shape(0) || out->shape(1) != image.shape(1))
      throw py::value_error("out must have the shape of image, " + ShapeText(image) + ", not " + ShapeText(*out));
    if (!out->writeable()) throw py::value_error("out is read-only");
  }
  TBitmap bitmap = ToBitmap(image, order);
  RunFilter(settings, bitmap, ASeed);
  if (!out) return NewImage(bitmap, order);
  FromBitmap(bitmap, *out, order);
  return *out;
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
  TBitmap picture = ToBitmap(image, order);
  TBitmap preview;
  try {
    preview = PreviewPicture(picture, TPreviewArea{AWidth, AHeight});
  } catch (const EPlatformError& e) {
    Raise(PyExc_ValueError, e.what());
  }
  RunFilter(settings, preview, ASeed);
  return NewImage(preview, order);
}

py::object Load(const std::string& APath, const std::string& AOrder) {
  const TOrder order = ParseOrder(AOrder);
  EnsureApplication();
  TBitmap bitmap;
  RunReleased(PyExc_OSError, [&] { bitmap = LoadPictureFile(APath); });
  return NewImage(bitmap, order);
}

// AMetadataFrom: the file whose metadata the saved one keeps (empty: none); AMetadata: how
// much of it, by its word; AQuality: 0 for the type's default.
py::list Save(const py::object& AImage, const std::string& APath, const std::string& AOrder,
              const std::string& AMetadataFrom, const std::string& AMetadata, int32_t AQuality, bool ALossless) {
  const TOrder order = ParseOrder(AOrder);
  TSaveOptions options;
  if (const auto policy = MetadataPolicyOf(AMetadata)) {
    options.Metadata = *policy;
  } else {
    std::string words;
    for (const auto& entry : kMetadataPolicyWords) words += (words.empty() ? "" : ", ") + std::string(entry.second);
    Raise(PyExc_ValueError, "metadata must be one of " + words + ", not \"" + AMetadata + "\"");
  }
  if (AQuality != 0) {
    if (AQuality < MinSaveQuality || AQuality > MaxSaveQuality)
      Raise(PyExc_ValueError, "quality must be from " + std::to_string(MinSaveQuality) + " to " +
                                  std::to_string(MaxSaveQuality) + ", not " + std::to_string(AQuality));
    options.Quality = AQuality;
  }
  options.Lossless = ALossless;
  const TBitmap bitmap = ToBitmap(CheckImage(AImage, "image"), order);
  EnsureApplication();
  std::vector<std::string> warnings;
  RunReleased(PyExc_OSError, [&] {
    TPictureMetadata source;
    if (!AMetadataFrom.empty() && options.Metadata != TMetadataPolicy::Strip)
      source = ReadMetadataFile(AMetadataFrom, warnings);
    SavePictureFile(bitmap, APath, options, &source, &warnings);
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
  for (const auto& [group, assignments, seed] : ASteps) {
    TFilterStep step{MakeSettings(group, assignments), seed};
    for (const std::string& a : assignments) {
      const std::string name = a.substr(0, a.find('='));
      for (const TSettingInfo& info : SettingInfos())
        if (name == info.Name && info.Group != step.Settings.FilterGroup)
          Raise(PyExc_TypeError, name + " is a setting of the group \"" +
                                     GroupInfos().at(static_cast<size_t>(info.Group)).ButtonCaption + "\", not of \"" +
                                     GroupInfos().at(static_cast<size_t>(step.Settings.FilterGroup)).ButtonCaption +
                                     "\"");
    }
    steps.push_back(step);
  }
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
  TBitmap bitmap = ToBitmap(image, order);
  RunReleased(FilterError,
              [&] { ApplyFilterSteps(steps, AName ? std::optional<std::string_view>(*AName) : std::nullopt, bitmap); });
  return NewImage(bitmap, order);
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

// Results from Python, one (status, message, warnings) per entry of the plan.
std::vector<TPictureResult> ResultsOf(
    const std::vector<std::tuple<int, std::string, std::vector<std::string>>>& AResults) {
  std::vector<TPictureResult> results;
  for (const auto& [status, message, warnings] : AResults) results.push_back({status, message, {}, warnings});
  return results;
}

// AInput of the job words AWords (FilterJobWords) filtered into AOutput: (status, message,
// warnings).
py::tuple FilterPictureJob(const std::vector<std::string>& AWords, const std::string& AInput,
                           const std::string& AOutput) {
  std::vector<std::string> args = AWords;
  args.insert(args.end(), {"--", AInput, AOutput});
  EnsureApplication();
  TFilterOptions options;
  try {
    options = ParseFilterOptions(args, WritablePictureExtensions());
  } catch (const EUsageError& e) {
    Raise(PyExc_ValueError, e.what());
  }
  TPictureResult result;
  {
    py::gil_scoped_release release;
    result = FilterPicture(options, AInput, AOutput);
  }
  py::list warnings;
  for (const std::string& w : result.Warnings) warnings.append(Text(w));
  return py::make_tuple(result.Status, Text(result.Message), warnings);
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
  m.def("set_threads", [](int ACount) {
    if (ACount < 0)
      throw py::value_error("set_threads takes 0 (the default) or a positive count, not " + std::to_string(ACount));
    SetThreadCount(ACount);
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
      .def("write_report",
           [](const TBatchPlan& p, const std::string& APath,
              const std::vector<std::tuple<int, std::string, std::vector<std::string>>>& AResults) {
             try {
               WriteBatchReport(APath, p, ResultsOf(AResults));
             } catch (const EPlatformError& e) {
               Raise(PyExc_OSError, e.what());
             }
           })
      .def("summary", [](const TBatchPlan& p, const std::string& AProgram,
                         const std::vector<std::tuple<int, std::string, std::vector<std::string>>>& AResults,
                         double ASeconds) { return Text(BatchSummary(AProgram, p, ResultsOf(AResults), ASeconds)); });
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
}
