// Register table of the serial interface USIC0: the channel registers (one
// table for both channels) and the module identification word.  The FIFO
// memory has no addresses of its own: it is reached through IN[] (transmit
// FIFO input) and OUTR/OUTDR (receive FIFO output).  The model is usic.h
// and the parts it lists (README.md).
#pragma once

#include "base/regs.h"

namespace sim::usic {

using regs::Access;
using regs::FieldInfo;
using regs::OnRead;
using regs::RegInfo;

// The register map of USIC0 as constant data: field tables name the bits, the register tables
// attach them to offsets, reset values and access rules, and kBlocks places the result in the
// unit's address space. Both channels use the same register table, so a change to it shows in
// both, one stride apart. The stride leaves no spare room at its end: IN[31] is at 0x180 + 31 x 4
// = 0x1FC, the last word before channel 1 starts at 0x200.
constexpr uint32_t kChannelStride = 0x200;  // channel 0 at +0, channel 1 at +0x200
constexpr uint32_t kSize = 2 * kChannelStride;

// The CCFG reset value 0xCF sets exactly these six bits (0x0F for the protocols, 0xC0 for the
// FIFOs), so a field added here needs its bit in that value as well. I2C and I2S are announced as
// present although the CCR modes for them are not modelled.
inline constexpr FieldInfo kCcfgFields[] = {
    {"SSC", 0, 1, "SPI protocol present"}, {"ASC", 1, 1, "UART protocol present"},
    {"IIC", 2, 1, "I2C protocol present"}, {"IIS", 3, 1, "I2S protocol present"},
    {"RB", 6, 1, "receive FIFO present"},  {"TB", 7, 1, "transmit FIFO present"},
};
// Each setting has a write-only permission bit that must be 1 in the same write. Writing 0x3
// enables the module and 0x2 disables it, while 0x1 leaves MODEN as it was. NOMCFG (bits 8-9)
// pairs with bit 11 and SUMCFG (bits 12-13) with bit 15 in the same way.
inline constexpr FieldInfo kKscfgFields[] = {
    {"MODEN", 0, 1, "module enable; changes only with BPMODEN written 1"},
    {"BPMODEN", 1, 1, "write 1 to change MODEN", Access::WriteOnly},
    {"NOMCFG", 8, 2, "normal operation configuration (stored)"},
    {"BPNOM", 11, 1, "write 1 to change NOMCFG", Access::WriteOnly},
    {"SUMCFG", 12, 2, "suspend mode configuration (stored)"},
    {"BPSUM", 15, 1, "write 1 to change SUMCFG", Access::WriteOnly},
};
// STEP works differently in the two modes. STEP 512 gives MCLK / 2 in fractional mode (512 / 1024)
// but MCLK / 512 in normal mode (1024 - 512); STEP 1023 in normal mode passes MCLK undivided.
inline constexpr FieldInfo kFdrFields[] = {
    {"STEP", 0, 10, "step: fractional mode f = MCLK x STEP / 1024, normal mode f = MCLK / (1024 - STEP)"},
    {"DM", 14, 2, "divider mode: 0 off, 1 normal, 2 fractional"},
};
// PCTQ, DCTQ and PDIV hold the factor less one, so 0 means a factor of 1. DCTQ 15 gives a UART bit
// 16 quanta. For SPI, PCTQ 1 and DCTQ 4 make a leading delay of 2 x 5 = 10 quanta, which with
// CTQSEL 0 is five shift-clock periods. SCLK_PASSIVE is the idle level that the SPI clock leaves
// in the first half of each bit.
inline constexpr FieldInfo kBrgFields[] = {
    {"CLKSEL", 0, 2, "divider input: 0 the fractional divider (others not modelled)"},
    {"TMEN", 3, 1, "timing measurement (not modelled)"},
    {"PPPEN", 4, 1, "2:1 pre-divider"},
    {"CTQSEL", 6, 2, "time quanta source: f_PDIV, the divider input, the shift clock, the master clock"},
    {"PCTQ", 8, 2, "time quanta pre-divider - 1"},
    {"DCTQ", 10, 5, "time quanta counter - 1: quanta per UART bit, SPI delay length"},
    {"PDIV", 16, 10, "divider factor - 1"},
    {"SCLKOSEL", 28, 1, "shift clock on DX1 instead of SCLK (not modelled)"},
    {"MCLKCFG", 29, 1, "master clock configuration (stored)"},
    {"SCLK_PASSIVE", 30, 1, "shift clock passive level"},
    {"SCLK_DELAY", 31, 1, "shift clock delay (not modelled)"},
};
// Five selectors of three bits, each at the start of its own group of four bits, so each can name
// outputs 0 to 7.
inline constexpr FieldInfo kInprFields[] = {
    {"TSINP", 0, 3, "service request output of the transmit shift event (stored)"},
    {"TBINP", 4, 3, "service request output of the transmit buffer event (stored)"},
    {"RINP", 8, 3, "service request output of the receive events (stored)"},
    {"AINP", 12, 3, "service request output of the alternative receive event (stored)"},
    {"PINP", 16, 3, "service request output of the protocol events (stored)"},
};
// One layout serves all six input stages. DSEL counts from A = 0, so C is 2. Usic0's constructor
// subscribes to the nets of P1.3 and P1.0 alone: a further DX0 pin needs a subscription there too,
// or its changes never reach the receiver. DPOL is applied before the UART records the line, so
// the receiver's falling edge is a rising one on the pin when DPOL is set.
inline constexpr FieldInfo kDxcrFields[] = {
    {"DSEL", 0, 3, "input selection A to G (ch1 DX0 A: P1.3; ch0 DX0 C: P1.0; the others read 1)"},
    {"INSW", 4, 1, "input switch (stored)"},
    {"DFEN", 5, 1, "digital filter (stored)"},
    {"DSEN", 6, 1, "data synchronisation (stored)"},
    {"DPOL", 8, 1, "inverts the input"},
    {"SFSEL", 9, 1, "sampling frequency selection (stored)"},
    {"CM", 10, 2, "edge detection (stored)"},
};
// WLE 7 means 8-bit words, and its four bits limit a word to 16. The UART relies on that: its
// longest frame, 1 start + 16 data + 1 parity + 2 stop = 20 bits, fits the 32-bit level mask. FLE
// allows SPI frames of 1 to 64 bits, so FLE 63 with WLE 15 holds four words. TRM 0 also switches
// the UART receiver off.
inline constexpr FieldInfo kSctrFields[] = {
    {"SDIR", 0, 1, "shift direction: 1 most significant bit first"},
    {"PDL", 1, 1, "passive data level"},
    {"DSM", 2, 2, "data lines: single only (others not modelled)"},
    {"HPCDIR", 4, 1, "port direction for hardware port control (stored)"},
    {"DOCFG", 6, 2, "data output configuration: bit 6 inverts DOUT"},
    {"TRM", 8, 2, "transmission mode: 0 stops shifting"},
    {"FLE", 16, 6, "frame length - 1"},
    {"WLE", 24, 4, "word length - 1"},
};
// For the fields that speak of the word's index, the index is the element of TBUF[] or IN[]
// written, 0 to 31: the address carries control information beside the data. TDV cannot be written
// here; software changes it through FMR MTDV. For SPI, SOF and EOF take effect at the leading edge
// of a word's last bit, where the frame's continuation is decided.
inline constexpr FieldInfo kTcsrFields[] = {
    {"WLEMD", 0, 1, "the word's index sets the word length and EOF"},
    {"SELMD", 1, 1, "the word's index sets the slave selects (PCR SELO)"},
    {"FLEMD", 2, 1, "the word's index sets the frame length"},
    {"WAMD", 3, 1, "word address mode (stored)"},
    {"HPCMD", 4, 1, "the word's index sets the data lines"},
    {"SOF", 5, 1, "start of frame: the next word starts a new SPI frame"},
    {"EOF", 6, 1, "end of frame: the SPI frame ends after this word"},
    {"TDV", 7, 1, "transmit data valid: TBUF holds a word not yet taken", Access::ReadOnly},
    {"TDSSM", 8, 1, "single shot: TDV clears when the word is taken"},
    {"TDEN", 10, 2, "transmission enable: 0 off, 1 when valid (2 and 3: DX2 gating, not modelled)"},
    {"TDVTR", 12, 1, "TDV trigger (stored)"},
    {"WA", 13, 1, "word address (stored)"},
};
// With SMD set and SP 8, a bit's level is the majority of quanta 6, 7 and 8; quanta that would lie
// before the bit count as quantum 0, so SP 1 samples 0, 0 and 1. The receiver limits SP to the
// last quantum of the bit. It takes these settings when a frame starts, so a write during
// reception applies from the next frame.
inline constexpr FieldInfo kPcrAscFields[] = {
    {"SMD", 0, 1, "sample mode: majority of three quanta"},
    {"STPB", 1, 1, "two stop bits"},
    {"IEN", 3, 5, "interrupt enables SBIEN, CDEN, RNIEN, FEIEN, FFIEN (not modelled)"},
    {"SP", 8, 5, "sample point, in time quanta"},
    {"PL", 13, 3, "pulse length (IrDA, not modelled)"},
};
// These are the same bits as the UART view with other meanings: bit 3 is FEM here but the lowest
// interrupt enable there, so PCR has to be set to suit the mode in CCR. SELO bit n enables
// slave-select output n, thus PCR bit 17 is output 1. PCTQ1 1 and DCTQ1 3 with CTQSEL1 2 give an
// inter-word delay of 2 x 4 = 8 shift-clock periods.
inline constexpr FieldInfo kPcrSscFields[] = {
    {"MSLSEN", 0, 1, "master slave select enable (with the delays)"},
    {"SELCTR", 1, 1, "select control (stored)"},
    {"SELINV", 2, 1, "inverts the slave select outputs"},
    {"FEM", 3, 1, "frame end mode: slave select stays active until a new word"},
    {"CTQSEL1", 4, 2, "inter-word delay quanta source: f_PDIV, the divider input, the shift clock, the master clock"},
    {"PCTQ1", 6, 2, "inter-word delay pre-divider - 1"},
    {"DCTQ1", 8, 5, "inter-word delay counter - 1"},
    {"IEN", 13, 3, "interrupt enables PARIEN, MSLSIEN, DX2TIEN (not modelled)"},
    {"SELO", 16, 8, "slave select outputs enabled with MSLS"},
    {"TIWEN", 24, 1, "inter-word delay enable"},
};
// The UART adds a parity bit for PM 2 and 3 only, so PM 1 acts like 0. For data 0x03, which has
// two ones, the parity bit is 0 with even parity and 1 with odd.
inline constexpr FieldInfo kCcrFields[] = {
    {"MODE", 0, 4, "operating mode: 0 idle, 1 SPI, 2 UART (I2S, I2C not modelled)"},
    {"HPCEN", 6, 2, "hardware port control (not modelled)"},
    {"PM", 8, 2, "parity: 0 none, 2 even, 3 odd"},
    {"IEN", 10, 7, "interrupt enables (not modelled)"},
};
inline constexpr FieldInfo kCmtrFields[] = {{"CTV", 0, 10, "captured timer value (stored)"}};
// The flags common to both protocol views of PSR.
inline constexpr FieldInfo kPsrCommonFields[] = {
    {"RSIF", 10, 1, "receiver start indication"},
    {"DLIF", 11, 1, "data lost"},
    {"TSIF", 12, 1, "transmit shift indication"},
    {"TBIF", 13, 1, "transmit buffer indication: a word was taken"},
    {"RIF", 14, 1, "receive indication"},
    {"AIF", 15, 1, "alternative receive indication"},
    {"BRGIF", 16, 1, "baud rate generator indication"},
};
// TXIDLE, RXIDLE and BUSY are worked out anew by Uart::status(), which masks the stored bits
// first, so clearing them through PSCR cannot change what is read. The others are latched. A break
// sets SBD only when the data and every stop bit are 0, and so comes together with FER0.
inline constexpr FieldInfo kPsrAscOwnFields[] = {
    {"TXIDLE", 0, 1, "transmitter idle (status)"},
    {"RXIDLE", 1, 1, "receiver idle (status)"},
    {"SBD", 2, 1, "break detected: all bits 0"},
    {"COL", 3, 1, "collision (not modelled)"},
    {"RNS", 4, 1, "receiver noise: the samples of a bit disagreed"},
    {"FER0", 5, 1, "format error in the first stop bit"},
    {"FER1", 6, 1, "format error in the second stop bit"},
    {"RFF", 7, 1, "receive frame finished"},
    {"TFF", 8, 1, "transmit frame finished"},
    {"BUSY", 9, 1, "a frame is on the line (status)"},
};
// Bits 5 to 9 have no meaning in this view, and bits 0 to 4 differ from the UART's: bit 4 is a
// parity error here and receiver noise there. MSLS gives the present level, while MSLSEV latches
// both of its edges.
inline constexpr FieldInfo kPsrSscOwnFields[] = {
    {"MSLS", 0, 1, "master slave select active (status)"},
    {"DX2S", 1, 1, "level of DX2 (status)"},
    {"MSLSEV", 2, 1, "MSLS changed"},
    {"DX2TEV", 3, 1, "DX2 event (not modelled)"},
    {"PARERR", 4, 1, "parity error (not modelled)"},
};
// The protocol's own flags stay within bits 0 to 9 and the common ones start at bit 10, so the
// joined lists cannot overlap.
inline constexpr auto kPsrAscFields = regs::join(kPsrAscOwnFields, kPsrCommonFields);
inline constexpr auto kPsrSscFields = regs::join(kPsrSscOwnFields, kPsrCommonFields);
// One undivided field of 17 bits, covering bits 0 to 16 of both views, because the meaning of the
// low bits depends on the mode.
inline constexpr FieldInfo kPsrFields[] = {{"FLAGS", 0, 17, "the protocol's flags (see the views)"}};
// Bits line up with PSR: writing 0x4000 clears RIF and leaves the other flags alone.
inline constexpr FieldInfo kPscrFields[] = {{"CLEAR", 0, 17, "a 1 clears the PSR flag in its place"}};
// The status of one received word, in RBUFSR and twice in RBUF01SR.
inline constexpr FieldInfo kRbufsrFields[] = {
    {"WLEN", 0, 4, "word length - 1"},
    {"SOF", 6, 1, "first word of an SPI frame"},
    {"PAR", 8, 1, "the received parity bit"},
    {"PERR", 9, 1, "parity error"},
    {"RDV0", 13, 1, "receive buffer 0 holds a word"},
    {"RDV1", 14, 1, "receive buffer 1 holds a word"},
};
// Each entry stands for two fields 16 bits apart, so PERR0 is bit 9 and PERR1 bit 25. In the RDV
// names the first digit is the copy and the last the buffer: RDV10, at bit 29, tells of buffer 0.
// The layout of each half must stay that of kRbufsrFields.
inline constexpr FieldInfo kRbuf01srFields[] = {
    {"WLEN%u", 0, 4, "word length - 1 of buffer n", Access::Inherit, {}, 2, 16},
    {"SOF%u", 6, 1, "first word of an SPI frame, buffer n", Access::Inherit, {}, 2, 16},
    {"PAR%u", 8, 1, "the received parity bit, buffer n", Access::Inherit, {}, 2, 16},
    {"PERR%u", 9, 1, "parity error, buffer n", Access::Inherit, {}, 2, 16},
    {"RDV%u0", 13, 1, "receive buffer 0 holds a word (copy n)", Access::Inherit, {}, 2, 16},
    {"RDV%u1", 14, 1, "receive buffer 1 holds a word (copy n)", Access::Inherit, {}, 2, 16},
};
inline constexpr FieldInfo kDataFields[] = {{"DATA", 0, 16, "data"}};
// The clear bits do not line up with the flags they clear: RDV0 and RDV1 are bits 13 and 14 of
// RBUFSR, but CRDV0 and CRDV1 are bits 14 and 15 here. A status value written back unshifted would
// therefore clear the wrong buffer.
inline constexpr FieldInfo kFmrFields[] = {
    {"MTDV", 0, 2, "1 sets TCSR TDV, 2 clears it"},
    {"CRDV0", 14, 1, "1 clears receive buffer 0's valid flag"},
    {"CRDV1", 15, 1, "1 clears receive buffer 1's valid flag"},
    {"SIO", 16, 6, "activates service request outputs (not modelled)"},
};
inline constexpr FieldInfo kBypcrFields[] = {
    {"LOW", 0, 7, "bypass control (stored; the bypass path is not modelled)"},
    {"HIGH", 8, 8, "bypass control (stored)"},
};
// The FIFO controls TBCTR and RBCTR.
inline constexpr FieldInfo kBctrFields[] = {
    {"DPTR", 0, 6, "data pointer: the FIFO's first entry in the 64-entry FIFO memory"},
    {"LIMIT", 8, 6, "limit of the standard buffer event"},
    {"TM", 14, 1, "trigger mode (not modelled)"},
    {"TMEN", 15, 1, "trigger enable (stored)"},
    {"INP", 16, 6, "service request outputs of the FIFO events (stored)"},
    {"SIZE", 24, 3, "size: 0 off, n 2^n entries (1 to 6)"},
    {"LOF", 28, 1, "limit overflow: 0 the event when the level falls to the limit, 1 when it rises past it"},
};
inline constexpr FieldInfo kTbctrOwnFields[] = {{"IEN", 30, 2, "event interrupt enables (not modelled)"}};
// RCIM and RNM fill gaps in the common layout, bits 22-23 between INP and SIZE and bit 27 between
// SIZE and LOF, so a common field cannot be widened there without a clash.
inline constexpr FieldInfo kRbctrOwnFields[] = {
    {"RCIM", 22, 2, "receive control information mode (stored)"},
    {"RNM", 27, 1, "receiver notification mode (stored)"},
    {"IEN", 29, 3, "event interrupt enables (not modelled)"},
};
// DPTR and SIZE together claim a range of the shared memory: DPTR 16 with SIZE 4 takes entries 16
// to 31. The FIFOs of both channels draw on the same 64 entries, so software has to keep their
// ranges apart.
inline constexpr auto kTbctrFields = regs::join(kBctrFields, kTbctrOwnFields);
inline constexpr auto kRbctrFields = regs::join(kBctrFields, kRbctrOwnFields);
// The pointers are entries of the whole 64-entry memory, not counts from the FIFO's DPTR.
inline constexpr FieldInfo kTrbptrFields[] = {
    {"TDIPTR", 0, 6, "transmit FIFO input entry"},
    {"TDOPTR", 8, 6, "transmit FIFO output entry"},
    {"RDIPTR", 16, 6, "receive FIFO input entry"},
    {"RDOPTR", 24, 6, "receive FIFO output entry"},
};
// The levels need seven bits because a FIFO of SIZE 6 can hold 64 words, one more than six bits
// can express. The reset value 0x808 is REMPTY and TEMPTY.
inline constexpr FieldInfo kTrbsrFields[] = {
    {"SRBI", 0, 1, "standard receive buffer event"},
    {"RBERI", 1, 1, "receive buffer error event: a word was lost to a full FIFO"},
    {"ARBI", 2, 1, "alternative receive buffer event"},
    {"REMPTY", 3, 1, "receive FIFO empty"},
    {"RFULL", 4, 1, "receive FIFO full"},
    {"STBI", 8, 1, "standard transmit buffer event"},
    {"TBERI", 9, 1, "transmit buffer error event: a word was lost to a full FIFO"},
    {"TEMPTY", 11, 1, "transmit FIFO empty"},
    {"TFULL", 12, 1, "transmit FIFO full"},
    {"RBFLVL", 16, 7, "receive FIFO filling level"},
    {"TBFLVL", 24, 7, "transmit FIFO filling level"},
};
// The event clears have the same bit positions as their flags in TRBSR. The empty and full flags
// and the levels have no clear bit, since they follow the FIFO's content; a flush changes them.
// Writing 0xC000 flushes both FIFOs.
inline constexpr FieldInfo kTrbscrFields[] = {
    {"CSRBI", 0, 1, "clears SRBI"},
    {"CRBERI", 1, 1, "clears RBERI"},
    {"CARBI", 2, 1, "clears ARBI"},
    {"CSTBI", 8, 1, "clears STBI"},
    {"CTBERI", 9, 1, "clears TBERI"},
    {"CBDV", 10, 1, "clears the bypass data valid flag"},
    {"FLUSHRB", 14, 1, "flushes the receive FIFO"},
    {"FLUSHTB", 15, 1, "flushes the transmit FIFO"},
};
// An 8-bit SPI word 0x41 that opens a frame reads as 0x00170041: RCI is 0x17, length code 7 plus
// bit 20. For the UART the same bit 20 reports a parity error instead.
inline constexpr FieldInfo kOutrFields[] = {
    {"DSR", 0, 16, "the received word"},
    {"RCI", 16, 5, "receive control information: word length - 1; bit 20 first word of a frame or parity error"},
};

// The word itself: its bits mean what the protocol in CCR makes them mean.
inline constexpr FieldInfo kPcrFields[] = {
    {"CTR", 0, 32, "protocol-specific control: the bits of PCR_ASCMode (UART) or PCR_SSCMode (SPI)"},
};

// The number after the fields is an array's length in words: DXCR's six run from 0x01C to 0x030,
// right up to SCTR at 0x034. The ASCMode and SSCMode entries are views of the register named last
// in them, so their offset, reset value and access must match it. OnRead::Pops marks reads that
// take a word; RBUFD and OUTDR show the same data without it, which suits inspection.
inline constexpr RegInfo kChannelRegs[] = {
    {"CCFG", 0x004, 0x000000CF, Access::ReadOnly, "channel configuration: protocols and FIFOs present", kCcfgFields},
    {"KSCFG", 0x00C, 0, Access::ReadWrite, "kernel state configuration", kKscfgFields},
    {"FDR", 0x010, 0, Access::ReadWrite, "fractional divider", kFdrFields},
    {"BRG", 0x014, 0, Access::ReadWrite, "baud-rate generator", kBrgFields},
    {"INPR", 0x018, 0, Access::ReadWrite, "interrupt node pointers", kInprFields},
    {"DXCR", 0x01C, 0, Access::ReadWrite, "input stage control of DX0 to DX5", kDxcrFields, 6},
    {"SCTR", 0x034, 0, Access::ReadWrite, "shift control", kSctrFields},
    {"TCSR", 0x038, 0, Access::ReadWrite, "transmit control and status", kTcsrFields},
    {"PCR", 0x03C, 0, Access::ReadWrite, "protocol control (its fields per protocol: PCR_ASCMode, PCR_SSCMode)",
     kPcrFields},
    {"PCR_ASCMode", 0x03C, 0, Access::ReadWrite, "protocol control, UART view", kPcrAscFields, 1, {}, {}, "PCR"},
    {"PCR_SSCMode", 0x03C, 0, Access::ReadWrite, "protocol control, SPI view", kPcrSscFields, 1, {}, {}, "PCR"},
    {"CCR", 0x040, 0, Access::ReadWrite, "channel control", kCcrFields},
    {"CMTR", 0x044, 0, Access::ReadWrite, "capture mode timer", kCmtrFields},
    {"PSR", 0x048, 0, Access::ReadWrite, "protocol status (its fields per protocol: PSR_ASCMode, PSR_SSCMode)",
     kPsrFields},
    {"PSR_ASCMode", 0x048, 0, Access::ReadWrite, "protocol status, UART view", kPsrAscFields, 1, {}, {}, "PSR"},
    {"PSR_SSCMode", 0x048, 0, Access::ReadWrite, "protocol status, SPI view", kPsrSscFields, 1, {}, {}, "PSR"},
    {"PSCR", 0x04C, 0, Access::WriteOnly, "protocol status clear", kPscrFields},
    {"RBUFSR", 0x050, 0, Access::ReadOnly, "status of the older received word", kRbufsrFields},
    {"RBUF", 0x054, 0, Access::ReadOnly, "receive buffer: the older received word; reading takes it", kDataFields, 1,
     OnRead::Pops},
    {"RBUFD", 0x058, 0, Access::ReadOnly, "receive buffer for debugging: the older word, not taken", kDataFields},
    {"RBUF0", 0x05C, 0, Access::ReadOnly, "receive buffer 0; reading takes its word", kDataFields, 1, OnRead::Pops},
    {"RBUF1", 0x060, 0, Access::ReadOnly, "receive buffer 1; reading takes its word", kDataFields, 1, OnRead::Pops},
    {"RBUF01SR", 0x064, 0, Access::ReadOnly, "status of receive buffers 0 (bits 15:0) and 1 (31:16)", kRbuf01srFields},
    {"FMR", 0x068, 0, Access::WriteOnly, "flag modification", kFmrFields},
    {"TBUF", 0x080, 0, Access::ReadWrite, "transmit buffer; the index written is the word's control information",
     kDataFields, 32},
    {"BYP", 0x100, 0, Access::ReadWrite, "bypass data (stored; the bypass path is not modelled)", kDataFields},
    {"BYPCR", 0x104, 0, Access::ReadWrite, "bypass control", kBypcrFields},
    {"TBCTR", 0x108, 0, Access::ReadWrite, "transmit FIFO control", kTbctrFields},
    {"RBCTR", 0x10C, 0, Access::ReadWrite, "receive FIFO control", kRbctrFields},
    {"TRBPTR", 0x110, 0, Access::ReadOnly, "FIFO pointers: the FIFO memory entries they address", kTrbptrFields},
    {"TRBSR", 0x114, 0x00000808, Access::ReadOnly, "FIFO status", kTrbsrFields},
    {"TRBSCR", 0x118, 0, Access::WriteOnly, "FIFO status clear and flush", kTrbscrFields},
    {"OUTR", 0x11C, 0, Access::ReadOnly,
     "receive FIFO output: the oldest word; reading takes it (an empty FIFO gives the last word again)", kOutrFields, 1,
     OnRead::Pops},
    {"OUTDR", 0x120, 0, Access::ReadOnly, "receive FIFO output for debugging: the oldest word, not taken", kOutrFields},
    {"IN", 0x180, 0, Access::WriteOnly, "transmit FIFO input; the index written is the word's control information",
     kDataFields, 32},
};

// The ID value 0x00C1C001 splits into module number 0x00C1, type 0xC0 and revision 0x01.
inline constexpr FieldInfo kIdFields[] = {
    {"MOD_REV", 0, 8, "module revision"},
    {"MOD_TYPE", 8, 8, "module type"},
    {"MOD_NUMBER", 16, 16, "module number"},
};
// The offset is 0 because it counts from this block's own base, which kBlocks sets to
// kModuleOffset.
inline constexpr RegInfo kModuleRegs[] = {
    {"ID", 0x0, 0x00C1C001, Access::ReadOnly, "module identification", kIdFields},
};

// The module's one register sits at channel 0's offset 0x008, a word no
// channel register takes: channel 0's block is its span less that word.
constexpr uint32_t kModuleOffset = 0x008;
// The two pieces are 0x000-0x007 and 0x00C-0x1FF; the second is 0x200 - 0x008 - 4 = 0x1F4 bytes
// long, so it ends exactly at the stride.
inline constexpr regs::AddressRange kChannel0Ranges[] = {
    {0, kModuleOffset},
    {kModuleOffset + 4, kChannelStride - kModuleOffset - 4},
};
// Stops the build if a register is added at 0x008, where it would fall outside channel 0's ranges
// and collide with ID.
static_assert(!regs::has_register_at(kChannelRegs, kModuleOffset), "a channel register on the module's word");

// Bases count from the start of the unit. The module's 4-byte block lies inside channel 0's span,
// and only kChannel0Ranges keeps the two from claiming the same word. Channel 1 has no such hole
// and names no ranges.
inline constexpr regs::BlockInfo kBlocks[] = {
    {"USIC0_CH0",
     0,
     kChannelStride,
     kChannelRegs,
     "serial channel 0: the SPI master of the bridge bus",
     {},
     nullptr,
     kChannel0Ranges},
    {"USIC0", kModuleOffset, 4, kModuleRegs, "serial interface module"},
    {"USIC0_CH1", kChannelStride, kChannelStride, kChannelRegs, "serial channel 1: the console UART"},
};

}  // namespace sim::usic
