#include "board/cleared_answers.hpp"

#include <algorithm>
#include <functional>

namespace corvelanter {
namespace {
std::size_t hashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }
}  // namespace

std::deque<ClearedAnswers::Cleared>::iterator ClearedAnswers::find(std::string_view id) {
  return std::find_if(answers_.begin(), answers_.end(), [id](const Cleared& c) { return c.id == id; });
}

void ClearedAnswers::remember(std::string_view id, std::string_view question) {
  if (id.empty()) return;  // a push without an id never updates anything
  if (auto it = find(id); it != answers_.end()) answers_.erase(it);
  answers_.push_back({std::string(id), hashOf(question)});
  if (answers_.size() > capacity_) answers_.pop_front();
}

bool ClearedAnswers::refuses(std::string_view id, std::string_view question) {
  if (id.empty() || answers_.empty()) return false;
  const auto it = find(id);
  if (it == answers_.end()) return false;
  const bool newQuestion = !question.empty() && hashOf(question) != it->questionHash;
  if (newQuestion) answers_.erase(it);
  return !newQuestion;
}

void ClearedAnswers::forget(std::span<const std::string> ids) {
  std::erase_if(answers_, [ids](const Cleared& c) { return std::find(ids.begin(), ids.end(), c.id) != ids.end(); });
}

}  // namespace corvelanter
