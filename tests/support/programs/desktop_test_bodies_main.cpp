// orvane-desktop with one test body standing in for a command whose family
// has not given it one: `session_stream_start` sends 200 messages {"seq": i}
// on its `onEvent` channel from another thread (some before its answer, some
// after) and answers "stream-1". The page's bridge contract runs its channel
// case against this program; everything else is the real desktop.

#include "desktop/appcontext/embedded_assets.h"
#include "desktop/families/command_families.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "platform/thread.h"

namespace {

using namespace orvane;
using namespace orvane::desktop;

constexpr int kStreamMessages = 200;

void registerTestBodies(CommandRegistry& registry) {
  registerCommandFamilies(registry);
  registry.replace(
      "session_stream_start",
      [](CommandContext&, std::string, Channel onEvent) -> Result<json::Value> {
        platform::startThread("test-stream", [onEvent] {
          for (int seq = 0; seq < kStreamMessages; ++seq) {
            if (!onEvent.send({{"seq", seq}})) return;
          }
        }).detach();
        return json::Value("stream-1");
      },
      Arg<std::string>{"sessionId"}, Arg<Channel>{"onEvent"});
}

}  // namespace

int main(int argc, char** argv) { runDesktopProgram(argc, argv, embeddedAssets(), registerTestBodies); }
