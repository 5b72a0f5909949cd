// Micro-benchmarks of the hot paths: a streaming update into a full board, the
// broadcast to many followers, request-body decoding and the JSON writer.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "board/hub.hpp"
#include "json/json.hpp"

namespace corvelanter {
namespace {

constexpr std::size_t kAnswerBytes = 4096;

// Typical answer text: Chinese prose with Markdown, code and characters that need escaping.
std::string answerText(std::size_t bytes, int seed) {
  static const std::string pieces[] = {"这是一个关于并发控制的回答，",
                                       "**要点**：先加锁，再拷贝，后解锁。\n",
                                       "- 第一条 <重要>\n",
                                       "```cpp\nstd::lock_guard lock(mu);\n```\n",
                                       "\"quoted\" & escaped\t",
                                       "| 列 | 值 |\n|---|---|\n"};
  std::string s = "#" + std::to_string(seed) + " ";
  for (std::size_t i = 0; s.size() < bytes; ++i) s += pieces[i % std::size(pieces)];
  s.resize(bytes);
  // Keep the text valid UTF-8 after the cut.
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
  return s;
}

void fillBoard(Hub& hub) {
  for (int i = 0; i < static_cast<int>(Hub::maxItems); ++i)
    hub.Push("item-" + std::to_string(i), "问题 " + std::to_string(i), answerText(kAnswerBytes, i), 0, false);
}

// One streaming update of an item on a full board, with the list of JSON pieces a
// follower writes the board from (the board's text itself is never assembled).
void BM_PushStreamingUpdateFullBoard(benchmark::State& state) {
  Hub hub;
  fillBoard(hub);
  const std::string answer = answerText(kAnswerBytes, 7);
  for (auto _ : state) {
    auto [snap, result] = hub.Push("item-100", "", answer, 0, true);
    benchmark::DoNotOptimize(snap->jsonPieces().size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(hub.Snapshot()->json().size()));
}
BENCHMARK(BM_PushStreamingUpdateFullBoard);

// The baseline: the same board encoded from scratch, every item anew.
void BM_EncodeFullBoardFromScratch(benchmark::State& state) {
  Hub hub;
  fillBoard(hub);
  const SnapshotRef snap = hub.Snapshot();
  for (auto _ : state) {
    std::string out = "{\"accepting\":true,\"sequence\":200,\"updatedAt\":";
    appendJSONString(out, snap->updatedAt);
    out += ",\"current\":" + itemJSON(snap->items.front()->item) + ",\"items\":[";
    for (std::size_t i = 0; i < snap->items.size(); ++i) {
      if (i) out += ',';
      out += itemJSON(snap->items[i]->item);
    }
    out += "]}";
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(snap->json().size()));
}
BENCHMARK(BM_EncodeFullBoardFromScratch);

// A change offered to N followers: each gets the same shared snapshot (a pointer).
// Nobody reads here, so after 8 changes every offer replaces the newest waiting
// snapshot: the steady state of followers that are busy writing.
void BM_Broadcast(benchmark::State& state) {
  constexpr std::size_t kQueue = 8;
  Hub hub;
  std::vector<SubscriberRef> subs;
  for (int i = 0; i < state.range(0); ++i) subs.push_back(hub.Subscribe(kQueue));
  hub.Push("live", "q", answerText(kAnswerBytes, 1), 0, true);
  for (auto _ : state) {
    auto snap = hub.SetAccepting(true);
    benchmark::DoNotOptimize(snap.get());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Broadcast)->Arg(1)->Arg(100)->Arg(1000);

// Decoding a 64 KB push body into its record.
void BM_DecodePushBody64KB(benchmark::State& state) {
  std::string body = R"({"id":"q-42","question":"请解释一下","index":3,"streaming":true,"answer":)";
  appendJSONString(body, answerText(64 * 1024, 3));
  body += R"(,"timestamp":"2026-05-01T10:20:30Z"})";
  for (auto _ : state) {
    std::string id, question, answer, timestamp;
    std::int64_t index = 0;
    bool streaming = false;
    const JSONField fields[] = {{"id", &id},       {"question", &question},   {"answer", &answer},
                                {"index", &index}, {"streaming", &streaming}, {"timestamp", &timestamp}};
    BodyDecoder dec(fields);
    dec.feed(body);
    dec.finish();
    benchmark::DoNotOptimize(answer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_DecodePushBody64KB);

// Bodies built to make a parser slow: deep nesting in a key nobody reads, and a
// mebibyte of brackets or digits. Each must be refused in well under 100 ms.
void BM_DecodeHostileBody(benchmark::State& state) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string bodies[] = {
      "{\"other\":" + std::string(9999, '[') + std::string(9999, ']') + "}",
      std::string(kMiB, '['),
      std::string(kMiB, ']'),
      std::string(kMiB, '7'),
      "{\"index\":" + std::string(kMiB - 10, '7') + "}",
      "{\"x\":1e" + std::string(kMiB - 9, '9') + "}",
  };
  const std::string& body = bodies[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    std::string answer;
    std::int64_t index = 0;
    const JSONField fields[] = {{"answer", &answer}, {"index", &index}};
    BodyDecoder dec(fields);
    dec.feed(body);
    dec.finish();
    benchmark::DoNotOptimize(dec.state());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_DecodeHostileBody)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The JSON writer on text heavy with Chinese, escapes and invalid bytes.
void BM_JSONWriterMixedText(benchmark::State& state) {
  std::string text;
  while (text.size() < 64 * 1024) text += "中文回答<b>&amp;</b>\"引号\"\n\t\x01\xFF\xE4\xBD 换行\u2028 ";
  std::string out;
  for (auto _ : state) {
    out.clear();
    appendJSONString(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_JSONWriterMixedText);

}  // namespace
}  // namespace corvelanter

BENCHMARK_MAIN();
