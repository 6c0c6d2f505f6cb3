/*
 * Picks the candidate closest to a mistyped name, first by unique prefix, then by edit distance.
 */
#include "cli/suggestion.h"

#include <algorithm>

namespace app {

size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // `row` holds the distances for the previous prefix of `a` and is overwritten in place;
      // `diagonal` saves the value that the replacement case still needs.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string suggestion(const std::vector<std::string>& names, std::string_view typed) {
  std::vector<std::string> starting;
  for (const std::string& n : names)
    if (typed.size() > 2 && n.starts_with(typed)) starting.push_back(n);
  if (starting.size() == 1) return starting[0];
  std::string best;
  // One past the allowed edits, as the test below is strict: 6 typed characters allow 2, 12 allow
  // 3. On a tie the earlier name wins.
  size_t best_distance = std::max<size_t>(2, typed.size() / 4) + 1;
  for (const std::string& n : names)
    if (const size_t d = edit_distance(typed, n); d < best_distance) {
      best = n;
      best_distance = d;
    }
  return best;
}

}  // namespace app
