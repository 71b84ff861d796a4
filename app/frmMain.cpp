#include "app/frmMain.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include <lumaret/dialog/gxErrorReport.h>
#include <lumaret/filters/Filters.h>
#include <lumaret/jobs/Recipe.h>
#include <lumaret/pictureio/PictureIO.h>
#include <lumaret/platform/Colors.h>
#include <lumaret/settings/FilterDispatch.h>
#include <lumaret/settings/FilterModes.h>

#include "app/Program.h"

namespace lumaret {
namespace {

constexpr TColor ShadeGrey = RGBColor(128, 128, 128);  // TColor 8421504

struct TButtonDesign {
  QPushButton* TfrmMain::*Field;
  const char* Caption;                // nullptr: the button caption of its group
  std::optional<TFilterGroup> Group;  // the filter group that the button opens
  int Left, Top, Width, Height;
  bool AnchorRight;  // anchored right and bottom; the others left and bottom
};

// Declared in the tab order of the bar: BoxBlur, Picture..., Adjust color, Misc, Misc2.
constexpr TButtonDesign ButtonDesigns[] = {
    {&TfrmMain::btnBlur, nullptr, TFilterGroup::BoxBlur, 87, 9, 75, 25, false},
    {&TfrmMain::btnOpen, "Picture...", std::nullopt, 538, 9, 75, 25, true},
    {&TfrmMain::btnAdjColor, nullptr, TFilterGroup::AdjustColor, 8, 9, 73, 25, false},
    {&TfrmMain::btnMisc, nullptr, TFilterGroup::Misc, 168, 9, 75, 25, false},
    {&TfrmMain::btnMisc2, nullptr, TFilterGroup::Misc2, 249, 9, 75, 25, false},
};

// The group that a group button opens, from its row above; asked of another button, does
// not compile.
consteval int32_t GroupOf(QPushButton* TfrmMain::*AButton) {
  for (const TButtonDesign& d : ButtonDesigns)
    if (d.Field == AButton && d.Group) return static_cast<int32_t>(*d.Group);
  throw std::logic_error("not a group button");
}

// "Tahoma" at 11-pixel characters where the machine has it, a sans-serif of the same pixel
// height otherwise.
QFont WindowFont() {
  const bool haveTahoma = QFontDatabase::families().contains(QStringLiteral("Tahoma"), Qt::CaseInsensitive);
  QFont font(haveTahoma ? QStringLiteral("Tahoma") : QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

TColor ToTColor(const QColor& AColor) {
  return RGBColor(static_cast<uint8_t>(AColor.red()), static_cast<uint8_t>(AColor.green()),
                  static_cast<uint8_t>(AColor.blue()));
}

// The system colours that the window and the shade strip use (clWindow, clBtnFace,
// clWindowText) taken from a palette, so that ColorToRGB follows the theme.
void SetSystemColorsFromPalette(const QPalette& APalette) {
  SetSystemColor(clWindow, ToTColor(APalette.color(QPalette::Active, QPalette::Base)));
  SetSystemColor(clBtnFace, ToTColor(APalette.color(QPalette::Active, QPalette::Window)));
  SetSystemColor(clWindowText, ToTColor(APalette.color(QPalette::Active, QPalette::WindowText)));
}

bool SamePicture(const TBitmap& A, const TBitmap& B) {
  return A.Width() == B.Width() && A.Height() == B.Height() && A.PixelFormat() == B.PixelFormat() &&
         std::equal(A.Bits(), A.Bits() + A.BytesPerRow() * A.Height(), B.Bits());
}

// For assistive technology the window is a frame and its shown picture a graphic; Qt would
// report both as plain client areas.
QAccessibleInterface* WindowAccessible(const QString& AClassName, QObject* AObject) {
  if (AClassName == QLatin1String(TfrmMain::staticMetaObject.className()))
    return new QAccessibleWidget(static_cast<QWidget*>(AObject), QAccessible::Window);
  if (AClassName == QLatin1String(TImage::staticMetaObject.className()) &&
      static_cast<TImage*>(AObject)->Mode() == TImage::imFitCentred)
    return new QAccessibleWidget(static_cast<QWidget*>(AObject), QAccessible::Graphic);
  return nullptr;
}

QString FirstLocalFile(const QMimeData* AData) {
  if (!AData || !AData->hasUrls()) return QString();
  for (const QUrl& url : AData->urls())
    if (url.isLocalFile()) return url.toLocalFile();
  return QString();
}

}  // namespace

TfrmMain::TfrmMain(QWidget* AParent)
    : QWidget(AParent),
      dlgOpen(ExecuteOpenPictureDialog),
      dlgSave(ExecuteSavePictureDialog),
      dlgSaveOptions(ExecuteSaveOptionsDialog),
      FAskSaveChanges(AskSaveChangesBox) {
  static const bool accessibleRoles = (QAccessible::installFactory(WindowAccessible), true);
  (void)accessibleRoles;
  SetSystemColorsFromPalette(palette());
  setWindowTitle(ProgramName);
  setFont(WindowFont());
  setAcceptDrops(true);
  resize(DesignClientWidth, DesignClientHeight);

  dlgPreview = new TgxFilterPreviewDialog(this);
  dlgPreview->SetControls(DesignControlLines());
  dlgPreview->SetUseBeginEnd(true);
  dlgPreview->SetPosition(poDesigned);
  dlgPreview->SetDlgHeight(512);
  // The design's caption and range never show: every group button sets its own first.
  dlgPreview->SetCaption(QStringLiteral("Boxblur"));
  dlgPreview->SetCtrlBegin(8);
  dlgPreview->SetCtrlEnd(19);
  dlgPreview->SetOnControlChange(MethodEvent(this, &TfrmMain::dlgPreviewControlChange));
  dlgPreview->SetOnImageProcess(MethodEvent(this, &TfrmMain::dlgPreviewImageProcess));
  // The filter reads only the settings, which the dialog never changes while it runs.
  dlgPreview->SetProcessOffGuiThread(true);

  imgTest = new TImage(TImage::imFitCentred, this);

  Panel1 = new QWidget(this);
  Panel1->setBackgroundRole(QPalette::Base);  // clWindow
  Panel1->setAutoFillBackground(true);
  imgShade = new TImage(TImage::imTopLeft, Panel1);

  for (const TButtonDesign& d : ButtonDesigns) {
    const char* caption = d.Caption ? d.Caption : GroupInfos().at(static_cast<size_t>(*d.Group)).ButtonCaption;
    auto* button = new QPushButton(QString::fromUtf8(caption), Panel1);
    button->setAutoDefault(false);
    this->*d.Field = button;
  }
  for (size_t i = 1; i < std::size(ButtonDesigns); ++i)
    setTabOrder(this->*ButtonDesigns[i - 1].Field, this->*ButtonDesigns[i].Field);

  const auto guarded = [this](void (TfrmMain::*AHandler)()) {
    return [this, AHandler] { GuardedCall([this, AHandler] { (this->*AHandler)(); }); };
  };
  connect(btnAdjColor, &QPushButton::clicked, this, guarded(&TfrmMain::btnAdjColorClick));
  connect(btnBlur, &QPushButton::clicked, this, guarded(&TfrmMain::btnBlurClick));
  connect(btnMisc, &QPushButton::clicked, this, guarded(&TfrmMain::btnMiscClick));
  connect(btnMisc2, &QPushButton::clicked, this, guarded(&TfrmMain::btnMisc2Click));
  connect(btnOpen, &QPushButton::clicked, this, guarded(&TfrmMain::btnOpenClick));
  CreateActions();

  AlignControls();
  FormCreate();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::FormCreate() {
  SetDefaultSettings(FSettings);
  TBitmap strip;
  strip.SetPixelFormat(pf24bit);
  strip.SetSize(width(), StripHeight);
  imgShade->SetPicture(std::move(strip));
}

void TfrmMain::FormResize() {
  TBitmap strip = imgShade->Picture();
  strip.SetWidth(width());
  DrawShadeGradient(strip, clWindow, ShadeGrey, true, false);
  imgShade->SetPicture(std::move(strip));
}

void TfrmMain::AlignControls() {
  const int w = width(), h = height();
  // Panel1: alBottom; imgTest: alClient above it; imgShade: alTop in the panel.
  Panel1->setGeometry(0, h - BarHeight, w, BarHeight);
  imgTest->setGeometry(0, 0, w, std::max(h - BarHeight, 0));
  imgShade->setGeometry(0, 0, w, StripHeight);
  // The buttons are anchored to the bottom of a bar of fixed height, so their tops stay as
  // designed; the right-anchored one keeps its distance to the right edge.
  for (const TButtonDesign& d : ButtonDesigns) {
    const int left = d.AnchorRight ? w - (DesignClientWidth - d.Left) : d.Left;
    (this->*d.Field)->setGeometry(left, d.Top, d.Width, d.Height);
  }
}

void TfrmMain::resizeEvent(QResizeEvent* AEvent) {
  QWidget::resizeEvent(AEvent);
  AlignControls();
  GuardedCall([this] { FormResize(); });
}

void TfrmMain::changeEvent(QEvent* AEvent) {
  QWidget::changeEvent(AEvent);
  if (AEvent->type() == QEvent::PaletteChange && imgShade) {
    SetSystemColorsFromPalette(palette());
    GuardedCall([this] { FormResize(); });
  }
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* AEvent) {
  if (!Working() && !FirstLocalFile(AEvent->mimeData()).isEmpty()) AEvent->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* AEvent) {
  const QString file = FirstLocalFile(AEvent->mimeData());
  if (file.isEmpty() || Working()) return;
  AEvent->acceptProposedAction();
  GuardedCall([this, &file] { OpenPictureFile(file); });
}

void TfrmMain::ShowMessage(const QString& AText) {
  if (FShowMessage) {
    FShowMessage(AText);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), AText, QMessageBox::Ok, this);
  box.exec();
}

void TfrmMain::OpenPictureFile(const QString& AFileName) {
  if (Working()) return;
  TPictureMetadata metadata;
  TBitmap loaded;
  const QString text = QStringLiteral("Opening \"%1\"...").arg(QFileInfo(AFileName).fileName());
  if (!RunWork(text, [&] {
        loaded = LoadPicture(AFileName, &metadata);
        loaded.SetPixelFormat(pf24bit);
      }))
    return;
  // Asked once the file has been read: a file that cannot be read changes nothing.
  if (!MaybeSaveChanges()) return;
  FMetadata = std::move(metadata);
  ShowNewPicture(std::move(loaded), AFileName);
}

void TfrmMain::btnOpenClick() {
  const QString file = dlgOpen ? dlgOpen(this) : QString();
  if (file.isEmpty()) return;
  OpenPictureFile(file);
}

void TfrmMain::RunGroup(int32_t AGroup) {
  if (Working()) return;
  dlgPreview->SetPicture(imgTest->Picture());
  if (dlgPreview->Picture().Width() <= 0) {
    ShowMessage(QStringLiteral("Load a image first!"));
    return;
  }
  const TGroupPreparation p = PrepareGroup(FSettings, AGroup);
  dlgPreview->SetCaption(QString::fromStdString(p.Caption));
  dlgPreview->SetCtrlBegin(p.CtrlBegin);
  dlgPreview->SetCtrlEnd(p.CtrlEnd);
  if (p.RadioIndex) dlgPreview->SetRadioBtn(*p.RadioIndex);
  for (size_t i = 0; i < p.TrackBarValues.size(); ++i)
    dlgPreview->SetTrackbarPos(static_cast<int32_t>(i + 1), p.TrackBarValues[i]);
  // A fresh seed each time the dialog opens, as the clock would give.
  FDialogSeed = (uint64_t{std::random_device{}()} << 32) | std::random_device{}();
  struct TSeedEnd {
    std::optional<uint64_t>& Seed;
    ~TSeedEnd() { Seed.reset(); }
  } seedEnd{FDialogSeed};
  if (!dlgPreview->Execute()) return;
  if (FHistory.Empty()) FHistory.Start(imgTest->SharedPicture(), false);  // a picture set from outside
  const TFilterMode* mode = SelectedMode(FSettings);
  const TFilterStep recorded{FSettings, mode && mode->DrawsRandom ? FDialogSeed : std::nullopt};
  const TFilterStep run = DialogStep();
  const std::string input = FSourceName.toStdString();
  // The filter writes a copy, which becomes the new state: the shown picture and the history
  // keep theirs until it is done, and a cancelled run is dropped.
  const TPictureHistory::TState before = FHistory.CurrentState();
  std::shared_ptr<TBitmap> after;
  const auto work = [&] {
    after = std::make_shared<TBitmap>(*before);
    ApplyFilterStep(run, input, *after);
  };
  const QString text = QStringLiteral("Applying %1...").arg(QString::fromStdString(p.Caption));
  bool done = false;
  try {
    try {
      done = RunWork(text, work);
    } catch (const std::bad_alloc&) {
      if (after) throw;
      // No room for the copy: room from the oldest steps, down to those that must stay.
      const uint64_t limit = FHistory.Limit();
      FHistory.SetLimit(0);
      FHistory.SetLimit(limit);
      done = RunWork(text, work);
    }
  } catch (...) {
    // The picture keeps what the filter wrote before its error, as a step that can be undone.
    if (after && !SamePicture(*after, *before)) RecordShownPicture(std::move(after), std::nullopt);
    throw;
  }
  if (done) RecordShownPicture(std::move(after), recorded);
}

void TfrmMain::btnAdjColorClick() { RunGroup(GroupOf(&TfrmMain::btnAdjColor)); }
void TfrmMain::btnBlurClick() { RunGroup(GroupOf(&TfrmMain::btnBlur)); }
void TfrmMain::btnMiscClick() { RunGroup(GroupOf(&TfrmMain::btnMisc)); }
void TfrmMain::btnMisc2Click() { RunGroup(GroupOf(&TfrmMain::btnMisc2)); }

void TfrmMain::dlgPreviewImageProcess(QObject*, TBitmap& ABitmap) { ApplyFilter(ABitmap); }

void TfrmMain::dlgPreviewControlChange(QObject*, int32_t AIdx, int32_t AValue) {
  ControlChange(FSettings, AIdx, AValue);
}

void TfrmMain::ApplyFilter(TBitmap& ABitmap) { ApplyFilterStep(DialogStep(), FSourceName.toStdString(), ABitmap); }

}  // namespace lumaret
