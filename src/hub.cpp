#include "hub.hpp"

#include <algorithm>

#include "json.hpp"

namespace corvelanter {

std::string itemJSON(const Item& item) {
  std::string out;
  out.reserve(item.question.size() + item.answer.size() + item.id.size() + 96);
  out += '{';
  if (!item.id.empty()) {
    appendJSONKey(out, "id");
    appendJSONString(out, item.id);
    out += ',';
  }
  appendJSONKey(out, "index");
  appendJSONInt(out, item.index);
  out += ',';
  appendJSONKey(out, "question");
  appendJSONString(out, item.question);
  out += ',';
  appendJSONKey(out, "answer");
  appendJSONString(out, item.answer);
  out += ',';
  if (item.streaming) {
    appendJSONKey(out, "streaming");
    out += "true,";
  }
  appendJSONKey(out, "receivedAt");
  appendJSONString(out, item.receivedAt);
  out += '}';
  return out;
}

StoredItem::StoredItem(Item value) : item(std::move(value)), json(itemJSON(item)) {}

Snapshot::Snapshot(bool accepting, std::int64_t sequence, std::string updatedAt, std::vector<ItemRef> items)
    : accepting(accepting), sequence(sequence), updatedAt(std::move(updatedAt)), items(std::move(items)) {}

const std::string& Snapshot::json() const {
  std::call_once(jsonOnce_, [this] {
    std::size_t size = 128 + updatedAt.size();
    for (const auto& it : items) size += it->json.size() + 1;
    if (!items.empty()) size += items.front()->json.size();
    json_.reserve(size);
    json_ += '{';
    appendJSONKey(json_, "accepting");
    appendJSONBool(json_, accepting);
    json_ += ',';
    appendJSONKey(json_, "sequence");
    appendJSONInt(json_, sequence);
    json_ += ',';
    appendJSONKey(json_, "updatedAt");
    appendJSONString(json_, updatedAt);
    json_ += ',';
    appendJSONKey(json_, "current");
    json_ += items.empty() ? std::string_view("null") : std::string_view(items.front()->json);
    json_ += ',';
    appendJSONKey(json_, "items");
    json_ += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i != 0) json_ += ',';
      json_ += items[i]->json;
    }
    json_ += "]}";
  });
  return json_;
}

// ---------------------------------------------------------------- subscriber

void subscriber::offer(SnapshotRef snapshot) {
  std::function<void()>* wake = nullptr;
  {
    std::lock_guard lock(m_);
    if (ch_.size() < kQueueCapacity)
      ch_.push_back(std::move(snapshot));
    else
      ch_.back() = std::move(snapshot);
    if (waiting_) {
      waiting_ = false;
      wake = &wake_;  // set before the reader first waited and never changed after
    }
  }
  if (wake != nullptr && *wake) (*wake)();
}

SnapshotRef subscriber::take() {
  std::lock_guard lock(m_);
  if (ch_.empty()) return nullptr;
  SnapshotRef s = std::move(ch_.front());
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
  return std::make_shared<const corvelanter::Snapshot>(accepting_, sequence_, updatedAt_, items_);
}

std::ptrdiff_t Hub::indexOfLocked(std::string_view id) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->item.id == id) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

void Hub::broadcast(const SnapshotRef& snapshot) const {
  std::shared_ptr<const std::vector<SubscriberRef>> followers;
  {
    std::lock_guard lock(mu_);
    followers = subs_;
  }
  for (const auto& sub : *followers) sub->offer(snapshot);
}

SnapshotRef Hub::Snapshot() const {
  std::lock_guard lock(mu_);
  return snapshotLocked();
}

SnapshotRef Hub::SetAccepting(bool accepting) {
  SnapshotRef snap;
  {
    std::lock_guard lock(mu_);
    accepting_ = accepting;
    updatedAt_ = formatTimestamp(WallClock::now());
    snap = snapshotLocked();
  }
  broadcast(snap);
  return snap;
}

SnapshotRef Hub::Clear() {
  SnapshotRef snap;
  std::vector<ItemRef> old;  // released after the lock
  {
    std::lock_guard lock(mu_);
    old.reserve(maxItems);
    items_.swap(old);
    updatedAt_ = formatTimestamp(WallClock::now());
    snap = snapshotLocked();
  }
  broadcast(snap);
  return snap;
}

std::pair<SnapshotRef, pushResult> Hub::Push(std::string id, std::string question, std::string answer,
                                             std::int64_t index, bool streaming) {
  pushResult result;
  SnapshotRef snap;
  ItemRef replaced;  // released after the lock
  {
    std::unique_lock lock(mu_);
    if (!accepting_) {
      snap = snapshotLocked();
      return {snap, result};
    }
    // One clock reading serves as updatedAt and as a new item's receivedAt.
    std::string now = formatTimestamp(WallClock::now());
    const std::ptrdiff_t at = id.empty() ? -1 : indexOfLocked(id);
    if (at >= 0) {
      const Item& old = items_[static_cast<std::size_t>(at)]->item;
      Item changed{old.id, old.index, question.empty() ? old.question : std::move(question), std::move(answer),
                   streaming, old.receivedAt};
      // The item's JSON is encoded inside the lock: the old item must be read as it
      // stands, and encoding one item is the only work a streaming update needs.
      auto stored = std::make_shared<const StoredItem>(std::move(changed));
      replaced = std::exchange(items_[static_cast<std::size_t>(at)], stored);
      result.Updated = true;
      result.Entry = std::move(stored);
    } else {
      ++sequence_;
      Item fresh{std::move(id), index > 0 ? index : sequence_, std::move(question), std::move(answer), streaming,
                 now};
      auto stored = std::make_shared<const StoredItem>(std::move(fresh));
      if (items_.size() == maxItems) {
        replaced = std::move(items_.back());
        items_.pop_back();
      }
      items_.insert(items_.begin(), stored);
      result.Entry = std::move(stored);
    }
    result.Accepted = true;
    updatedAt_ = std::move(now);
    snap = snapshotLocked();
  }
  broadcast(snap);
  return {snap, result};
}

SubscriberRef Hub::Subscribe() {
  auto sub = std::make_shared<subscriber>();
  std::lock_guard lock(mu_);
  auto next = std::make_shared<std::vector<SubscriberRef>>(*subs_);
  next->push_back(sub);
  subs_ = std::move(next);
  return sub;
}

void Hub::Unsubscribe(const SubscriberRef& sub) {
  if (!sub) return;
  std::lock_guard lock(mu_);
  auto it = std::find(subs_->begin(), subs_->end(), sub);
  if (it == subs_->end()) return;
  auto next = std::make_shared<std::vector<SubscriberRef>>();
  next->reserve(subs_->size() - 1);
  for (const auto& s : *subs_)
    if (s != sub) next->push_back(s);
  subs_ = std::move(next);
}

std::int64_t Hub::SubscriberCount() const {
  std::lock_guard lock(mu_);
  return static_cast<std::int64_t>(subs_->size());
}

}  // namespace corvelanter
