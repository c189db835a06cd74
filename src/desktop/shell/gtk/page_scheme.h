#pragma once
// Serves the embedded page under the app's own origin ("orvane://app/…").

#include <webkit2/webkit2.h>

#include "desktop/appcontext/app_context.h"

namespace orvane::desktop {

// `context` must outlive the web context.
void registerPageScheme(WebKitWebContext* webContext, const AppContext& context);

}  // namespace orvane::desktop
