// A bounded loopback load generator for corvelanter.
//
// It starts the server it measures (-addr 127.0.0.1:0 -open=false), opens N event
// stream followers and pushes over keep-alive connections, all on one thread, and
// reports per push the time from sending the POST to the first and the last follower
// receiving the matching event, pushes per second, events lost, whether every
// follower ended on the final board, and the server's CPU seconds and peak RSS from
// /proc. Every scenario is bounded in pushes and in time and stops by itself.
//
//   corvelanter_load [PEER] SERVER fanout N PUSHES      closed loop on a 1-item board
//   corvelanter_load SERVER stream FOLLOWERS SECONDS RATE   full board, one answer streams
//   corvelanter_load [PEER] SERVER flood FOLLOWERS SECONDS CONNECTIONS   updates as fast as they go
//   corvelanter_load SERVER idle SECONDS         one follower, no pushes
//
// PEER options drive another server, already running, with the same scenarios, so
// both can be compared on equal event bytes (SERVER is then "-"):
//   --push URL      where pushes are POSTed (http://127.0.0.1:PORT/path)
//   --events URL    the EventSource stream
//   --pid PID       the server's process; its CPU counts its children's too
// and for either server:
//   --body TEXT     the push body, "{mark}" replaced by each push's marker; the
//                   default is a push of a one-line answer to corvelanter

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/json.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using asio::awaitable;
using asio::use_awaitable;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// ---------------------------------------------------------------- the server process

struct ServerProcess {
  pid_t pid = -1;
  int port = 0;
  double startupMs = 0;
};

std::optional<ServerProcess> startServer(const std::string& path) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const char* argv[] = {path.c_str(), "-addr", "127.0.0.1:0", "-open=false", nullptr};
  ServerProcess sp;
  const auto t0 = Clock::now();
  if (posix_spawn(&sp.pid, path.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0)
    return std::nullopt;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[4096];
  const std::string rule = "/api/push\n====";
  while (text.find(rule) == std::string::npos) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    text.append(buf, static_cast<std::size_t>(n));
  }
  sp.startupMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  close(out[0]);
  const auto at = text.find("127.0.0.1:");
  sp.port = std::stoi(text.substr(at + 10));
  return sp;
}

struct ProcStats {
  double cpuSeconds = 0;
  long peakRssKiB = 0;
  long rssKiB = 0;
};

struct StatFields {
  pid_t parent = 0;
  long ticks = 0;  // user + system
};

std::optional<StatFields> readStat(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  StatFields f;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 4) f.parent = static_cast<pid_t>(std::stol(field));
    if (i == 14 || i == 15) f.ticks += std::stol(field);
  }
  return f;
}

// The process and its children (a server with worker processes, like nginx).
std::vector<pid_t> processFamily(pid_t pid) {
  std::vector<pid_t> family{pid};
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto other = static_cast<pid_t>(std::stol(name));
    if (auto st = readStat(other); st && st->parent == pid) family.push_back(other);
  }
  return family;
}

ProcStats readProc(pid_t pid) {
  ProcStats st;
  for (const pid_t member : processFamily(pid)) {
    if (auto f = readStat(member))
      st.cpuSeconds += static_cast<double>(f->ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(member) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) st.peakRssKiB += std::stol(line.substr(6));
      if (line.rfind("VmRSS:", 0) == 0) st.rssKiB += std::stol(line.substr(6));
    }
  }
  return st;
}

// ---------------------------------------------------------------- measurements

struct PushRecord {
  Clock::time_point sent{};
  Clock::time_point first{};
  Clock::time_point last{};
  int arrivals = 0;
};

// Where and what the scenarios push and follow.
struct Target {
  std::string pushPath = "/api/push";
  std::string eventsPath = "/api/events";
  std::optional<std::string> bodyTemplate;  // "{mark}" stands for the marker
  bool peer = false;                        // another server: no GET /api/state
};

struct Run {
  tcp::endpoint server;
  Target target;
  int followersExpected = 0;
  std::map<long, PushRecord> pushes;  // by marker
  long pushesDone = 0;
  long eventsReceived = 0;
  long eventBytes = 0;                     // whole event blocks, as the followers read them
  asio::steady_timer* progress = nullptr;  // cancelled when something arrives
  bool stop = false;
};

// The marker "mark-<n>" an answer carries, looked for near the start of the event
// (the pushed item is the newest, so it comes first).
std::optional<long> findMarker(const std::string& data) {
  const std::size_t window = std::min<std::size_t>(data.size(), 16 * 1024);
  const auto at = std::string_view(data.data(), window).find("mark-");
  if (at == std::string::npos) return std::nullopt;
  return std::strtol(data.c_str() + at + 5, nullptr, 10);
}

// ---------------------------------------------------------------- follower

struct Follower {
  std::string last;  // data of the last state event
  long events = 0;
};

awaitable<void> follow(Run& run, Follower& f) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket s(ex);
  co_await s.async_connect(run.server, use_awaitable);
  s.set_option(tcp::no_delay(true));
  const std::string req =
      "GET " + run.target.eventsPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
  co_await asio::async_write(s, asio::buffer(req), use_awaitable);
  std::string in, text;
  bool headerDone = false;
  bool chunked = false;  // a stream without chunks ends at close
  std::size_t chunkLeft = 0;
  bool inChunk = false;
  std::vector<char> buf(256 * 1024);
  while (!run.stop) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
    if (ec) co_return;
    in.append(buf.data(), n);
    std::size_t pos = 0;
    if (!headerDone) {
      const auto end = in.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      headerDone = true;
      chunked = in.substr(0, end).find("chunked") != std::string::npos;
      pos = end + 4;
    }
    if (!chunked) {
      text.append(in, pos);
      pos = in.size();
    }
    while (chunked) {  // de-chunk
      if (inChunk) {
        const std::size_t take = std::min(chunkLeft, in.size() - pos);
        text.append(in, pos, take);
        pos += take;
        chunkLeft -= take;
        if (chunkLeft > 0) break;
        if (in.size() - pos < 2) break;  // wait for the CRLF
        pos += 2;
        inChunk = false;
      }
      const auto eol = in.find("\r\n", pos);
      if (eol == std::string::npos) break;
      chunkLeft = std::stoul(in.substr(pos, eol - pos), nullptr, 16);
      pos = eol + 2;
      inChunk = true;
    }
    in.erase(0, pos);
    const auto now = Clock::now();
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\n\n", start)) != std::string::npos; start = end + 2) {
      const std::string_view block(text.data() + start, end - start);
      // A block without data is a ping (a comment, or our "event: ping").
      const auto data = block.starts_with("data: ") ? 0 : block.find("\ndata: ");
      if (data == std::string_view::npos) continue;
      const auto from = data == 0 ? 6 : data + 7;
      f.last.assign(block.substr(from, block.find('\n', from) - from));
      ++f.events;
      ++run.eventsReceived;
      run.eventBytes += static_cast<long>(block.size() + 2);
      if (auto mark = findMarker(f.last)) {
        auto it = run.pushes.find(*mark);
        if (it != run.pushes.end()) {
          PushRecord& r = it->second;
          if (r.arrivals == 0) r.first = now;
          r.last = now;
          ++r.arrivals;
          if (run.progress) run.progress->cancel();
        }
      }
    }
    text.erase(0, start);
  }
}

// ---------------------------------------------------------------- pusher

struct Pusher {
  explicit Pusher(const asio::any_io_executor& ex) : socket(ex) {}
  tcp::socket socket;
  std::string in;
};

std::string postRequest(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string pushBody(const std::string& id, const std::string& answer, bool streaming) {
  std::string body = "{\"id\":\"" + id + "\",\"question\":\"压测问题\",\"answer\":";
  corvelanter::appendJSONString(body, answer);
  body += streaming ? ",\"streaming\":true}" : ",\"streaming\":false}";
  return body;
}

std::string pushRequest(const std::string& id, const std::string& answer, bool streaming) {
  return postRequest("/api/push", pushBody(id, answer, streaming));
}

// The body of push `mark` in the scenarios that can drive either server: the
// template with its marker, or by default a one-item board's answer.
std::string markedBody(const Run& run, const std::string& id, const std::string& answer, long mark) {
  const std::string marker = "mark-" + std::to_string(mark);
  if (!run.target.bodyTemplate) return pushBody(id, answer + " " + marker, false);
  std::string body = *run.target.bodyTemplate;
  if (const auto at = body.find("{mark}"); at != std::string::npos) body.replace(at, 6, marker);
  return body;
}

std::string markedPush(const Run& run, const std::string& id, const std::string& answer, long mark) {
  return postRequest(run.target.pushPath, markedBody(run, id, answer, mark));
}

// Sends one request and reads its reply (Content-Length framed); returns the body.
awaitable<std::optional<std::string>> roundTrip(Pusher& p, const std::string& request) {
  auto [wec, wn] = co_await asio::async_write(p.socket, asio::buffer(request), kTuple);
  if (wec) co_return std::nullopt;
  char buf[8192];
  for (;;) {
    const auto end = p.in.find("\r\n\r\n");
    if (end != std::string::npos) {
      const auto cl = p.in.find("Content-Length: ");
      const std::size_t len = std::stoul(p.in.substr(cl + 16));
      if (p.in.size() >= end + 4 + len) {
        std::string body = p.in.substr(end + 4, len);
        p.in.erase(0, end + 4 + len);
        co_return body;
      }
    }
    auto [ec, n] = co_await p.socket.async_read_some(asio::buffer(buf), kTuple);
    if (ec) co_return std::nullopt;
    p.in.append(buf, n);
  }
}

awaitable<std::unique_ptr<Pusher>> connectPusher(Run& run) {
  auto p = std::make_unique<Pusher>(co_await asio::this_coro::executor);
  co_await p->socket.async_connect(run.server, use_awaitable);
  p->socket.set_option(tcp::no_delay(true));
  co_return p;
}

awaitable<void> sleepFor(Clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(kTuple);
}

// Waits until every follower received marker `mark`, or the bound passes.
awaitable<void> awaitArrivals(Run& run, long mark, Clock::duration bound) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  run.progress = &t;
  const auto until = Clock::now() + bound;
  while (run.pushes[mark].arrivals < run.followersExpected && Clock::now() < until) {
    t.expires_at(until);
    co_await t.async_wait(kTuple);
  }
  run.progress = nullptr;
}

std::string answerOf(std::size_t bytes, long mark) {
  std::string s;
  static const std::string piece = "流式回答的内容，包含 **Markdown** 与 `code`。";
  while (s.size() < bytes) s += piece;
  s.resize(bytes - bytes % 3);  // whole characters (the piece is mostly 3-byte)
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
  return s + " mark-" + std::to_string(mark);
}

// ---------------------------------------------------------------- reporting

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

struct Report {
  std::string scenario;
  std::vector<std::pair<std::string, std::string>> fields;
  void add(const std::string& k, double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.3f", v);
    fields.emplace_back(k, b);
  }
  void add(const std::string& k, long v) { fields.emplace_back(k, std::to_string(v)); }
  void print() const {
    std::printf("RESULT {\"scenario\":\"%s\"", scenario.c_str());
    for (const auto& [k, v] : fields) std::printf(",\"%s\":%s", k.c_str(), v.c_str());
    std::printf("}\n");
    std::fflush(stdout);
  }
};

void addLatencies(Report& rep, const Run& run) {
  std::vector<double> first, last;
  long lost = 0;
  for (const auto& [mark, r] : run.pushes) {
    if (r.arrivals == 0) {
      lost += run.followersExpected;
      continue;
    }
    lost += run.followersExpected - r.arrivals;
    first.push_back(ms(r.first - r.sent));
    last.push_back(ms(r.last - r.sent));
  }
  rep.add("first_p50_ms", percentile(first, 0.5));
  rep.add("first_p99_ms", percentile(first, 0.99));
  rep.add("last_p50_ms", percentile(last, 0.5));
  rep.add("last_p99_ms", percentile(last, 0.99));
  rep.add("last_max_ms", last.empty() ? 0.0 : *std::max_element(last.begin(), last.end()));
  rep.add("events_lost", lost);
}

// Every follower's last event against the board as GET /api/state gives it.
// A peer has no state to ask for: its final event is the last body pushed, `finalBody`.
awaitable<long> staleFollowers(Run& run, const std::vector<std::unique_ptr<Follower>>& followers,
                               const std::string& finalBody) {
  std::optional<std::string> state = finalBody;
  if (!run.target.peer) {
    auto p = co_await connectPusher(run);
    state = co_await roundTrip(*p, "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    if (!state) co_return static_cast<long>(followers.size());
    state->pop_back();
  }
  // Give the last event a moment to land everywhere (bounded).
  const auto until = Clock::now() + std::chrono::seconds(3);
  long stale = 0;
  for (const auto& f : followers) {
    while (f->last != *state && Clock::now() < until) co_await sleepFor(std::chrono::milliseconds(5));
    if (f->last != *state) ++stale;
  }
  co_return stale;
}

awaitable<std::vector<std::unique_ptr<Follower>>> startFollowers(Run& run, int n) {
  std::vector<std::unique_ptr<Follower>> fs;
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < n; ++i) {
    fs.push_back(std::make_unique<Follower>());
    asio::co_spawn(ex, follow(run, *fs.back()), asio::detached);
  }
  // Every follower has its first event before measuring starts.
  const auto until = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    const bool all = std::all_of(fs.begin(), fs.end(), [](const auto& f) { return f->events > 0; });
    if (all || Clock::now() > until) break;
    co_await sleepFor(std::chrono::milliseconds(2));
  }
  co_return fs;
}

// ---------------------------------------------------------------- scenarios

awaitable<void> fanout(Run& run, Report& rep, pid_t pid, int n, long pushes) {
  run.followersExpected = n;
  auto followers = co_await startFollowers(run, n);
  auto p = co_await connectPusher(run);
  const ProcStats before = readProc(pid);
  const auto t0 = Clock::now();
  for (long k = 1; k <= pushes; ++k) {
    run.pushes[k].sent = Clock::now();
    if (!co_await roundTrip(*p, markedPush(run, "fan", "answer", k))) break;
    ++run.pushesDone;
    co_await awaitArrivals(run, k, std::chrono::seconds(2));
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  const ProcStats after = readProc(pid);
  addLatencies(rep, run);
  rep.add("followers", static_cast<long>(n));
  rep.add("pushes", run.pushesDone);
  rep.add("pushes_per_s", static_cast<double>(run.pushesDone) / secs);
  rep.add("server_cpu_s", after.cpuSeconds - before.cpuSeconds);
  rep.add("server_cpu_us_per_event",
          1e6 * (after.cpuSeconds - before.cpuSeconds) / static_cast<double>(std::max(1L, run.eventsReceived)));
  rep.add("event_bytes", run.eventBytes / std::max(1L, run.eventsReceived));
  rep.add("server_peak_rss_kib", after.peakRssKiB);
  rep.add("stale_followers", co_await staleFollowers(run, followers, markedBody(run, "fan", "answer", pushes)));
}

awaitable<void> stream(Run& run, Report& rep, pid_t pid, int n, int seconds, int rate) {
  // A full board: 199 finished answers of 4 KB and the streaming one, newest.
  {
    auto p = co_await connectPusher(run);
    for (int i = 0; i < 199; ++i)
      co_await roundTrip(*p, pushRequest("done-" + std::to_string(i), answerOf(4096, -1), false));
  }
  run.followersExpected = n;
  auto followers = co_await startFollowers(run, n);
  auto p = co_await connectPusher(run);
  const ProcStats before = readProc(pid);
  const auto t0 = Clock::now();
  const auto period = std::chrono::nanoseconds(1000000000LL / rate);
  const long total = static_cast<long>(seconds) * rate;
  for (long k = 1; k <= total; ++k) {
    const auto due = t0 + period * (k - 1);
    if (Clock::now() < due) co_await sleepFor(due - Clock::now());
    run.pushes[k].sent = Clock::now();
    // The answer grows to 4 KB over the run, as a streamed answer does.
    const std::size_t size = 64 + static_cast<std::size_t>(4000 * k / total);
    if (!co_await roundTrip(*p, pushRequest("live", answerOf(size, k), k != total))) break;
    ++run.pushesDone;
  }
  co_await awaitArrivals(run, total, std::chrono::seconds(2));
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  const ProcStats after = readProc(pid);
  addLatencies(rep, run);
  rep.add("followers", static_cast<long>(n));
  rep.add("pushes", run.pushesDone);
  rep.add("seconds", secs);
  rep.add("server_cpu_s", after.cpuSeconds - before.cpuSeconds);
  rep.add("server_cpu_pct_of_core", 100.0 * (after.cpuSeconds - before.cpuSeconds) / secs);
  rep.add("server_peak_rss_kib", after.peakRssKiB);
  rep.add("stale_followers", co_await staleFollowers(run, followers, {}));
}

awaitable<void> floodOne(Run& run, Clock::time_point until, long& counter) {
  auto p = co_await connectPusher(run);
  // Distinct markers per push are not needed here: throughput and the final board count.
  const std::string request =
      run.target.bodyTemplate ? markedPush(run, "c", "flood answer", 0) : pushRequest("c", "flood answer", true);
  while (Clock::now() < until) {
    if (!co_await roundTrip(*p, request)) co_return;
    ++counter;
  }
}

awaitable<void> flood(Run& run, Report& rep, pid_t pid, int n, int seconds, int connections) {
  run.followersExpected = n;
  auto followers = co_await startFollowers(run, n);
  const ProcStats before = readProc(pid);
  const auto t0 = Clock::now();
  const auto until = t0 + std::chrono::seconds(seconds);
  long counter = 0;
  auto ex = co_await asio::this_coro::executor;
  int running = connections;
  for (int i = 0; i < connections; ++i)
    asio::co_spawn(ex, floodOne(run, until, counter), [&running](std::exception_ptr) { --running; });
  while (running > 0) co_await sleepFor(std::chrono::milliseconds(5));
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  // One final push: every follower must end on it.
  auto p = co_await connectPusher(run);
  run.pushes[1].sent = Clock::now();
  co_await roundTrip(*p, markedPush(run, "c", "final", 1));
  co_await awaitArrivals(run, 1, std::chrono::seconds(5));
  const ProcStats after = readProc(pid);
  rep.add("followers", static_cast<long>(n));
  rep.add("connections", static_cast<long>(connections));
  rep.add("pushes", counter);
  rep.add("pushes_per_s", static_cast<double>(counter) / secs);
  rep.add("events_received", run.eventsReceived);
  rep.add("followers_with_final_event", static_cast<long>(run.pushes[1].arrivals));
  rep.add("server_cpu_s", after.cpuSeconds - before.cpuSeconds);
  rep.add("server_cpu_us_per_push",
          1e6 * (after.cpuSeconds - before.cpuSeconds) / static_cast<double>(std::max(1L, counter)));
  rep.add("event_bytes", run.eventBytes / std::max(1L, run.eventsReceived));
  rep.add("server_peak_rss_kib", after.peakRssKiB);
  rep.add("stale_followers", co_await staleFollowers(run, followers, markedBody(run, "c", "final", 1)));
}

awaitable<void> idle(Run& run, Report& rep, pid_t pid, int seconds) {
  run.followersExpected = 1;
  auto followers = co_await startFollowers(run, 1);
  const ProcStats before = readProc(pid);
  co_await sleepFor(std::chrono::seconds(seconds));
  const ProcStats after = readProc(pid);
  rep.add("seconds", static_cast<long>(seconds));
  rep.add("server_cpu_s", after.cpuSeconds - before.cpuSeconds);
  rep.add("server_rss_kib", after.rssKiB);
  rep.add("server_peak_rss_kib", after.peakRssKiB);
  rep.add("follower_events", followers.front()->events);
}

}  // namespace

// "http://127.0.0.1:PORT/path" as port and path.
std::optional<std::pair<int, std::string>> splitURL(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0) return std::nullopt;
  const auto slash = url.find('/', prefix.size());
  if (slash == std::string::npos) return std::nullopt;
  return std::pair{std::atoi(url.substr(prefix.size(), slash - prefix.size()).c_str()), url.substr(slash)};
}

int main(int argc, char** argv) {
  Target target;
  int peerPort = 0;
  pid_t peerPid = -1;
  int at = 1;
  for (; at + 1 < argc && std::string_view(argv[at]).starts_with("--"); at += 2) {
    const std::string_view name = argv[at];
    const std::string value = argv[at + 1];
    if (name == "--push" || name == "--events") {
      auto url = splitURL(value);
      if (!url) {
        std::fprintf(stderr, "%s: only http://127.0.0.1:PORT/path is supported\n", argv[at]);
        return 2;
      }
      peerPort = url->first;
      (name == "--push" ? target.pushPath : target.eventsPath) = url->second;
      target.peer = true;
    } else if (name == "--pid") {
      peerPid = static_cast<pid_t>(std::atoi(value.c_str()));
    } else if (name == "--body") {
      target.bodyTemplate = value;
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[at]);
      return 2;
    }
  }
  argv += at - 1;
  argc -= at - 1;
  if (argc < 3 || (target.peer && peerPid <= 0)) {
    std::fprintf(
        stderr,
        "usage: %s [--push URL --events URL --pid PID] [--body TEXT] SERVER|- fanout|stream|flood|idle ARGS...\n",
        argv[0]);
    return 2;
  }
  // A thousand followers need a thousand sockets, here and in the server we start.
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  signal(SIGPIPE, SIG_IGN);

  std::optional<ServerProcess> server;
  if (target.peer)
    server = ServerProcess{peerPid, peerPort, 0};
  else
    server = startServer(argv[1]);
  if (!server) {
    std::fprintf(stderr, "cannot start %s\n", argv[1]);
    return 1;
  }
  const std::string scenario = argv[2];
  auto arg = [&](int i, int def) { return argc > i ? std::atoi(argv[i]) : def; };

  asio::io_context ioc(1);
  Run run;
  run.server = tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server->port));
  run.target = target;
  Report rep;
  rep.scenario = scenario;
  rep.add("startup_ms", server->startupMs);
  auto body = [&]() -> awaitable<void> {
    if (target.peer) {
      // A peer's stream starts with the last message it holds; give it one, as our
      // followers start with the board.
      auto p = co_await connectPusher(run);
      co_await roundTrip(*p, markedPush(run, "fan", "answer", 0));
    }
    if (scenario == "fanout")
      co_await fanout(run, rep, server->pid, arg(3, 100), arg(4, 300));
    else if (scenario == "stream")
      co_await stream(run, rep, server->pid, arg(3, 2), arg(4, 10), arg(5, 50));
    else if (scenario == "flood")
      co_await flood(run, rep, server->pid, arg(3, 1), arg(4, 5), arg(5, 8));
    else if (scenario == "idle")
      co_await idle(run, rep, server->pid, arg(3, 60));
    run.stop = true;
    ioc.stop();
  };
  bool failed = false;
  asio::co_spawn(ioc, body(), [&](std::exception_ptr e) {
    if (e) {
      failed = true;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        std::fprintf(stderr, "load: %s\n", ex.what());
      }
      ioc.stop();
    }
  });
  // A hard bound on the whole run, whatever happens.
  asio::steady_timer guard(ioc, std::chrono::minutes(5));
  guard.async_wait([&](boost::system::error_code ec) {
    if (!ec) {
      std::fprintf(stderr, "load: time bound reached\n");
      failed = true;
      ioc.stop();
    }
  });
  ioc.run();
  if (!target.peer) {  // a peer belongs to whoever started it
    kill(server->pid, SIGKILL);
    waitpid(server->pid, nullptr, 0);
  }
  if (failed) return 1;
  rep.print();
  return 0;
}
