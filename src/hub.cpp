#include "hub.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include "json.hpp"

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

// ---------------------------------------------------------------- subscriber

void subscriber::offer(ChangeRef change) {
  std::function<void()>* wake = nullptr;
  ChangeRef replaced;  // released after the lock
  {
    std::lock_guard lock(m_);
    if (ch_.size() < capacity_)
      ch_.push_back(std::move(change));
    else
      replaced = std::exchange(ch_.back(), std::move(change));
    if (waiting_) {
      waiting_ = false;
      wake = &wake_;  // set before the reader first waited and never changed after
    }
  }
  if (wake != nullptr && *wake) (*wake)();
}

ChangeRef subscriber::take() {
  std::lock_guard lock(m_);
  if (ch_.empty()) return nullptr;
  ChangeRef s = std::move(ch_.front());
  ch_.pop_front();
  return s;
}

void subscriber::setWaker(std::function<void()> wake) {
  std::lock_guard lock(m_);
  wake_ = std::move(wake);
}

bool subscriber::prepareToWait() {
  std::lock_guard lock(m_);
  waiting_ = ch_.empty();
  return waiting_;
}

std::size_t subscriber::queued() const {
  std::lock_guard lock(m_);
  return ch_.size();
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

bool Hub::wasClearedLocked(std::string_view id) const {
  return !id.empty() && std::find(clearedStreaming_.begin(), clearedStreaming_.end(), id) != clearedStreaming_.end();
}

void Hub::forgetClearedLocked(std::string_view id) { std::erase(clearedStreaming_, id); }

SnapshotRef Hub::publish(std::unique_lock<std::mutex>& board, std::string head, ItemRef item, std::string tail) {
  ++change_;
  SnapshotRef snap = snapshotLocked();
  Followers followers = subs_;
  // Taken before the board is let go, so the next change cannot offer before this one.
  std::lock_guard offers(offerMu_);
  board.unlock();

  auto change = std::make_shared<Change>();
  change->head.reserve(48 + head.size());
  change->head += '{';
  appendJSONKey(change->head, "change");
  appendJSONInt(change->head, snap->change);
  change->head += ',';
  appendJSONKey(change->head, "base");
  appendJSONInt(change->head, snap->change - 1);
  change->head += ',';
  change->head += head;
  change->item = std::move(item);
  change->tail.reserve(tail.size() + 64 + snap->updatedAt.size());
  change->tail += tail;
  change->tail += ',';
  appendJSONKey(change->tail, "sequence");
  appendJSONInt(change->tail, snap->sequence);
  change->tail += ',';
  appendJSONKey(change->tail, "updatedAt");
  appendJSONString(change->tail, snap->updatedAt);
  change->tail += '}';
  change->board = snap;

  const ChangeRef shared = std::move(change);
  for (const auto& sub : *followers) sub->offer(shared);
  return snap;
}

SnapshotRef Hub::Snapshot() const {
  std::lock_guard lock(mu_);
  return snapshotLocked();
}

SnapshotRef Hub::SetAccepting(bool accepting) {
  std::unique_lock lock(mu_);
  accepting_ = accepting;
  updatedAt_ = formatTimestamp(WallClock::now());
  std::string op = R"("op":"accepting","accepting":)";
  appendJSONBool(op, accepting);
  return publish(lock, std::move(op), nullptr, {});
}

SnapshotRef Hub::Clear() {
  std::vector<ItemRef> old;  // released after the lock
  std::unique_lock lock(mu_);
  old.reserve(maxItems);
  items_.swap(old);
  // Answers still streaming are cleared away with the rest: their later pieces must
  // not bring them back. The ids of the clear before are forgotten.
  clearedStreaming_.clear();
  for (const auto& it : old)
    if (it->item.streaming && !it->item.id.empty()) clearedStreaming_.push_back(it->item.id);
  updatedAt_ = formatTimestamp(WallClock::now());
  return publish(lock, R"("op":"clear")", nullptr, {});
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
  pushResult result;
  ItemRef replaced;  // released after the lock
  std::unique_lock lock(mu_);
  if (wasClearedLocked(id)) {
    if (!streaming) forgetClearedLocked(id);  // its last piece: nothing more will come
    result.Cleared = true;
    return {snapshotLocked(), result};
  }
  const std::ptrdiff_t at = id.empty() ? -1 : indexOfLocked(id);
  // Paused means no new questions; an answer already on the board may still finish.
  if (!accepting_ && at < 0) return {snapshotLocked(), result};

  // One clock reading serves as updatedAt and as a new item's receivedAt.
  std::string now = formatTimestamp(WallClock::now());
  std::string head;
  std::string tail;
  if (at >= 0) {
    const Item& old = items_[static_cast<std::size_t>(at)]->item;
    Item changed{old.id,    old.index,     question.empty() ? old.question : std::move(question), std::move(answer),
                 streaming, old.receivedAt};
    // The item's JSON is encoded inside the lock: the old item must be read as it
    // stands, and encoding one item is the only work a streaming update needs.
    auto stored = std::make_shared<const StoredItem>(std::move(changed));
    ItemRef carried;  // the whole item rides in the change only when the answer did not just grow
    if (auto added = appendedText(old, stored->item)) {
      // Room for the op, the id and the added text with some escaping, so a piece of
      // a streaming answer costs one allocation here.
      head.reserve(96 + old.id.size() + added->size() + added->size() / 4);
      head = R"("op":"append","at":)";
      appendJSONInt(head, at);
      head += ',';
      appendJSONKey(head, "id");
      appendJSONString(head, old.id);
      head += ',';
      appendJSONKey(head, "text");
      appendJSONString(head, *added);
      head += ',';
      appendJSONKey(head, "streaming");
      appendJSONBool(head, streaming);
    } else {
      head = R"("op":"update","at":)";
      appendJSONInt(head, at);
      head += R"(,"item":)";
      carried = stored;
    }
    replaced = std::exchange(items_[static_cast<std::size_t>(at)], stored);
    result.Accepted = true;
    result.Updated = true;
    result.Entry = std::move(stored);
    updatedAt_ = std::move(now);
    auto snap = publish(lock, std::move(head), std::move(carried), std::move(tail));
    return {std::move(snap), std::move(result)};
  }

  ++sequence_;
  Item fresh{std::move(id), index > 0 ? index : sequence_, std::move(question), std::move(answer), streaming, now};
  auto stored = std::make_shared<const StoredItem>(std::move(fresh));
  const bool full = items_.size() == maxItems;
  if (full) {
    replaced = std::move(items_.back());
    items_.pop_back();
  }
  items_.insert(items_.begin(), stored);
  head = R"("op":"add","item":)";
  tail = R"(,"dropOldest":)";
  appendJSONBool(tail, full);
  result.Accepted = true;
  result.Entry = stored;
  updatedAt_ = std::move(now);
  auto snap = publish(lock, std::move(head), std::move(stored), std::move(tail));
  return {std::move(snap), std::move(result)};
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
