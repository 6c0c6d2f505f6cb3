// A fuzz case as text: one JSON object, the form of a corpus entry
// (corpus/HASH.case), of a finding's NAME.case and of the cases in a
// campaign's findings.json.  The input is written with the C escapes that
// bridgeterm-sim's --input reads; the device bytes in hexadecimal as its
// options take them:
//
//   {"input": "dis 1 1\r", "char_delay_ms": 15, "wait_prompt": true,
//    "bridges": true, "bridge1_diag": "D3", "bridge2_rev": "35",
//    "later": [{"line": 1, "bridge2_diag": "D5"}, {"line": 2, "bridges": false}]}
//
// Only "input" is needed; the rest default to a person typing on a board
// with both devices and nothing injected.  Anything else (an unknown key, a
// value of the wrong type or out of range, a bad escape) is refused.
#pragma once

#include <cstdint>
#include <string>

#include "fuzz_case.h"

namespace fuzz {

std::string case_text(const Case& c);  // one line, no line end
// False with a message saying what is wrong.
bool parse_case(const std::string& text, Case* out, std::string* error);

// A file of one case; false with "FILE: what is wrong".
bool read_case_file(const std::string& path, Case* out, std::string* error);
// Written whole or not at all (through a temporary file).
bool write_text_file(const std::string& path, const std::string& text, std::string* error);

// A name for the case that its content gives: 16 hex digits.
std::string case_hash(const Case& c);

}  // namespace fuzz
