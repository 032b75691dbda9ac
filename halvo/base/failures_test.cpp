/*
 * Pins down what survives when failures are wrapped: the identity of shared values, a worker's own
 * message and an errno. Each test builds a small chain with wrapErrors or one of the Error
 * factories and then asks the outermost failure. The last test runs such chains through
 * failureReply, where the order of precedence shows.
 */
#include "halvo/base/failures.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace halvo {
namespace {

TEST(Failures, SharedValuesAreFoundThroughTheWholeChain) {
  // Only the Error argument becomes a cause; the number is just printed.
  Error lock = wrapErrors("{} (process {})", ErrAlreadyRunning(), 4242);
  // The shared value now lies two levels below outer, so is() has to recurse through lock to find
  // it.
  Error outer = wrapErrors("another copy of this worker is running, on its own or for another copy of the app: {}", lock);
  EXPECT_EQ(lock.text(), "a worker is already running for this application (process 4242)");
  EXPECT_TRUE(outer.is(ErrAlreadyRunning()));
  EXPECT_FALSE(outer.is(ErrWorkerNotRunning()));
  // Identity, not text: an error that merely reads the same is not the shared value.
  EXPECT_FALSE(Error(ErrCancelled().text()).is(ErrCancelled()));
  // formatError prints an error without wrapping it.
  EXPECT_FALSE(formatError("{}", ErrCancelled()).is(ErrCancelled()));
}

TEST(Failures, WrapfWrapsEveryErrorArgument) {
  // The two causes are siblings, so a search that stopped after the first would miss
  // ErrTokenCancelled.
  Error both = wrapErrors("{}: {}", ErrCancelled(), ErrTokenCancelled());
  EXPECT_EQ(both.text(), "halvo: the request was cancelled: context canceled");
  EXPECT_TRUE(both.is(ErrCancelled()));
  EXPECT_TRUE(both.is(ErrTokenCancelled()));
}

TEST(Failures, RemoteErrorKeepsTheWorkersMessage) {
  // The prefix goes into text() alone; the message is stored apart, so that it comes back below
  // without the prefix even through a wrapper.
  Error r = Error::remote("The timer can be up to 24 hours.");
  EXPECT_EQ(r.text(), "halvo: worker refused the request: The timer can be up to 24 hours.");
  Error wrapped = wrapErrors("calling: {}", r);
  ASSERT_TRUE(wrapped.remoteMessage());
  EXPECT_EQ(*wrapped.remoteMessage(), "The timer can be up to 24 hours.");
  EXPECT_FALSE(Error("plain").remoteMessage());
}

TEST(Failures, SystemErrorsReadLikeTheRuntimesAndKeepErrno) {
  Error e = Error::system("open", "/x/y", ENOENT);
  EXPECT_EQ(e.text(), "open /x/y: no such file or directory");
  // The wrapping node holds errno 0, which counts as none, so the search goes on to the system
  // failure inside it.
  EXPECT_EQ(wrapErrors("cannot open the worker lock: {}", e).errnoValue(), ENOENT);
  EXPECT_EQ(Error("plain").errnoValue(), 0);
}

TEST(Failures, ReplyRulePicksCodeAndText) {
  struct Case {
    Error err;
    std::string code;
    std::string text;
  };
  // Each case gives the failure, then the code and text expected. A text that differs from the
  // failure's own is expected only for "refused".
  const Case cases[] = {
      {wrapErrors("x: {}", Error::remote("nope")), "refused", "nope"},
      // A remote failure wins even when a shared value is also in the chain.
      {wrapErrors("{} {}", ErrCancelled(), Error::remote("nope")), "refused", "nope"},
      {wrapErrors("{} (process 7)", ErrAlreadyRunning()), "already_running",
       "a worker is already running for this application (process 7)"},
      {wrapErrors("{}: HalvoStart has not been called, or HalvoStop has", ErrWorkerNotRunning()), "not_running",
       "halvo: the worker is not running: HalvoStart has not been called, or HalvoStop has"},
      {wrapErrors("{}: {}", ErrCancelled(), ErrTokenCancelled()), "cancelled",
       "halvo: the request was cancelled: context canceled"},
      // The first match in the fixed order decides.
      {wrapErrors("{} {}", ErrWorkerNotRunning(), ErrAlreadyRunning()), "already_running",
       "halvo: the worker is not running a worker is already running for this application"},
      {Error("already started"), "failed", "already started"},
  };
  for (const auto& c : cases) {
    auto r = failureReply(c.err);
    EXPECT_EQ(r.code, c.code) << c.err.text();
    EXPECT_EQ(r.text, c.text);
  }
}

}  // namespace
}  // namespace halvo
