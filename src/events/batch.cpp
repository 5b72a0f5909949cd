/*
 * Turns snapshots and changes into a list of buffers for one gather write. EventForm picks the
 * event by comparing change numbers, and EventBatch appends the pieces, which mostly point at text
 * owned elsewhere. The caller therefore passes each snapshot or change to `keep` as well, and
 * calls `clear` only once the write is done.
 */
#include "events/batch.hpp"

#include "json/json.hpp"

namespace corvelanter {

namespace {
constexpr std::string_view kStateHead = "event: state\ndata: ";
constexpr std::string_view kBoardHead = "event: board\ndata: ";
constexpr std::string_view kChangeHead = "event: change\ndata: ";
constexpr std::string_view kEventTail = "\n\n";
constexpr std::string_view kPing = ": ping\n\n";
constexpr std::string_view kPingEvent = "event: ping\ndata: {}\n\n";
}  // namespace

// Each pass compares the whole text up to the next '&', so `a=1&changes=1` matches on the second
// pass and `changes=10` does not match.
bool wantsChanges(std::string_view query) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    if (query.substr(0, amp) == "changes=1") return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

// ---------------------------------------------------------------- EventBatch

void EventBatch::addState(const Snapshot& snap) {
  add(kStateHead);
  addJSON(snap.jsonPieces());
  add(kEventTail);
}

void EventBatch::addBoard(const Snapshot& snap, std::int64_t heartbeatMs) {
  std::string& head = nextOwnedHead();
  head += kBoardHead;
  head += R"({"change":)";
  appendJSONInt(head, snap.change);
  head += R"(,"heartbeatMs":)";
  appendJSONInt(head, heartbeatMs);
  head += R"(,"board":)";
  // Added only once complete: the piece records the head's address and length, which a later
  // append could change.
  add(head);
  addJSON(snap.jsonPieces());
  add("}");
  add(kEventTail);
}

void EventBatch::addChange(const Change& change) {
  add(kChangeHead);
  addJSON(change.jsonPieces());
  add(kEventTail);
}

void EventBatch::addText(std::string_view constantText) { add(constantText); }

void EventBatch::addJSON(std::span<const std::string_view> json) {
  for (auto piece : json)
    if (!piece.empty()) add(piece);
}

std::string& EventBatch::nextOwnedHead() {
  if (ownedUsed_ == owned_.size()) owned_.push_back(std::make_unique<std::string>());
  std::string& head = *owned_[ownedUsed_++];
  head.clear();
  return head;
}

void EventBatch::clear() {
  pieces_.clear();
  bytes_ = 0;
  // The next head overwrites the first string, so no write may still be reading it.
  ownedUsed_ = 0;
  changes_.clear();
  boards_.clear();
}

// ---------------------------------------------------------------- EventForm

void EventForm::addFirst(EventBatch& batch, const Snapshot& board) {
  if (changes_)
    batch.addBoard(board, heartbeatMs_);
  else
    batch.addState(board);
  held_ = board.change;
}

void EventForm::addChange(EventBatch& batch, const Change& change) {
  // On the change stream with 7 held, change 7 is skipped, 8 goes out as a change unless marked
  // `wholeBoard`, and 9 sends the board.
  const std::int64_t number = change.board->change;
  if (number <= held_) return;
  if (!changes_)
    batch.addState(*change.board);
  else if (number == held_ + 1 && !change.wholeBoard)
    batch.addChange(change);
  else
    batch.addBoard(*change.board, heartbeatMs_);
  held_ = number;
}

std::string_view EventForm::ping() const { return changes_ ? kPingEvent : kPing; }

}  // namespace corvelanter
