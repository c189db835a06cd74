#include "session_host/session_host.h"

int main(int argc, char** argv) { orvane::session_host::runSessionHost(argc, argv); }
