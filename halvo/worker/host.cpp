#include "halvo/worker/host.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#if defined(__APPLE__)
#include <crt_externs.h>
#endif

#include "halvo/base/concurrency.hpp"
#include "halvo/wire/envelope.hpp"
#include "halvo/wire/json.hpp"
#include "halvo/base/lines.hpp"
#include "halvo/base/platform.hpp"
#include "halvo/base/process.hpp"
#include "halvo/base/request_table.hpp"
#include "halvo/base/task_queue.hpp"
#include "halvo/base/text.hpp"
#include "halvo/supervisor/supervisor.hpp"
#include "halvo/worker/worker.hpp"

extern char** environ;

namespace halvo {

bool hosting() {
  const char* v = std::getenv("HALVO_HOST");
  return v && *v;
}

namespace {

// The arguments this process was started with, without the program name.
std::vector<std::string> ownArguments() {
  std::vector<std::string> args;
#if defined(__APPLE__)
  int argc = *_NSGetArgc();
  char** argv = *_NSGetArgv();
  for (int i = 1; i < argc; i++) args.emplace_back(argv[i]);
#else
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (!first) args.emplace_back(all.substr(start, end - start));
    first = false;
    start = end + 1;
  }
#endif
  return args;
}

// The environment list with every entry for `variable` removed.
std::vector<std::string> without(char** environment, std::string_view variable) {
  std::string prefix = std::string(variable) + "=";
  std::vector<std::string> out;
  for (char** e = environment; e && *e; ++e) {
    std::string_view entry(*e);
    if (!entry.starts_with(prefix)) out.emplace_back(entry);
  }
  return out;
}

std::string statePayload(std::int64_t restarts, RunState s) {
  json::Writer w;
  w.beginObject();
  w.key("restarts");
  w.value(restarts);
  w.key("state");
  w.value(runStateText(s));
  w.endObject();
  return w.take();
}

// Host is the state of one host process: its output, its supervisor once
// supervise() has returned, and the requests being forwarded.
struct Host {
  EnvelopeWriter out{FdWriter::borrow(STDOUT_FILENO)};

  std::mutex supMu;
  std::shared_ptr<Supervisor> sup;

  RequestTable requests{NumberZero::Cancellable};
  TaskQueue tasks{kRequestTaskLimit};

  std::shared_ptr<Supervisor> supervisor() {
    std::lock_guard lk(supMu);
    return sup;
  }
  // A failed write means the driver has gone; the serving loop sees its input end.
  void write(const Envelope& e) { (void)out.write(e); }
};

Envelope reply(std::uint64_t id, std::string payload) {
  Envelope e;
  e.kind = kind::kReply;
  e.id = id;
  e.payload = std::move(payload);
  return e;
}

Envelope control(Supervisor& sup, const Envelope& req) {
  if (req.name == "state") return reply(req.id, statePayload(sup.restarts(), sup.state()));
  if (req.name == "latest") return reply(req.id, sup.latest());
  if (req.name == "stop") {
    sup.stop();
    return reply(req.id, "");
  }
  return failedReply(req.id, formatError("halvo: no control request named {}", quotedText(req.name)));
}

Envelope answer(const CancelToken& token, Supervisor& sup, const Envelope& req) {
  if (req.kind == kind::kCtl) return control(sup, req);
  // A request without "p" reaches the worker with a null payload.
  std::string_view payload = req.payload.empty() ? std::string_view("null") : std::string_view(req.payload);
  auto r = req.name.empty() ? sup.request(token, payload) : sup.call(token, req.name, payload);
  if (!r) return failedReply(req.id, r.error());
  return reply(req.id, std::move(*r));
}

// Supervises a copy of this executable whose events, logs and run states this
// host passes on.
std::shared_ptr<Supervisor> superviseCopy(Host* h, std::string exe) {
  SupervisorOptions opts;
  opts.path = std::move(exe);
  opts.args = ownArguments();
  opts.env = without(environ, "HALVO_HOST");
  opts.onEvent = [h](std::string_view payload) {
    Envelope e;
    e.kind = kind::kEvent;
    e.payload = payload;
    h->write(e);
  };
  opts.onLog = [](std::string_view line) {
    (void)writeAll(STDERR_FILENO, fmt::format("worker: {}\n", line));  // the log itself: nowhere else to tell
  };
  opts.onStateChange = [h](RunState s) {
    auto sup = h->supervisor();
    Envelope e;
    e.kind = kind::kState;
    e.payload = statePayload(sup ? sup->restarts() : 0, s);
    h->write(e);
  };
  auto sup = supervise(std::move(opts));
  {
    std::lock_guard lk(h->supMu);
    h->sup = sup;
  }
  return sup;
}

// Answers one request on a task of its own, or at once with the failure when
// no task can take it.
void forward(Host* h, const std::shared_ptr<Supervisor>& sup, Envelope req) {
  std::uint64_t id = req.id;
  auto source = h->requests.begin(id);
  auto started = h->tasks.submit([h, sup, source, req = std::move(req)] {
    h->write(answer(source->token(), *sup, req));
    h->requests.end(req.id, source);
  });
  if (!started) {
    h->write(failedReply(id, wrapErrors("halvo: the host could not start the request: {}", started.error())));
    h->requests.end(id, source);
  }
}

}  // namespace

void host() {
  auto exe = platform::executablePath();
  if (!exe) {
    std::string line = fmt::format("halvo: cannot find this executable: {}\n", exe.error());
    (void)writeAll(STDERR_FILENO, line);  // the log itself: nowhere else to tell
    exitProcess(1);
  }

  // Never destroyed: request tasks may still be running while the process ends.
  auto* h = new Host;
  auto sup = superviseCopy(h, *exe);
  if (auto err = sup->err()) h->write(failedReply(0, *err));

  auto in = FdReader::borrow(STDIN_FILENO);
  LineReader lines(*in);
  for (;;) {
    auto line = lines.next();
    if (!line || !*line) break;  // end of input, a read failure or an overlong line
    auto req = decodeEnvelope(**line);
    if (!req) continue;
    if (req->kind == kind::kCancel) {
      h->requests.cancel(req->id);
    } else {
      forward(h, sup, std::move(*req));
    }
  }

  sup->stop();
  h->requests.wait();
  exitProcess(0);
}

}  // namespace halvo
