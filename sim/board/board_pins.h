// The pins the VEK1302 board uses, by name: one table that the bridge
// devices, the terminal, the SPI probe, the pin trace, the waveform and
// scenario files, the board view and the tests read.  Which peripheral
// output reaches which pin is the microcontroller's (chip/ports.cpp); what
// the board connects there is this table's.
#pragma once

#include <string_view>

#include "base/trace.h"

namespace sim {

inline constexpr PinName kBoardPins[] = {
    {0, 0, "PWM1"},   // channel 1's PWM input (CCU40 slice 0)
    {0, 1, "DIS1"},   // channel 1's disable input
    {0, 3, "DIR1"},   // channel 1's direction input
    {0, 4, "DIS2"},   // channel 2's disable input
    {0, 7, "SCLK"},   // SPI shift clock of the bridge chain
    {0, 8, "PWM2"},   // channel 2's PWM input (CCU40 slice 2)
    {0, 9, "SS0"},    // SPI slave select of the bridge chain
    {0, 12, "DIR2"},  // channel 2's direction input
    {1, 0, "MISO"},   // SPI data from the bridge chain
    {1, 1, "MOSI"},   // SPI data to the bridge chain
    {1, 2, "TXD"},    // console transmit line, to the terminal
    {1, 3, "RXD"},    // console receive line, from the terminal
};

struct Pin {
  int port, pin;
  bool operator==(const Pin&) const = default;
};

// The pin of a board name, while compiling: board_pin("DIR2") is P0.12; a
// name that is not in the table stops the build.
consteval Pin board_pin(std::string_view name) {
  for (const PinName& p : kBoardPins)
    if (name == p.name) return Pin{p.port, p.pin};
  regs::no_such_name("pin");
  return {};
}

// The board name of a pin; nullptr for a pin the board does not use.
inline const char* board_pin_name(int port, int pin) {
  for (const PinName& p : kBoardPins)
    if (p.port == port && p.pin == pin) return p.name;
  return nullptr;
}

}  // namespace sim
