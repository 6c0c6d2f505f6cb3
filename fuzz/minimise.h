// Makes a failing case smaller while it still fails the same way, as
// delta debugging does: whole lines first, then runs of bytes halving in
// length down to single bytes, then the injected failures and the pace
// (back to none and to a person's 15 ms), then each failure that comes
// later, again while anything went.
#pragma once

#include <functional>

#include "fuzz_case.h"

namespace fuzz {

struct Minimised {
  Case smallest;
  unsigned tries = 0;  // cases run
};

// `still_fails` runs a candidate and says whether it fails as the original
// did.  At most `budget` candidates are tried.
Minimised minimise(const Case& failing, const std::function<bool(const Case&)>& still_fails, unsigned budget = 3000);

}  // namespace fuzz
