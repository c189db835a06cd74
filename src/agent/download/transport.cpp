#include "agent/download/transport.h"

namespace orvane::download {

const Error& errInvalidRedirect() {
  static const Error e("invalid download redirect");
  return e;
}

}  // namespace orvane::download
