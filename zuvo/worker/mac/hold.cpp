#include "zuvo/worker/mac/hold.hpp"

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zuvo/worker/mac/system_tools.hpp"

namespace zuvo {

halvo::Result<Release> holdAwake(const SystemTools& system, DisplayChoice display) {
  std::vector<std::string> args{"-i"};
  if (display == DisplayChoice::KeepOn) args.push_back("-d");
  args.push_back("-w");
  args.push_back(std::to_string(::getpid()));
  auto child = system.start(tools::kCaffeinate, std::move(args));
  if (!child) return halvo::fail(child.error());

  // A hold dropped without its release still ends: the child's owner kills and
  // reaps it.
  struct Held {
    explicit Held(halvo::Child c) : child(std::move(c)) {}
    std::once_flag once;
    halvo::Child child;
  };
  auto held = std::make_shared<Held>(std::move(*child));
  return Release([held] {
    std::call_once(held->once, [&] {
      held->child.kill(SIGKILL);
      (void)held->child.wait();  // only reaps: a hold ended here has no end to report
    });
  });
}

}  // namespace zuvo
