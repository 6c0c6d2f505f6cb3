// The fixed texts of the firmware's shell, as this system knows them: the
// banner after reset and the help table.  The fuzzer holds the console to
// them, and so do the firmware tests.
#pragma once

#include <string>
#include <string_view>

namespace fuzz {

// The banner the firmware prints after reset, ending in the first prompt.
inline constexpr std::string_view kBanner =
    "\r\n"
    "\r\n"
    "Brantel Technologies 2018-01-25\r\n"
    "Interface for dual H-Bridge shield with TDB4718, Rev. 1.0\r\n"
    "To display the list of available commands please enter '?' or 'help'\r\n\r\n>";

// The help table as "help" and "?" print it: 25 strings, ending in the
// prompt.
inline const std::string& help_text() {
  // Built on the first call and shared from then on: a static local of an inline function is one
  // object for the whole program, however many sources include this header. The compiler joins the
  // adjacent literals into one string. The console check compares it byte for byte, so column
  // spacing, the blanks at the ends of some rows and each "\r\n" all count, and its length also
  // sets how long the answer to "help" may take. A row changed here has to match what the firmware
  // prints exactly.
  static const std::string text =
      "\r\n"
      "---------------------------------------------------------------------------------------------------\r\n"
      "Command Argument1        Argument2       Argument3      Example            Description\r\n"
      "---------------------------------------------------------------------------------------------------\r\n"
      "?       -                -               -              '?'                show available commands\r\n"
      "help    -                -               -              help               show available commands\r\n"
      "dis     1/2              0/1             -              'dis 1 1/dis 2 0'  set DIS pin high or low for ch 1 or 2\r\n"
      "d       1/2              -               -              'd 1'              enable = 'dis 1' for ch 1 or 2\r\n"
      "e       1/2              -               -              'e 1'              enable = 'dis 0' for ch 1 or 2\r\n"
      "dir     1/2              0/1             -              'dir 1 1/dir 2 0'  set DIR pin high or low for ch 1 or 2\r\n"
      "f       1/2              -               -              'f 1'              forward = 'dir 1' ch 1 or 2\r\n"
      "r       1/2              -               -              'r 1'              reverse = 'dir 0' ch 1 or 2\r\n"
      "pwm     1/2             duty cycle[%]    frequency[Hz]  'pwm 1 50 1000'    set PWM duty cycle and frequency for ch 1 or 2\r\n"
      "spi     hex value        -               -              'spi 2A2A'         write to spi; expects 4 digit hex value daisy chain \r\n"
      "s       hex value        -               -              's 2a2a'           - lower case or capital\r\n"
      "dia     -                -               -              'dia'              show diagnosis register for both ch1 & 2\r\n"
      "res     -                -               -              'res'              reset diagnosis register for both ch 1 & 2\r\n"
      "rev     -                -               -              'rev'              show revision register\r\n"
      "ctrl    -                -               -              'ctrl'             show control register for both ch 1 & 2\r\n"
      "oldis   1/2             0/1              -              'oldis 1'          disconnect open load current source for ch 1 or 2\r\n"
      "sin     1/2             0/1              -              'sin 1 / sin 0'    set control via SPI on or off for ch 1 or 2 \r\n"
      "sen     1/2             0/1              -              'sen 1 / sen 0'    set EN via SPI high or low for ch 1 or 2\r\n"
      "sdir    1/2             0/1              -              'sdir 1 / sdir 0'  set DIR via SPI high or low for ch 1 or 2\r\n"
      "spwm    1/2             0/1              -              'spwm 1 / spwm 0'  set PWM via SPI high or low for ch 1 or 2\r\n"
      "---------------------------------------------------------------------------------------------------\r\n>";
  // The caller gets a reference to the static string, not a copy. fixed_text turns it into a
  // string_view, and ConsoleCheck keeps that view in fixed_ while the answer arrives over many
  // calls of output. If this function returned the string by value, the view would point into a
  // temporary that is gone before the first byte is compared. The string is const, so no caller
  // can alter the text for the others.
  return text;
}

}  // namespace fuzz
