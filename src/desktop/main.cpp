#include "desktop/appcontext/embedded_assets.h"
#include "desktop/families/command_families.h"
#include "desktop/shell/gtk/gtk_shell.h"

int main(int argc, char** argv) {
  orvane::desktop::runDesktopProgram(argc, argv, orvane::desktop::embeddedAssets(),
                                     orvane::desktop::registerCommandFamilies);
}
