/*
 * Holds the context, a copy of the options and the listeners; the state reported is a default one
 * and outputs are constantly low.
 */
#include "tdb4718.h"

namespace sim {

BridgeChain::BridgeChain(Context& ctx, const BoardOptions& options) : ctx_(ctx), options_(options) {}
void BridgeChain::reset() {}
void BridgeChain::inject_diag(int, uint8_t) {}
void BridgeChain::set_revision(int, uint8_t) {}
BridgeState BridgeChain::state(int) const { return {}; }
void BridgeChain::on_change(Listener l) { listeners_.push_back(std::move(l)); }
Waveform BridgeChain::output(int, int) const { return Waveform::constant(false); }

}  // namespace sim
