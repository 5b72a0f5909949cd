#include "board/hub.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include "board/change_ops.hpp"
#include "json/json.hpp"

namespace corvelanter {

std::string itemJSON(const Item& item) {
  JSONObjectWriter out(item.question.size() + item.answer.size() + item.id.size() + 96);
  if (!item.id.empty()) out.text("id", item.id);
  out.number("index", item.index).text("question", item.question).text("answer", item.answer);
  if (item.streaming) out.flag("streaming", true);
  out.text("receivedAt", item.receivedAt);
  return out.finish();
}

StoredItem::StoredItem(Item value) : item(std::move(value)), json(itemJSON(item)) {}

Snapshot::Snapshot(bool accepting, std::int64_t sequence, std::string updatedAt, std::vector<ItemRef> items,
                   std::int64_t change)
    : accepting(accepting),
      sequence(sequence),
      updatedAt(std::move(updatedAt)),
      items(std::move(items)),
      change(change) {
  head_.reserve(96 + this->updatedAt.size());
  head_ += '{';
  appendJSONKey(head_, "accepting");
  appendJSONBool(head_, accepting);
  head_ += ',';
  appendJSONKey(head_, "sequence");
  appendJSONInt(head_, sequence);
  head_ += ',';
  appendJSONKey(head_, "updatedAt");
  appendJSONString(head_, this->updatedAt);
  head_ += ',';
  appendJSONKey(head_, "current");
}

const std::vector<std::string_view>& Snapshot::jsonPieces() const {
  if (piecesReady_.load(std::memory_order_acquire)) return pieces_;
  std::lock_guard lock(piecesMu_);
  if (!piecesReady_.load(std::memory_order_relaxed)) {
    pieces_.reserve(2 * items.size() + 4);
    pieces_.emplace_back(head_);
    pieces_.emplace_back(items.empty() ? std::string_view("null") : std::string_view(items.front()->json));
    pieces_.emplace_back(",\"items\":[");
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i != 0) pieces_.emplace_back(",");
      pieces_.emplace_back(items[i]->json);
    }
    pieces_.emplace_back("]}");
    piecesReady_.store(true, std::memory_order_release);
  }
  return pieces_;
}

namespace {
std::string joined(std::span<const std::string_view> pieces) {
  std::size_t size = 0;
  for (auto p : pieces) size += p.size();
  std::string out;
  out.reserve(size);
  for (auto p : pieces) out += p;
  return out;
}
}  // namespace

std::string Snapshot::json() const { return joined(jsonPieces()); }

std::array<std::string_view, 3> Change::jsonPieces() const {
  return {head, item ? std::string_view(item->json) : std::string_view(), tail};
}

// ---------------------------------------------------------------- Hub

Hub::Hub() : updatedAt_(kZeroTimestamp), subs_(std::make_shared<const std::vector<SubscriberRef>>()) {
  items_.reserve(maxItems);
}

SnapshotRef Hub::snapshotLocked() const {
  return std::make_shared<const corvelanter::Snapshot>(accepting_, sequence_, updatedAt_, items_, change_);
}

std::ptrdiff_t Hub::indexOfLocked(std::string_view id) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->item.id == id) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

SnapshotRef Hub::Snapshot() const {
  std::lock_guard lock(mu_);
  return snapshotLocked();
}

SnapshotRef Hub::SetAccepting(bool accepting) {
  std::unique_lock lock(mu_);
  accepting_ = accepting;
  updatedAt_ = formatTimestamp(WallClock::now());
  OpWriter op(kAcceptingOp);
  op.flag(accepting);
  return publish(lock, std::move(op), nullptr);
}

SnapshotRef Hub::Clear() {
  std::vector<ItemRef> old;  // released after the lock
  std::unique_lock lock(mu_);
  old.reserve(maxItems);
  items_.swap(old);
  // Answers still streaming are cleared away with the rest: their later pieces must
  // not bring them back.
  for (const auto& it : old)
    if (it->item.streaming) cleared_.remember(it->item.id, it->item.question);
  // A clear of an empty board (a second click) keeps what the clear before took, so
  // the undo still brings that back. Otherwise the items of the clear before are let
  // go after the lock, with `old`.
  if (!old.empty()) {
    lastCleared_.swap(old);
    clearedAt_ = std::chrono::steady_clock::now();
  }
  updatedAt_ = formatTimestamp(WallClock::now());
  return publish(lock, OpWriter(kClearOp), nullptr);
}

SnapshotRef Hub::UndoClear(std::chrono::steady_clock::time_point now) {
  std::vector<ItemRef> cleared;  // released after the lock
  std::unique_lock lock(mu_);
  if (lastCleared_.empty() || now - clearedAt_ > kUndoWindow) return nullptr;
  cleared.swap(lastCleared_);
  std::vector<std::string> restored;
  for (const auto& it : cleared) {
    if (items_.size() == maxItems) break;
    if (!it->item.id.empty() && indexOfLocked(it->item.id) >= 0) continue;  // pushed again: the newer one stays
    if (!it->item.id.empty()) restored.push_back(it->item.id);
    items_.push_back(it);
  }
  cleared_.forget(restored);
  updatedAt_ = formatTimestamp(WallClock::now());
  // No op describes a restore of many items: followers get the whole board.
  return publish(lock, std::nullopt, nullptr);
}

Hub::ExpiredClear Hub::ForgetExpiredClear(std::chrono::steady_clock::time_point now) {
  std::vector<ItemRef> expired;  // released after the lock
  std::lock_guard lock(mu_);
  if (lastCleared_.empty()) return {};
  if (now - clearedAt_ <= kUndoWindow) return {false, clearedAt_ + kUndoWindow};
  expired.swap(lastCleared_);
  return {true, std::nullopt};
}

namespace {

// The added text when `next` only grows the answer of `old` (same question, the old
// answer a prefix of the new one), else none. The split must not fall inside a UTF-8
// sequence: escaping the two parts apart must give the same bytes as escaping the whole.
std::optional<std::string_view> appendedText(const Item& old, const Item& next) {
  if (next.question != old.question || !next.answer.starts_with(old.answer)) return std::nullopt;
  const std::string_view added = std::string_view(next.answer).substr(old.answer.size());
  if (!added.empty() && (static_cast<unsigned char>(added.front()) & 0xC0) == 0x80) return std::nullopt;
  return added;
}

}  // namespace

std::pair<SnapshotRef, pushResult> Hub::Push(std::string id, std::string question, std::string answer,
                                             std::int64_t index, bool streaming) {
  std::unique_lock lock(mu_);
  if (cleared_.refuses(id, question)) {
    pushResult result;
    result.Cleared = true;
    return {snapshotLocked(), result};
  }
  const std::ptrdiff_t at = id.empty() ? -1 : indexOfLocked(id);
  if (at >= 0) return updateItem(lock, static_cast<std::size_t>(at), std::move(question), std::move(answer), streaming);
  // Paused means no new questions; an answer already on the board may still finish.
  if (!accepting_) return {snapshotLocked(), pushResult{}};
  return insertItem(lock, std::move(id), std::move(question), std::move(answer), index, streaming);
}

std::pair<SnapshotRef, pushResult> Hub::updateItem(std::unique_lock<std::mutex>& board, std::size_t at,
                                                   std::string question, std::string answer, bool streaming) {
  ItemRef replaced;  // released after the lock
  const Item& old = items_[at]->item;
  Item changed{
      old.id,    old.index,     question.empty() ? std::string(old.question) : std::move(question), std::move(answer),
      streaming, old.receivedAt};
  // The item's JSON is encoded inside the lock: the old item must be read as it
  // stands, and encoding one item is the only work a streaming update needs.
  auto stored = std::make_shared<const StoredItem>(std::move(changed));
  const auto position = static_cast<std::int64_t>(at);
  ItemRef carried;  // the whole item rides in the change only when the answer did not just grow
  std::optional<OpWriter> op;
  if (auto added = appendedText(old, stored->item)) {
    // Room for the id and the added text with some escaping, so a piece of a
    // streaming answer costs one allocation here.
    op.emplace(kAppendOp, 80 + old.id.size() + added->size() + added->size() / 4);
    op->number(position).text(old.id).text(*added).flag(streaming);
  } else {
    op.emplace(kUpdateOp);
    op->number(position).item();
    carried = stored;
  }
  replaced = std::exchange(items_[at], stored);
  updatedAt_ = formatTimestamp(WallClock::now());
  pushResult result{.Accepted = true, .Updated = true, .Cleared = false, .Entry = std::move(stored)};
  auto snap = publish(board, std::move(op), std::move(carried));
  return {std::move(snap), std::move(result)};
}

std::pair<SnapshotRef, pushResult> Hub::insertItem(std::unique_lock<std::mutex>& board, std::string id,
                                                   std::string question, std::string answer, std::int64_t index,
                                                   bool streaming) {
  ItemRef dropped;  // released after the lock
  ++sequence_;
  // One clock reading serves as updatedAt and as the item's receivedAt.
  std::string now = formatTimestamp(WallClock::now());
  Item fresh{std::move(id), index > 0 ? index : sequence_, std::move(question), std::move(answer), streaming, now};
  auto stored = std::make_shared<const StoredItem>(std::move(fresh));
  const bool full = items_.size() == maxItems;
  if (full) {
    dropped = std::move(items_.back());
    items_.pop_back();
  }
  items_.insert(items_.begin(), stored);
  OpWriter op(kAddOp);
  op.item().flag(full);
  updatedAt_ = std::move(now);
  pushResult result{.Accepted = true, .Updated = false, .Cleared = false, .Entry = stored};
  auto snap = publish(board, std::move(op), std::move(stored));
  return {std::move(snap), std::move(result)};
}

namespace {

// The change followers receive: the op's part of its JSON between the change's
// numbers and the board's, or, without an op, the whole board.
ChangeRef encodeChange(const SnapshotRef& snap, std::optional<OpWriter>& op, ItemRef item) {
  auto change = std::make_shared<Change>();
  change->board = snap;
  if (!op) {
    change->wholeBoard = true;
    return change;
  }
  change->head.reserve(48 + op->head().size());
  change->head += '{';
  appendJSONKey(change->head, "change");
  appendJSONInt(change->head, snap->change);
  change->head += ',';
  appendJSONKey(change->head, "base");
  appendJSONInt(change->head, snap->change - 1);
  change->head += ',';
  change->head += op->head();
  change->item = std::move(item);
  change->tail.reserve(op->tail().size() + 64 + snap->updatedAt.size());
  change->tail += op->tail();
  change->tail += ',';
  appendJSONKey(change->tail, "sequence");
  appendJSONInt(change->tail, snap->sequence);
  change->tail += ',';
  appendJSONKey(change->tail, "updatedAt");
  appendJSONString(change->tail, snap->updatedAt);
  change->tail += '}';
  return change;
}

}  // namespace

SnapshotRef Hub::publish(std::unique_lock<std::mutex>& board, std::optional<OpWriter> op, ItemRef item) {
  ++change_;
  SnapshotRef snap = snapshotLocked();
  Followers followers = subs_;
  // Taken before the board is let go, so the next change cannot offer before this one.
  std::lock_guard offers(offerMu_);
  board.unlock();
  const ChangeRef change = encodeChange(snap, op, std::move(item));
  for (const auto& sub : *followers) sub->offer(change);
  return snap;
}

SubscriberRef Hub::Subscribe(std::size_t capacity) {
  auto sub = std::make_shared<subscriber>(capacity);
  std::lock_guard lock(mu_);
  auto next = std::make_shared<std::vector<SubscriberRef>>(*subs_);
  next->push_back(sub);
  subs_ = std::move(next);
  return sub;
}

void Hub::Unsubscribe(const SubscriberRef& sub) {
  if (!sub) return;
  Followers old;  // released after the lock
  std::lock_guard lock(mu_);
  auto it = std::find(subs_->begin(), subs_->end(), sub);
  if (it == subs_->end()) return;
  auto next = std::make_shared<std::vector<SubscriberRef>>();
  next->reserve(subs_->size() - 1);
  for (const auto& s : *subs_)
    if (s != sub) next->push_back(s);
  old = std::exchange(subs_, std::move(next));
}

std::int64_t Hub::SubscriberCount() const {
  std::lock_guard lock(mu_);
  std::int64_t count = 0;
  for (const auto& sub : *subs_) count += sub->followers();
  return count;
}

}  // namespace corvelanter
