#include "checks.h"

#include <algorithm>

namespace app {

TextChecks::TextChecks(std::vector<std::string> expect, std::vector<std::string> fail)
    : expect_(std::move(expect)), seen_(expect_.size(), false), fail_(std::move(fail)) {
  for (const auto& s : expect_) keep_ = std::max(keep_, s.size());
  for (const auto& s : fail_) keep_ = std::max(keep_, s.size());
}

bool TextChecks::tail_ends_with(const std::string& s) const {
  return tail_.size() >= s.size() && tail_.compare(tail_.size() - s.size(), s.size(), s) == 0;
}

int TextChecks::feed(uint8_t byte) {
  if (keep_ == 0) return -1;
  tail_ += static_cast<char>(byte);
  if (tail_.size() > 2 * keep_) tail_.erase(0, tail_.size() - keep_);
  for (size_t i = 0; i < expect_.size(); ++i)
    if (!seen_[i] && tail_ends_with(expect_[i])) seen_[i] = true;
  for (size_t i = 0; i < fail_.size(); ++i)
    if (tail_ends_with(fail_[i])) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> TextChecks::missing() const {
  std::vector<std::string> m;
  for (size_t i = 0; i < expect_.size(); ++i)
    if (!seen_[i]) m.push_back(expect_[i]);
  return m;
}

}  // namespace app
