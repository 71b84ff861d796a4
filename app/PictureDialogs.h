#pragma once
// The window's picture dialogs: the toolkit's open and save dialogs for picture files, which
// write no user settings, the options of a save to a type that takes a quality, and the
// question about unsaved changes.
#include <QString>
#include <QWidget>
#include <optional>

#include <lumaret/pictureio/PictureIO.h>
#include <lumaret/pictureio/SaveOptions.h>

namespace lumaret {

// The default open-picture dialog: every readable picture type. Returns the chosen file,
// or an empty string on Cancel.
QString ExecuteOpenPictureDialog(QWidget* AParent);

// The default save-picture dialog: the writable types, AProposed's folder, name and type
// selected, the toolkit's overwrite question. Returns the chosen file, or an empty string
// on Cancel.
QString ExecuteSavePictureDialog(QWidget* AParent, const QString& AProposed);
// Its filter: one entry per writable type, the extensions of one type together.
QString SavePictureDialogFilter();
// The lower-case extension of AFileName when pictures of that type are written, else empty.
QString WritableExtensionOf(const QString& AFileName);
// The type that AFileName is written as, by its extension; nullopt when it is not written.
std::optional<TPictureFileType> WritableTypeOf(const QString& AFileName);

// Where the save options dialog starts for a type that takes a quality: its default quality,
// or, for a type that is lossless unless a quality is asked for, its lossless form with the
// quality at LossyStartQuality once the form is left.
constexpr int32_t LossyStartQuality = 90;
TSaveOptions DefaultSaveOptions(const TPictureFileType& AType);
// The default save options dialog of a type that takes a quality: the quality
// (MinSaveQuality..MaxSaveQuality, a slider and a number) and the lossless form where the
// type has one, which sets the quality aside. Starts from AProposed; returns the choice, or
// nullopt on Cancel. The metadata policy stays AProposed's.
std::optional<TSaveOptions> ExecuteSaveOptionsDialog(QWidget* AParent, const TPictureFileType& AType,
                                                     const TSaveOptions& AProposed);

// Whether the unsaved changes of a picture are saved first.
enum TSaveAnswer { saSave, saDiscard, saCancel };
// The default question about the unsaved changes of the picture named AName: Save, Discard
// or Cancel.
TSaveAnswer AskSaveChangesBox(QWidget* AParent, const QString& AName);

}  // namespace lumaret
