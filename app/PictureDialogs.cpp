/*
 * Builds and runs the modal dialogs for opening, saving, save options and unsaved changes, and
 * answers which extensions can be written. Both file dialogs go through one helper, which
 * redirects the toolkit's settings before it constructs the dialog and returns an empty string on
 * Cancel. The save side derives its filter entries from the picture type table, and the filter
 * text is also the key that leads back from the selected entry to a default extension. The save
 * options dialog works on widgets alone and builds its result only after OK.
 */
#include "app/PictureDialogs.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <lumaret/pictureio/PictureIO.h>

#include "app/Program.h"

namespace lumaret {
namespace {

// Keeps the toolkit from writing user settings (the file dialog's history) for the rest of
// the process: their user scope is pointed at a temporary directory removed at exit.
void KeepNoUserSettings() {
  // The directory is a static declared before the flag, so it exists when the initializer below
  // runs and lasts until exit. Later calls find both initialized and do nothing.
  static const QTemporaryDir dir;
  static const bool done = [] {
    // Without a temporary directory the settings go to a path that cannot be created.
    const QString path = dir.isValid() ? dir.path() : QStringLiteral("/dev/null/lumaret");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
    return true;
  }();
  (void)done;
}

// The toolkit's own file dialog for picture files of AFilter, opening an existing file or
// saving to any; a desktop's native chooser would keep its own history. AConfigure sets
// the rest before it runs. Returns the chosen file, or an empty string on Cancel.
QString ExecutePictureFileDialog(QWidget* AParent, QFileDialog::AcceptMode AMode, const QString& AFilter,
                                 const std::function<void(QFileDialog&)>& AConfigure = {}) {
  // Must come before the dialog is constructed, because QSettings::setPath has no effect on
  // QSettings objects that already exist.
  KeepNoUserSettings();
  QFileDialog dialog(AParent);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(AMode);
  dialog.setFileMode(AMode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setNameFilter(AFilter);
  // Runs after the filters are set, since a callback may select one of them by its text.
  if (AConfigure) AConfigure(dialog);
  if (dialog.exec() != QDialog::Accepted) return QString();
  return dialog.selectedFiles().value(0);
}

// The writable types, the extensions of one type together ("jpeg jpg"), in the table's order.
std::vector<QStringList> WritableTypes() {
  // Each inner list keeps its type's extension order; the first one names the type in its filter
  // and is the suffix added to a bare name.
  std::vector<QStringList> result;
  for (const TPictureFileType& type : PictureFileTypes()) {
    if (!type.Writable) continue;
    QStringList extensions;
    for (const std::string& e : type.Extensions) extensions << QString::fromStdString(e);
    result.push_back(extensions);
  }
  return result;
}

// For "jpeg jpg" this gives "JPEG pictures (*.jpeg *.jpg)". The list must not be empty, as its
// first entry is read unchecked.
QString NameFilter(const QStringList& AExtensions) {
  QStringList patterns;
  for (const QString& e : AExtensions) patterns << QStringLiteral("*.") + e;
  return QStringLiteral("%1 pictures (%2)").arg(AExtensions.first().toUpper(), patterns.join(' '));
}

}  // namespace

QString ExecuteOpenPictureDialog(QWidget* AParent) {
  return ExecutePictureFileDialog(AParent, QFileDialog::AcceptOpen, OpenPictureDialogFilter());
}

QString WritableExtensionOf(const QString& AFileName) {
  // Only the part after the last dot counts: "a.b.PNG" gives "png". A name without a dot gives an
  // empty suffix.
  const QString ext = QFileInfo(AFileName).suffix().toLower();
  for (const std::string& e : WritablePictureExtensions())
    if (ext == QString::fromStdString(e)) return ext;
  return QString();
}

std::optional<TPictureFileType> WritableTypeOf(const QString& AFileName) {
  const std::string ext = QFileInfo(AFileName).suffix().toLower().toStdString();
  for (const TPictureFileType& type : PictureFileTypes())
    if (type.Writable && std::find(type.Extensions.begin(), type.Extensions.end(), ext) != type.Extensions.end())
      return type;
  return std::nullopt;
}

TSaveOptions DefaultSaveOptions(const TPictureFileType& AType) {
  TSaveOptions options;
  options.Quality = AType.DefaultQuality.value_or(LossyStartQuality);
  // Lossless starts on only for a type with a lossless form and no default quality, which then
  // also gets quality 90. A default quality of 75 would give 75 with lossless off.
  options.Lossless = !AType.DefaultQuality && AType.LosslessForm;
  return options;
}

std::optional<TSaveOptions> ExecuteSaveOptionsDialog(QWidget* AParent, const TPictureFileType& AType,
                                                     const TSaveOptions& AProposed) {
  const QString name = QString::fromStdString(AType.Extensions.front()).toUpper();
  QDialog dialog(AParent);
  dialog.setWindowTitle(QStringLiteral("Save as %1").arg(name));
  auto* form = new QFormLayout(&dialog);
  auto* slider = new QSlider(Qt::Horizontal, &dialog);
  auto* number = new QSpinBox(&dialog);
  // The ranges go before the values, because setValue clamps to the range in force, 0 to 99 by
  // default.
  slider->setRange(MinSaveQuality, MaxSaveQuality);
  number->setRange(MinSaveQuality, MaxSaveQuality);
  // The proposed quality wins, then the type's default, then LossyStartQuality.
  const int quality = AProposed.Quality.value_or(AType.DefaultQuality.value_or(LossyStartQuality));
  slider->setValue(quality);
  number->setValue(quality);
  // The two controls drive each other. This does not loop, because valueChanged is emitted only
  // when the value really changes.
  QObject::connect(slider, &QSlider::valueChanged, number, &QSpinBox::setValue);
  QObject::connect(number, &QSpinBox::valueChanged, slider, &QSlider::setValue);
  auto* row = new QHBoxLayout;
  row->addWidget(slider, 1);
  row->addWidget(number);
  auto* label = new QLabel(QStringLiteral("&Quality:"), &dialog);
  label->setBuddy(number);
  slider->setAccessibleName(QStringLiteral("Quality"));
  form->addRow(label, row);
  // Stays null for a type without a lossless form; the result below tests it before reading the
  // box.
  QCheckBox* lossless = nullptr;
  if (AType.LosslessForm) {
    lossless = new QCheckBox(QStringLiteral("&Lossless"), &dialog);
    lossless->setChecked(AProposed.Lossless);
    const auto follow = [slider, number, label](bool AChecked) {
      for (QWidget* w : std::initializer_list<QWidget*>{slider, number, label}) w->setEnabled(!AChecked);
    };
    QObject::connect(lossless, &QCheckBox::toggled, &dialog, follow);
    // The box was set before the connection existed, so the initial enabled state is applied by
    // hand.
    follow(AProposed.Lossless);
    form->addRow(lossless);
  }
  auto* note =
      new QLabel(QStringLiteral("Used for every %1 picture saved until %2 ends.").arg(name, ProgramName), &dialog);
  note->setWordWrap(true);
  form->addRow(note);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  form->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  TSaveOptions chosen = AProposed;
  // The number is stored even when lossless is checked; disabling the spin box does not clear its
  // value.
  chosen.Quality = number->value();
  chosen.Lossless = lossless && lossless->isChecked();
  return chosen;
}

QString SavePictureDialogFilter() {
  QStringList filters;
  for (const QStringList& type : WritableTypes()) filters << NameFilter(type);
  // QFileDialog splits a filter string into entries at ";;".
  return filters.join(QStringLiteral(";;"));
}

QString ExecuteSavePictureDialog(QWidget* AParent, const QString& AProposed) {
  const std::vector<QStringList> types = WritableTypes();
  // The chosen type gives the extension of a name typed without one.
  const auto suffixFor = [types](const QString& AFilter) {
    // Compares whole filter texts, so both sides must come from NameFilter.
    for (const QStringList& type : types)
      if (NameFilter(type) == AFilter) return type.first();
    return QString();
  };
  const auto selectProposed = [&](QFileDialog& ADialog) {
    // Handles later changes of the type; the suffix for the initial type is set directly below.
    QObject::connect(&ADialog, &QFileDialog::filterSelected, &ADialog,
                     [&ADialog, suffixFor](const QString& AFilter) { ADialog.setDefaultSuffix(suffixFor(AFilter)); });
    // Empty for a name that cannot be written; then no type matches and the dialog keeps its first
    // filter.
    const QString ext = WritableExtensionOf(AProposed);
    for (const QStringList& type : types)
      if (type.contains(ext)) ADialog.selectNameFilter(NameFilter(type));
    ADialog.setDefaultSuffix(suffixFor(ADialog.selectedNameFilter()));
    // A proposed name without a folder resolves to the current working directory. The folder is
    // set first, so that the bare name is then selected within it.
    ADialog.setDirectory(QFileInfo(AProposed).absolutePath());
    ADialog.selectFile(QFileInfo(AProposed).fileName());
  };
  return ExecutePictureFileDialog(AParent, QFileDialog::AcceptSave, SavePictureDialogFilter(), selectProposed);
}

TSaveAnswer AskSaveChangesBox(QWidget* AParent, const QString& AName) {
  QMessageBox box(QMessageBox::Warning, ProgramName, QStringLiteral("\"%1\" has unsaved changes.").arg(AName),
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, AParent);
  box.setInformativeText(QStringLiteral("Do you want to save them?"));
  box.setDefaultButton(QMessageBox::Save);
  // Escape or closing the box counts as Cancel, so dismissing the question never discards changes.
  switch (box.exec()) {
    case QMessageBox::Save: return saSave;
    case QMessageBox::Discard: return saDiscard;
    default: return saCancel;
  }
}

}  // namespace lumaret
