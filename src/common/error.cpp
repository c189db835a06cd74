#include "common/error.h"

#include <cerrno>
#include <cstring>

namespace orvane {

Error::Error(std::string message) : node_(std::make_shared<const Node>(Node{std::move(message), {}, 0, nullptr, nullptr})) {}

Error::Error(std::string message, Error cause)
    : node_(std::make_shared<const Node>(Node{std::move(message), {std::move(cause)}, 0, nullptr, nullptr})) {}

Error::Error(std::string message, std::vector<Error> causes)
    : node_(std::make_shared<const Node>(Node{std::move(message), std::move(causes), 0, nullptr, nullptr})) {}

Error Error::fromErrno(std::string message, int errnum) {
  return Error(std::make_shared<const Node>(Node{std::move(message), {}, errnum, nullptr, nullptr}));
}

Error Error::pathError(std::string_view op, std::string_view path, int errnum) {
  std::string text;
  text.reserve(op.size() + path.size() + 40);
  text.append(op).append(" ").append(path).append(": ").append(std::strerror(errnum));
  // Go's messages are lower-case ("no such file or directory").
  if (const auto colon = text.rfind(": "); colon != std::string::npos && colon + 2 < text.size()) {
    char& first = text[colon + 2];
    if (first >= 'A' && first <= 'Z') first = static_cast<char>(first - 'A' + 'a');
  }
  return fromErrno(std::move(text), errnum);
}

Error Error::join(std::vector<Error> errors) {
  std::string text;
  for (const Error& e : errors) {
    if (!text.empty()) text += '\n';
    text += e.message();
  }
  return Error(std::make_shared<const Node>(Node{std::move(text), std::move(errors), 0, nullptr, nullptr}));
}

int Error::errnum() const {
  if (node_->errnum != 0) return node_->errnum;
  for (const Error& c : node_->causes) {
    if (const int n = c.errnum(); n != 0) return n;
  }
  return 0;
}

bool Error::is(const Error& target) const {
  if (node_ == target.node_) return true;
  for (const Error& c : node_->causes) {
    if (c.is(target)) return true;
  }
  return false;
}

bool Error::isErrno(int errnum) const {
  if (node_->errnum == errnum) return true;
  for (const Error& c : node_->causes) {
    if (c.isErrno(errnum)) return true;
  }
  return false;
}

bool Error::isNotExist() const { return isErrno(ENOENT); }

const Error& errCanceled() {
  static const Error e("context canceled");
  return e;
}
const Error& errDeadlineExceeded() {
  static const Error e("context deadline exceeded");
  return e;
}
const Error& errClosed() {
  static const Error e("use of closed network connection");
  return e;
}
const Error& errEOF() {
  static const Error e("EOF");
  return e;
}
const Error& errUnexpectedEOF() {
  static const Error e("unexpected EOF");
  return e;
}

}  // namespace orvane
