#include "common/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(Error, IsFindsSentinelThroughCausesAndJoin) {
  const Error wrapped("read request: context canceled", errCanceled());
  EXPECT_TRUE(wrapped.is(errCanceled()));
  EXPECT_FALSE(wrapped.is(errDeadlineExceeded()));
  // A different error with the same text is not the sentinel.
  EXPECT_FALSE(Error("context canceled").is(errCanceled()));

  const Error joined = Error::join({Error("first"), Error("outer", errDeadlineExceeded())});
  EXPECT_EQ(joined.message(), "first\nouter");
  EXPECT_TRUE(joined.is(errDeadlineExceeded()));
}

TEST(Error, PathErrorHasGoFormAndErrno) {
  const Error e = Error::pathError("open", "/nope", ENOENT);
  EXPECT_EQ(e.message(), "open /nope: no such file or directory");
  EXPECT_TRUE(e.isNotExist());
  EXPECT_TRUE(Error("wrap", e).isNotExist());
  EXPECT_EQ(Error("wrap", e).errnum(), ENOENT);
}

}  // namespace
}  // namespace orvane
