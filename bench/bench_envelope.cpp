// Reading and writing envelopes, against simdjson validating the same bytes:
// the floor that no full reader can beat. Each reading reports its time as a
// multiple of the floor's from the same run (x_floor). The aim for the read
// of a request line (BM_Read): within one and a half times the floor.
// BM_ReadOwned adds the copy of the texts that a reader keeping the envelope
// makes.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <chrono>
#include <map>
#include <string>

#include <fmt/format.h>

#include "halvo/wire/envelope.hpp"
#include "halvo/wire/json.hpp"

namespace {

namespace ondemand = simdjson::ondemand;

// A short line of 74 bytes, beside the event of about 4 KiB: here the fixed cost of a call weighs
// most, there the cost per byte.
const std::string kRequest = R"({"id":12,"n":"setOptions","p":{"mode":"open","display":true,"minutes":30}})";

// An event of about 4 KiB: a status-like record with a history of recent changes.
std::string makeEvent() {
  std::string p = R"({"on":true,"phase":"awake","mode":"closed","display":false,"minutes":240,)"
                  R"("since":"09:05","until":"13:05","lidClosed":true,"sleepDisabled":true,)"
                  R"("ruleInstalled":true,"problem":"","hasLid":true,"remember":true,"history":[)";
  // The size is checked before each entry of about 100 bytes, so p ends a little past 3900; the
  // closing brackets and the envelope around it add 20 bytes more, which keeps the line just under
  // 4096.
  for (int i = 0; p.size() < 3900; i++) {
    if (i) p += ',';
    // For i = 3 this gives "09:03", "awake", lidClosed true and n 4.5. The string is raw, so the
    // backslashes before the quotes around turnOn stay in the JSON and give readers escapes to
    // undo.
    p += fmt::format(R"({{"at":"{:02}:{:02}","phase":"{}","lidClosed":{},"note":"changed by request {} \"turnOn\"","n":{}}})",
                     9 + i / 60, i % 60, i % 2 ? "awake" : "starting", i % 3 == 0 ? "true" : "false", i, i * 1.5);
  }
  p += "]}";
  return R"({"t":"event","p":)" + p + "}";
}
const std::string kEvent = makeEvent();

// The result is dereferenced unchecked, so the line must be one that decodes.
halvo::Envelope decoded(const std::string& line) { return *halvo::decodeEnvelope(line); }

// The on-demand floor's time per read, by line, from this run.
std::map<const std::string*, double>& floors() {
  static std::map<const std::string*, double> f;
  return f;
}

// Times a benchmark's loop, for the floor and for the comparison with it.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double perRead(const benchmark::State& state) const {
    std::chrono::duration<double, std::nano> d = std::chrono::steady_clock::now() - start_;
    return d.count() / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

void compareWithFloor(benchmark::State& state, const std::string& line, const Stopwatch& watch) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
  auto it = floors().find(&line);
  if (it == floors().end() || state.iterations() == 0) return;  // the floor was filtered out
  state.counters["x_floor"] = watch.perRead(state) / it->second;
}

void BM_Read(benchmark::State& state, const std::string& line) {
  Stopwatch watch;
  for (auto _ : state) {
    auto e = halvo::readEnvelope(line);
    benchmark::DoNotOptimize(e);
  }
  compareWithFloor(state, line, watch);
}

void BM_ReadOwned(benchmark::State& state, const std::string& line) {
  Stopwatch watch;
  for (auto _ : state) {
    auto e = halvo::decodeEnvelope(line);
    benchmark::DoNotOptimize(e);
  }
  compareWithFloor(state, line, watch);
}

// Decoding happens once, before the timed loop. Clearing out keeps its storage in practice, so
// later passes time the encoding rather than the string's growth. The byte rate counts the source
// line, not what was written.
void BM_Write(benchmark::State& state, const std::string& line) {
  const halvo::Envelope e = decoded(line);
  std::string out;
  for (auto _ : state) {
    out.clear();
    halvo::encodeEnvelopeTo(e, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}

// Reads every part of a value, as a full validation must.
simdjson::error_code walk(ondemand::value v) {
  ondemand::json_type type;
  if (auto err = v.type().get(type)) return err;
  switch (type) {
    case ondemand::json_type::object: {
      ondemand::object o;
      if (auto err = v.get_object().get(o)) return err;
      for (auto field : o) {
        std::string_view key;
        // The parser only moves forward, so the key is taken before its value.
        if (auto err = field.unescaped_key().get(key)) return err;
        ondemand::value child;
        if (auto err = field.value().get(child)) return err;
        if (auto err = walk(child)) return err;
      }
      return simdjson::SUCCESS;
    }
    case ondemand::json_type::array: {
      ondemand::array a;
      if (auto err = v.get_array().get(a)) return err;
      for (auto item : a) {
        ondemand::value child;
        if (auto err = item.get(child)) return err;
        if (auto err = walk(child)) return err;
      }
      return simdjson::SUCCESS;
    }
    case ondemand::json_type::string: {
      std::string_view s;
      return v.get_string().get(s);
    }
    case ondemand::json_type::number: {
      // The number is taken as text; converting it is not part of this floor.
      benchmark::DoNotOptimize(v.raw_json_token());
      return simdjson::SUCCESS;
    }
    case ondemand::json_type::boolean: {
      bool b;
      return v.get_bool().get(b);
    }
    case ondemand::json_type::null: {
      bool n;
      return v.is_null().get(n);
    }
  }
  return simdjson::TAPE_ERROR;
}

// The floor: simdjson on demand over an already padded copy, walking every value.
void BM_FloorOndemand(benchmark::State& state, const std::string& line) {
  ondemand::parser parser;
  simdjson::padded_string padded(line);
  Stopwatch watch;
  for (auto _ : state) {
    ondemand::document doc;
    if (parser.iterate(padded).get(doc)) state.SkipWithError("iterate");
    ondemand::object obj;
    if (doc.get_object().get(obj)) state.SkipWithError("object");
    for (auto field : obj) {
      std::string_view key;
      ondemand::value v;
      if (field.unescaped_key().get(key) || field.value().get(v) || walk(v)) state.SkipWithError("walk");
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
  if (state.iterations() > 0) floors()[&line] = watch.perRead(state);
}

// For comparison: simdjson's DOM parser, which validates everything as it builds its tape.
void BM_FloorDom(benchmark::State& state, const std::string& line) {
  // An element points into its parser's memory, and the next parse overwrites it.
  simdjson::dom::parser parser;
  simdjson::padded_string padded(line);
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc)) state.SkipWithError("parse");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}

// The floors come first, so that the readings find theirs.
BENCHMARK_CAPTURE(BM_FloorOndemand, request, kRequest);
BENCHMARK_CAPTURE(BM_FloorDom, request, kRequest);
BENCHMARK_CAPTURE(BM_Read, request, kRequest);
BENCHMARK_CAPTURE(BM_ReadOwned, request, kRequest);
BENCHMARK_CAPTURE(BM_Write, request, kRequest);
BENCHMARK_CAPTURE(BM_FloorOndemand, event4k, kEvent);
BENCHMARK_CAPTURE(BM_FloorDom, event4k, kEvent);
BENCHMARK_CAPTURE(BM_Read, event4k, kEvent);
BENCHMARK_CAPTURE(BM_ReadOwned, event4k, kEvent);
BENCHMARK_CAPTURE(BM_Write, event4k, kEvent);

}  // namespace

BENCHMARK_MAIN();
