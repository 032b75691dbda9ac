/*
 * Registers cancel sources by number and counts the requests that are running. The source returned
 * by begin is also what proves ownership in end, so a caller must hand back that same source, once
 * for each begin.
 */
#include "halvo/base/request_table.hpp"

namespace halvo {

std::shared_ptr<CancelSource> RequestTable::begin(std::uint64_t id) {
  return add(id, std::make_shared<CancelSource>());
}

std::shared_ptr<CancelSource> RequestTable::begin(std::uint64_t id, const CancelToken& parent) {
  return add(id, std::make_shared<CancelSource>(parent));
}

std::shared_ptr<CancelSource> RequestTable::add(std::uint64_t id, std::shared_ptr<CancelSource> source) {
  // An uncancellable 0 gets no entry, but is still counted and still gets its source.
  if (id != 0 || zero_ == NumberZero::Cancellable) {
    std::lock_guard lk(mu_);
    cancels_[id] = source;
  }
  running_.add();
  return source;
}

void RequestTable::cancel(std::uint64_t id) {
  if (id == 0 && zero_ == NumberZero::NotCancellable) return;
  std::shared_ptr<CancelSource> source;
  {
    std::lock_guard lk(mu_);
    if (auto it = cancels_.find(id); it != cancels_.end()) source = it->second;
  }
  // The copied pointer keeps the source alive here even if end erases the entry meanwhile.
  if (source) source->cancel();
}

void RequestTable::end(std::uint64_t id, const std::shared_ptr<CancelSource>& source) {
  {
    std::lock_guard lk(mu_);
    if (auto it = cancels_.find(id); it != cancels_.end() && it->second == source) cancels_.erase(it);
  }
  source->cancel();
  // Counted down last, so a waiter wakes only once the entry is gone and the token cancelled.
  running_.done();
}

}  // namespace halvo
