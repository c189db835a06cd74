#pragma once
// The folder picker on GTK: a modal GtkFileChooserDialog for folders.

#include "desktop/sessions/folder_picker.h"

namespace orvane::desktop {

// Main thread only.
FolderPicker gtkFolderPicker();

}  // namespace orvane::desktop
