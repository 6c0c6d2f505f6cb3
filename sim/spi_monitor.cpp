#include "spi_monitor.h"

namespace sim {

SpiBusMonitor::SpiBusMonitor(Context& ctx) : ctx_(ctx) {}
void SpiBusMonitor::reset() { frames_.clear(); }

}  // namespace sim
