#include "halvo/base/manual_timekeeper.hpp"

#include <algorithm>

namespace halvo {

// Pending is the alarm of one timer; the keeper may be gone before it.
class ManualTimekeeper::Pending final : public Alarm {
 public:
  Pending(std::weak_ptr<ManualTimekeeper> keeper, std::uint64_t id) : keeper_(std::move(keeper)), id_(id) {}
  ~Pending() override { stop(); }
  bool stop() override {
    auto keeper = keeper_.lock();
    return keeper && keeper->stop(id_);
  }

 private:
  std::weak_ptr<ManualTimekeeper> keeper_;
  std::uint64_t id_;
};

std::shared_ptr<ManualTimekeeper> ManualTimekeeper::create(std::chrono::system_clock::time_point start) {
  return std::shared_ptr<ManualTimekeeper>(new ManualTimekeeper(start));
}

std::chrono::system_clock::time_point ManualTimekeeper::now() const {
  std::lock_guard lk(mu_);
  return now_;
}

std::unique_ptr<Alarm> ManualTimekeeper::after(Duration delay, std::function<void()> fn) {
  std::lock_guard lk(mu_);
  std::uint64_t id = ++lastId_;
  auto end = now_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(delay);
  timers_.emplace(end, Entry{id, std::move(fn)});
  return std::make_unique<Pending>(weak_from_this(), id);
}

bool ManualTimekeeper::stop(std::uint64_t id) {
  std::lock_guard lk(mu_);
  auto it = std::ranges::find_if(timers_, [&](const auto& t) { return t.second.id == id; });
  if (it == timers_.end()) return false;
  timers_.erase(it);
  return true;
}

void ManualTimekeeper::advance(Duration d) {
  // Callbacks run without the keeper's lock, so they may start and stop timers;
  // a timer they start that is due already fires in the same call.
  for (auto fired = advanceAndHold(d); !fired.empty(); fired = advanceAndHold(Duration::zero())) {
    for (auto& fn : fired) fn();
  }
}

std::vector<std::function<void()>> ManualTimekeeper::advanceAndHold(Duration d) {
  std::lock_guard lk(mu_);
  now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  std::vector<std::function<void()>> fired;
  auto due = timers_.upper_bound(now_);
  for (auto it = timers_.begin(); it != due; ++it) fired.push_back(std::move(it->second.fn));
  timers_.erase(timers_.begin(), due);
  return fired;
}

std::size_t ManualTimekeeper::pending() const {
  std::lock_guard lk(mu_);
  return timers_.size();
}

}  // namespace halvo
