#pragma once
// The window's picture dialogs: the toolkit's open and save dialogs for picture files, which
// write no user settings, and the question about unsaved changes.
#include <QString>
#include <QWidget>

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

// Whether the unsaved changes of a picture are saved first.
enum TSaveAnswer { saSave, saDiscard, saCancel };
// The default question about the unsaved changes of the picture named AName: Save, Discard
// or Cancel.
TSaveAnswer AskSaveChangesBox(QWidget* AParent, const QString& AName);

}  // namespace lumaret
