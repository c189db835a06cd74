#pragma once
// Failures as values: a message plus an optional chain (or tree, after join)
// of causes. Identity is shared by copies, so a sentinel declared once can be
// recognised anywhere in a chain with is().

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace orvane {

class Error {
 public:
  // An error with its own text and no cause.
  explicit Error(std::string message);
  // An error whose text is already complete and which wraps `cause`
  // (what Go's %w produces: the text usually contains the cause's text).
  Error(std::string message, Error cause);
  // The same with several wrapped errors (Go's %w given more than once).
  Error(std::string message, std::vector<Error> causes);

  // An error that carries a system errno; isErrno() finds it in a chain.
  static Error fromErrno(std::string message, int errnum);
  // "<op> <path>: <strerror>", the form of Go's *PathError.
  static Error pathError(std::string_view op, std::string_view path, int errnum);
  // Joins errors the way Go's errors.Join does: texts on separate lines, each
  // error stays reachable through is().
  static Error join(std::vector<Error> errors);
  // An error that carries a record of its own (Go's typed errors, such as
  // a failed answer with its status); as<T>() finds it in a chain.
  template <typename T>
  static Error withDetail(std::string message, T detail) {
    return Error(std::make_shared<const Node>(
        Node{std::move(message), {}, 0, std::make_shared<const T>(std::move(detail)), &typeid(T)}));
  }

  const std::string& message() const { return node_->message; }
  const std::vector<Error>& causes() const { return node_->causes; }
  // The errno this error or any cause carries, 0 when none does.
  int errnum() const;

  // True when this error or anything it wraps is `target` (the same value,
  // or a copy of it).
  bool is(const Error& target) const;
  bool isErrno(int errnum) const;
  bool isNotExist() const;

  // The record of type T that this error or the first error it wraps that
  // has one carries (errors.As); null when none does.
  template <typename T>
  const T* as() const {
    if (node_->detailType != nullptr && *node_->detailType == typeid(T)) {
      return static_cast<const T*>(node_->detail.get());
    }
    for (const Error& c : node_->causes) {
      if (const T* found = c.template as<T>()) return found;
    }
    return nullptr;
  }

 private:
  struct Node {
    std::string message;
    std::vector<Error> causes;
    int errnum = 0;
    std::shared_ptr<const void> detail;
    const std::type_info* detailType = nullptr;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }

// Sentinels shared across libraries.
const Error& errCanceled();          // "context canceled"
const Error& errDeadlineExceeded();  // "context deadline exceeded"
const Error& errClosed();            // "use of closed network connection"
const Error& errEOF();               // "EOF"
const Error& errUnexpectedEOF();     // "unexpected EOF"

}  // namespace orvane
