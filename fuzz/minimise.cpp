// Minimising a failing case; see minimise.h.
#include "minimise.h"

namespace fuzz {

Minimised minimise(const Case& failing, const std::function<bool(const Case&)>& still_fails, unsigned budget) {
  Minimised m{failing, 0};
  Case& best = m.smallest;
  auto tried = [&](const Case& c) {
    if (m.tries >= budget) return false;
    ++m.tries;
    if (!still_fails(c)) return false;
    best = c;
    return true;
  };
  for (bool changed = true; changed && m.tries < budget;) {
    changed = false;
    // Whole lines, from the last.
    std::vector<std::string> lines = input_lines(best.input);
    for (size_t i = lines.size(); i-- > 0 && lines.size() > 1;) {
      Case c = best;
      c.input.clear();
      for (size_t j = 0; j < lines.size(); ++j)
        if (j != i) c.input += lines[j];
      if (tried(c)) {
        lines.erase(lines.begin() + static_cast<long>(i));
        changed = true;
      }
    }
    // Runs of bytes, halving.
    for (size_t chunk = best.input.size() / 2; chunk >= 1; chunk /= 2) {
      for (size_t at = 0; at < best.input.size();) {
        Case c = best;
        c.input.erase(at, chunk);
        if (tried(c))
          changed = true;
        else
          at += chunk;
      }
    }
    // The case's setting, each part back to the plain one.
    const Case plain;
    for (int part = 0; part < 7; ++part) {
      Case c = best;
      switch (part) {
        case 0: c.diag[0].reset(); break;
        case 1: c.diag[1].reset(); break;
        case 2: c.rev[0].reset(); break;
        case 3: c.rev[1].reset(); break;
        case 4: c.bridges = true; break;
        case 5: c.wait_prompt = true; break;
        case 6: c.char_delay_ms = plain.char_delay_ms; break;
      }
      if (!(c == best) && tried(c)) changed = true;
    }
    // The failures that come later, each left out.
    for (size_t i = best.later.size(); i-- > 0;) {
      Case c = best;
      c.later.erase(c.later.begin() + static_cast<long>(i));
      if (tried(c)) changed = true;
    }
  }
  return m;
}

}  // namespace fuzz
