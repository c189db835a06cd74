#include "desktop/shell/gtk/folder_dialog.h"

#include <gtk/gtk.h>

namespace orvane::desktop {
namespace {

std::optional<std::filesystem::path> runFolderDialog(const std::optional<std::filesystem::path>& start) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (start) gtk_file_chooser_set_current_folder(chooser, start->c_str());
  std::optional<std::filesystem::path> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // In the file system's own bytes, which need not be UTF-8.
    if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

}  // namespace

FolderPicker gtkFolderPicker() { return FolderPicker{runFolderDialog}; }

}  // namespace orvane::desktop
