// POST /api/push: the one way in for content.

#include <optional>
#include <string>

#include "api/reply.hpp"
#include "api/request_log.hpp"
#include "api/server.hpp"
#include "core/text.hpp"

namespace corvelanter {

namespace {

struct pushRequest {
  std::string ID;
  std::string Question;
  std::string Answer;
  std::int64_t Index = 0;
  bool Streaming = false;
  std::string Timestamp;  // read so that a non-string timestamp is refused, then unused
};

// Ids name items across pushes; 128 bytes is far more than any generated id needs.
constexpr std::size_t kMaxIDBytes = 128;

bool isIDByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == ':' || c == '-';
}

}  // namespace

// None when the id is acceptable, else the message to show. The length is counted in
// bytes and tested before the characters.
std::optional<std::string> checkPushID(std::string_view id) {
  if (id.empty()) return std::nullopt;
  if (id.size() > kMaxIDBytes) return "id 过长，最多 " + std::to_string(kMaxIDBytes) + " 个字符";
  for (unsigned char c : id)
    if (!isIDByte(c)) return "id 只能包含字母、数字与 . _ : - 这些字符";
  return std::nullopt;
}

namespace {

// The accepted reply's keys and literals, with room for the longest sequence number;
// reserved at once so the reply is built in one piece.
constexpr std::size_t kAcceptedResponseBytes = 96;

std::string pushAcceptedResponse(bool updated, std::int64_t sequence, std::string_view receivedAt) {
  return JSONObjectWriter(kAcceptedResponseBytes + receivedAt.size())
      .flag("ok", true)
      .flag("accepted", true)
      .flag("updated", updated)
      .number("sequence", sequence)
      .text("receivedAt", receivedAt)
      .finish();
}

// A push the board did not take: why, in a word and in words for the user.
std::string pushRefusedResponse(std::string_view reason, std::string_view message, std::int64_t sequence) {
  return JSONObjectWriter()
      .flag("ok", false)
      .flag("accepted", false)
      .text("reason", reason)
      .text("message", message)
      .number("sequence", sequence)
      .finish();
}

std::string pushPausedResponse(std::int64_t sequence) {
  return pushRefusedResponse("paused", "显示端已暂停接收", sequence);
}

std::string pushClearedResponse(std::int64_t sequence) {
  return pushRefusedResponse("cleared", "显示端已清屏，该回答不再显示", sequence);
}

// Why a decoded push cannot be taken; nothing when it can.
std::optional<std::string> pushFault(const pushRequest& req) {
  if (trimSpace(req.Answer).empty()) return "answer 不能为空";
  return checkPushID(req.ID);
}

// The reply to a push the hub has seen: taken, or refused and why.
std::string pushResponse(const pushResult& result, std::int64_t sequence) {
  if (result.Accepted) return pushAcceptedResponse(result.Updated, sequence, result.Entry->item.receivedAt);
  if (result.Cleared) return pushClearedResponse(sequence);
  return pushPausedResponse(sequence);
}

}  // namespace

asio::awaitable<void> Server::handlePush(http::Exchange& ex) const {
  pushRequest req;
  const JSONField fields[] = {
      {"id", &req.ID},       {"question", &req.Question},   {"answer", &req.Answer},
      {"index", &req.Index}, {"streaming", &req.Streaming}, {"timestamp", &req.Timestamp},
  };
  // One way out for every refusal keeps this coroutine's frame small enough for
  // Asio to reuse it from one push to the next.
  std::optional<std::string> err = co_await decodeJSON(ex, fields);
  if (!err) err = pushFault(req);
  if (err) {
    logPushRefusal(logRequests_, ex, {req.ID, req.Answer}, *err);
    co_await writeJSON(ex, http::Status::bad_request, errorResponse(*err));
    co_return;
  }
  // The id and answer move into the hub below; the log's copy of the id is taken
  // only when the log is on, so a push pays nothing for it otherwise.
  const std::optional<PushFacts> logged =
      logRequests_ ? std::optional<PushFacts>(std::in_place, req.ID, req.Answer) : std::nullopt;
  auto [snap, result] =
      hub_->Push(std::move(req.ID), std::move(req.Question), std::move(req.Answer), req.Index, req.Streaming);
  if (logged) logPushRequest(true, ex, *logged, pushOutcome(result.Accepted, result.Updated, result.Cleared));
  co_await writeJSON(ex, http::Status::ok, pushResponse(result, snap->sequence));
}

}  // namespace corvelanter
