// Runs one published shell script the way the agent program runs a session
// operation's script, in whatever terminal it was started in:
//   session_script_probe <operation> <script file> <outcome file>
// The outcome file gets "ok" or the failure text, then the result variables.

#include <cstdio>
#include <fstream>
#include <sstream>

#include "agent/agentjob/registered_script.h"
#include "agent/agentjob/script_test_support.h"

int main(int argc, char** argv) {
  using namespace orvane;
  if (argc != 4) return 2;
  std::ostringstream content;
  content << std::ifstream(argv[2]).rdbuf();
  agentjob::Request request;
  request.agentId = "codex";
  request.operation = argv[1];
  request.resultVars = std::make_shared<agentjob::ResultVars>();
  const auto script = agentjob::testsupport::publishedScript("session", content.str());
  const auto ran = agentjob::runRegisteredScript(Context::background(), "", log::StructuredLogger::discard(), request,
                                                 agentjob::testsupport::methodProfile(script));
  std::ofstream outcome(argv[3]);
  outcome << (ran.result ? "ok" : ran.result.error().message()) << "\n";
  for (const auto& [name, value] : *request.resultVars) outcome << name << "=" << value << "\n";
  return 0;
}
