// USIC0, the serial unit: its parts wired together; see usic.h.
#include "chip/usic/usic.h"

namespace sim {

using namespace usic;
using namespace usic::fld;

Usic0::Usic0(Context& ctx) : m_(ctx, *this) {
  m_.ctx.wiring.on_net(1, 3, [this](const Waveform& w, Time at) { on_input_net(1, 3, w, at); });
  m_.ctx.wiring.on_net(1, 0, [this](const Waveform& w, Time at) { on_input_net(1, 0, w, at); });
  reset();
}

// A pin's net changed: the channels whose DX0 is on it hear it.
void Usic0::on_input_net(int port, int pin, const Waveform& w, Time at) {
  for (int c = 0; c < 2; ++c) {
    const uint32_t dxcr = m_.ch(c).dxcr[0];
    int p = 0, n = 0;
    if (!dx0_pin(c, DXCR_DSEL.get(dxcr), p, n) || p != port || n != pin) continue;
    uart_.rx_line(c, DXCR_DPOL.on(dxcr) ? w.inverted() : w, at);
  }
}

}  // namespace sim
