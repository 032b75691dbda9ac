/*
 * Checks, through the tokens of the sources the table hands out, whom a cancellation reaches when
 * a number is reused, is 0 or has a parent, and when waiting ends.
 */
#include "halvo/base/request_table.hpp"

#include <gtest/gtest.h>

namespace halvo {
namespace {

using namespace std::chrono_literals;

TEST(RequestTable, ACancelReachesTheRequestThatNowHoldsTheNumber) {
  RequestTable table;
  auto first = table.begin(5);
  auto second = table.begin(5);  // takes the number over
  table.end(5, first);           // must leave the second's entry alone
  EXPECT_TRUE(first->token().cancelled());
  EXPECT_FALSE(second->token().cancelled());
  table.cancel(7);  // nothing runs under 7
  EXPECT_FALSE(second->token().cancelled());
  // The second begin replaced the entry under 5, and end(5, first) did not match it, so this finds
  // second.
  table.cancel(5);
  EXPECT_TRUE(second->token().cancelled());
  EXPECT_EQ(second->token().err()->text(), "context canceled");
  table.end(5, second);
}

TEST(RequestTable, NumberZeroIsCancellableOnlyWhereAsked) {
  struct Case {
    NumberZero zero;
    bool cancelled;
  };
  for (auto c : {Case{NumberZero::Cancellable, true}, Case{NumberZero::NotCancellable, false}}) {
    RequestTable table(c.zero);
    auto source = table.begin(0);
    table.cancel(0);
    EXPECT_EQ(source->token().cancelled(), c.cancelled);
    // Works without an entry too: end finds nothing to erase for an uncancellable 0 and still
    // lowers the count.
    table.end(0, source);
  }
}

TEST(RequestTable, RequestsFollowTheirParentAndAreAwaitedUntilTheyEnd) {
  RequestTable table;
  CancelSource worker;
  auto a = table.begin(1, worker.token());
  auto b = table.begin(2);
  EXPECT_FALSE(table.waitFor(1ms));
  worker.cancel();
  EXPECT_TRUE(a->token().cancelled());
  EXPECT_FALSE(b->token().cancelled());
  table.end(1, a);
  // Request 1 has ended but 2 still counts, so the wait runs out of time.
  EXPECT_FALSE(table.waitFor(1ms));
  table.end(2, b);
  EXPECT_TRUE(table.waitFor(0ms));
  table.wait();
}

}  // namespace
}  // namespace halvo
