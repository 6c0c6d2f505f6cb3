// USIC0, the universal serial interface of the VEK1302: one module with two
// channels and a 64-entry FIFO memory that both channels share.  On this
// board channel 0 masters the SPI bus to the bridge devices and channel 1
// is the console UART.  One MmioDevice serves the whole block
// 0x48000000-0x480003FF: channel 0 at +0x000, channel 1 at +0x200; the
// word at channel 0's +0x008 is the module identification.
//
// Modelled
// - Every word of the channel block: KSCFG, FDR, BRG, INPR, DXCR[0..5],
//   SCTR, TCSR, PCR (UART and SPI views), CCR, CMTR, PSR, PSCR, RBUFSR,
//   RBUF, RBUFD, RBUF0, RBUF1, RBUF01SR, FMR, TBUF[0..31], BYP, BYPCR,
//   TBCTR, RBCTR, TRBPTR, TRBSR, TRBSCR, OUTR, OUTDR, IN[0..31].  All
//   registers reset to 0 (TRBSR then reads 0x00000808: both FIFOs empty);
//   CCFG reads 0x000000CF (SPI, UART, I2C, I2S, receive and transmit FIFO
//   present), the module identification 0x00C1C001.
// - KSCFG: bit 0 (module enable) changes only when bit 1 is written 1 with
//   it, and reads 1 at once; bits 8-9 and 12-13 likewise with bits 11 and
//   15 (stored only).  Bit 1 reads 0.
// - Bit timing as the hardware divides the serial clock, which is MCLK
//   here: FDR fractional mode (0x8000) f = MCLK x step / 1024, normal mode
//   (0x4000) f = MCLK / (1024 - step); BRG bit 4 halves that; the divider
//   factor PDIV + 1 gives f_PDIV; the time quanta run at the BRG CTQSEL
//   source (f_PDIV, the halved divider input, the shift clock f_PDIV / 2 or
//   the master clock, the halved divider input / 2) divided by PCTQ + 1.
//   A UART bit is DCTQ + 1 quanta (115200 baud at 32 MHz: 177 / 1024,
//   divider 3, 16 quanta = 115234.4 bit/s); the SPI shift clock is f_PDIV / 2
//   (992 / 1024, divider 155: 100 kHz exactly).  Event times are counted
//   from the start of each frame (SPI: of each word or delay) with exact
//   rational arithmetic, so they do not drift.  Clock, FDR and BRG are taken
//   when a frame starts: a change applies from the next frame on.
// - The 64-entry FIFO memory, shared: each FIFO is the window of 2^SIZE
//   entries (SIZE 1..6) from its data pointer, wrapping at entry 63, so
//   overlapping windows overwrite each other as in the hardware.  A change of
//   data pointer or size empties that FIFO.  Filling levels, standard events
//   with limit and limit-overflow selection (LOF 0: the level equals the
//   limit and falls, L -> L-1; LOF 1: it equals the limit and rises,
//   L -> L+1), the transmit buffer error (a word written into a full
//   transmit FIFO is lost: TRBSR bit 9), the receive buffer error (a word
//   received into a full receive FIFO is lost: bit 1, and the trace line
//   "uart: N characters lost, receive FIFO full" ("1 character lost" for
//   one) when the run of losses ends with the next word that fits, a read
//   or a flush), empty and full bits,
//   flushes, TRBSCR clears, OUTR popping the oldest word (an empty FIFO
//   returns the last word read and changes nothing), OUTDR peeking at it.
//   OUTR bits 16-20 carry the word length - 1 and, in bit 20, the first
//   word of an SPI frame or a UART parity error.  TRBPTR shows the absolute
//   FIFO entries the four pointers address.
// - Without FIFOs: TBUF with TCSR bit 7 (TDV, single-shot when TCSR bit 8 is
//   set, else the word stays valid and is sent again and again) and the
//   double receive buffer RBUF0/RBUF1 with RBUFSR bits 13/14; RBUF takes the
//   older word; a word received while both buffers are full is dropped and
//   sets the data lost flag (PSR bit 11).
// - The transmitter takes a word (TBUF first, then the transmit FIFO) as
//   soon as it is idle, the channel is enabled and in UART or SPI mode,
//   SCTR TRM is not 0 and TCSR TDEN is not 0.  There is no separate TBUF
//   stage behind the FIFO: the standard transmit event of a limit-1 FIFO
//   comes when the shifter takes the word just written.  The transmit
//   control information of the word's index (TCSR WLEMD, SELMD, FLEMD,
//   HPCMD) is applied when the word is taken.
// - UART (CCR mode 2): frames of start bit, SCTR word length data bits (LSB
//   first unless SCTR bit 0), parity per CCR, 1 or 2 stop bits (PCR bit 1),
//   on the channel's DOUT signal, each frame one description of the line
//   from its start bit to its last stop bit (wiring.h: no event per level
//   change, the bit times rounded to 1/65536 ps), and one event at its end,
//   counted from the first frame of a back-to-back run; the line idles
//   at SCTR PDL (SCTR bit 6 inverts the output).  Receiver on DX0, whose
//   descriptions it records from when it is switched on (LineRecord,
//   wiring.h: a frame from the terminal is one): a falling edge while idle
//   starts a frame, the start bit is checked at its sample
//   point (PCR bits 8-12, in quanta; with PCR bit 0 the majority of the
//   quanta SP-2, SP-1, SP), the word is decoded from the recorded line at
//   the end of its last stop bit and enters the receive FIFO (or RBUF)
//   then.  A falling edge after the last stop bit's sample point ends the
//   frame early and starts the next (a sender slightly faster than us).
//   PSR: receiver start (at the checked start bit), receive indication,
//   frame finished flags, stop-bit format errors, noise (samples disagree),
//   break (all bits 0); a stop bit sampled 0 is traced ("uart: framing
//   error, word 0x41", "... word 0x00 (break)"); transmit shift and frame finished at the end of a
//   frame, transmit buffer indication when a word is taken; TXIDLE, RXIDLE
//   and BUSY are status bits (not latched).
// - SPI master (CCR mode 1): the frame starts when a word is taken: MSLS
//   goes active (slave-select output n = MSLS AND PCR bit 16+n, inverted by
//   PCR bit 2), DOUT shows the first bit, the leading delay runs
//   ((PCTQ + 1) x (DCTQ + 1) time quanta of BRG, with CTQSEL 0 half a
//   shift-clock period each), then each bit is one shift-clock period whose
//   first half has the clock active (idle level from BRG bit 30): data in is
//   sampled from DX0 on the leading edge, data out changes on the trailing
//   edge.  At the leading edge of a word's last bit the transmitter decides
//   whether the frame goes on: it does when a word waits, the frame length
//   (SCTR bits 16-21 + 1) has room and neither TCSR EOF (this word) nor
//   TCSR SOF is set; it then takes that word at once.  The received word
//   enters the receive FIFO (or RBUF) at that edge.  Between words of a
//   frame runs the inter-word delay when PCR bit 24 is set ((PCTQ1 + 1) x
//   (DCTQ1 + 1) quanta of the PCR CTQSEL1 source; 2 = the shift clock).
//   With frame end mode (PCR bit 3) the frame then holds slave select
//   active until a new word comes.  Otherwise, after the last word the
//   trailing delay runs (as long as the leading one), MSLS goes inactive,
//   and a new frame waits out the next-frame delay (the inter-word delay's
//   length) before it may start.  So a word written after the decision
//   point always starts a frame of its own.  Without PCR bit 0 (MSLS
//   enable) there is no slave select and no delays.  PSR: MSLS (status),
//   MSLS event on both edges, receiver start at the first bit, receive
//   indication, transmit shift at the last bit, transmit buffer indication.
//   The receive-buffer status bit 6 (and OUTR bit 20) marks the first word
//   of a frame.
// - DX0 inputs on this board: channel 1 selection 0 (input A) is the P1.3
//   net, channel 0 selection 2 (input C) is the P1.0 net; every other
//   selection (and DX1-DX5) reads 1.  DXCR bit 8 inverts.  DXCR reads back
//   what was written (no input-level status bit).
// - Writes while the module clock is gated are ignored and reported; so are
//   reads (they return 0 and have no side effect).  A byte or halfword write
//   merges into the register (action registers IN, PSCR, TRBSCR and FMR see
//   0 in the other lanes).
//
// Not modelled (reported once per channel when the guest turns it on)
// - I2C and I2S modes; SPI slave operation (the channel always masters the
//   bus in SPI mode); dual and quad data lines (SCTR DSM, CCR HPCEN); SPI
//   parity; the shift-clock delay (BRG bit 31) and the shift clock on DX1
//   (BRG bit 28: the SCLK signal then stays passive); external divider
//   inputs and timing measurement (BRG CLKSEL, TMEN); the IrDA pulse mode
//   (PCR PL); TDEN gated by DX2 (treated as "start when valid"); the
//   bypass path (BYP, BYPCR stored only); FIFO trigger modes; the service
//   request outputs (interrupts): INPR and the enable bits are stored,
//   the flags work, nothing is signalled; the alternative receive event;
//   UART frames of more than one word (SCTR frame length other than the
//   word length: one word per frame); a UART passive level of 0.
// - Input filters and synchronisers (DXCR DFEN, DSEN, INSW), collision
//   detection, idle detection times, debug suspend, the FDR RESULT counter
//   (reads 0), TCSR TDVTR/WA/WAMD and the TV/TVC/TE/TSOF status bits (read 0).
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "base/device.h"
#include "chip/usic/usic_regs.h"

namespace sim {

namespace usic {

using Field = regs::Field;

// Channel registers, offsets from the channel's base, from the register
// table (usic_regs.h).
enum Reg : uint32_t {
  CCFG = regs::offset(kChannelRegs, "CCFG"),
  ID = regs::block(kBlocks, "USIC0").base - kBase,  // channel 0's block only: the module identification
  KSCFG = regs::offset(kChannelRegs, "KSCFG"),
  FDR = regs::offset(kChannelRegs, "FDR"),
  BRG = regs::offset(kChannelRegs, "BRG"),
  INPR = regs::offset(kChannelRegs, "INPR"),
  DXCR = regs::offset(kChannelRegs, "DXCR"),  // DXCR[0..5]
  SCTR = regs::offset(kChannelRegs, "SCTR"),
  TCSR = regs::offset(kChannelRegs, "TCSR"),
  PCR = regs::offset(kChannelRegs, "PCR"),
  CCR = regs::offset(kChannelRegs, "CCR"),
  CMTR = regs::offset(kChannelRegs, "CMTR"),
  PSR = regs::offset(kChannelRegs, "PSR"),
  PSCR = regs::offset(kChannelRegs, "PSCR"),
  RBUFSR = regs::offset(kChannelRegs, "RBUFSR"),
  RBUF = regs::offset(kChannelRegs, "RBUF"),
  RBUFD = regs::offset(kChannelRegs, "RBUFD"),
  RBUF0 = regs::offset(kChannelRegs, "RBUF0"),
  RBUF1 = regs::offset(kChannelRegs, "RBUF1"),
  RBUF01SR = regs::offset(kChannelRegs, "RBUF01SR"),
  FMR = regs::offset(kChannelRegs, "FMR"),
  TBUF = regs::offset(kChannelRegs, "TBUF"),  // TBUF[0..31]
  BYP = regs::offset(kChannelRegs, "BYP"),
  BYPCR = regs::offset(kChannelRegs, "BYPCR"),
  TBCTR = regs::offset(kChannelRegs, "TBCTR"),
  RBCTR = regs::offset(kChannelRegs, "RBCTR"),
  TRBPTR = regs::offset(kChannelRegs, "TRBPTR"),
  TRBSR = regs::offset(kChannelRegs, "TRBSR"),
  TRBSCR = regs::offset(kChannelRegs, "TRBSCR"),
  OUTR = regs::offset(kChannelRegs, "OUTR"),
  OUTDR = regs::offset(kChannelRegs, "OUTDR"),
  IN = regs::offset(kChannelRegs, "IN"),  // IN[0..31]
};
constexpr int kDxStages = regs::reg(kChannelRegs, "DXCR").count;
constexpr int kBufferWords = regs::reg(kChannelRegs, "TBUF").count;  // TBUF[] and IN[]
static_assert(regs::reg(kChannelRegs, "IN").count == kBufferWords);
constexpr int kFifoEntries = 64;

// Register bits this model acts on.
namespace fld {
constexpr Field KSCFG_MODEN = regs::field(kChannelRegs, "KSCFG", "MODEN");
constexpr Field KSCFG_BPMODEN = regs::field(kChannelRegs, "KSCFG", "BPMODEN");
constexpr Field KSCFG_NOMCFG = regs::field(kChannelRegs, "KSCFG", "NOMCFG");
constexpr Field KSCFG_BPNOM = regs::field(kChannelRegs, "KSCFG", "BPNOM");
constexpr Field KSCFG_SUMCFG = regs::field(kChannelRegs, "KSCFG", "SUMCFG");
constexpr Field KSCFG_BPSUM = regs::field(kChannelRegs, "KSCFG", "BPSUM");
constexpr Field FDR_STEP = regs::field(kChannelRegs, "FDR", "STEP");
constexpr Field FDR_DM = regs::field(kChannelRegs, "FDR", "DM");
constexpr Field BRG_CLKSEL = regs::field(kChannelRegs, "BRG", "CLKSEL");
constexpr Field BRG_TMEN = regs::field(kChannelRegs, "BRG", "TMEN");
constexpr Field BRG_PPPEN = regs::field(kChannelRegs, "BRG", "PPPEN");
constexpr Field BRG_CTQSEL = regs::field(kChannelRegs, "BRG", "CTQSEL");
constexpr Field BRG_PCTQ = regs::field(kChannelRegs, "BRG", "PCTQ");
constexpr Field BRG_DCTQ = regs::field(kChannelRegs, "BRG", "DCTQ");
constexpr Field BRG_PDIV = regs::field(kChannelRegs, "BRG", "PDIV");
constexpr Field BRG_SCLKOSEL = regs::field(kChannelRegs, "BRG", "SCLKOSEL");
constexpr Field BRG_MCLKCFG = regs::field(kChannelRegs, "BRG", "MCLKCFG");
constexpr Field BRG_SCLK_PASSIVE = regs::field(kChannelRegs, "BRG", "SCLK_PASSIVE");
constexpr Field BRG_SCLK_DELAY = regs::field(kChannelRegs, "BRG", "SCLK_DELAY");
constexpr Field DXCR_DSEL = regs::field(kChannelRegs, "DXCR", "DSEL");
constexpr Field DXCR_DPOL = regs::field(kChannelRegs, "DXCR", "DPOL");
constexpr Field SCTR_SDIR = regs::field(kChannelRegs, "SCTR", "SDIR");
constexpr Field SCTR_PDL = regs::field(kChannelRegs, "SCTR", "PDL");
constexpr Field SCTR_DSM = regs::field(kChannelRegs, "SCTR", "DSM");
constexpr Field SCTR_HPCDIR = regs::field(kChannelRegs, "SCTR", "HPCDIR");
constexpr Field SCTR_DOCFG = regs::field(kChannelRegs, "SCTR", "DOCFG");
constexpr Field SCTR_TRM = regs::field(kChannelRegs, "SCTR", "TRM");
constexpr Field SCTR_FLE = regs::field(kChannelRegs, "SCTR", "FLE");
constexpr Field SCTR_WLE = regs::field(kChannelRegs, "SCTR", "WLE");
constexpr Field TCSR_WLEMD = regs::field(kChannelRegs, "TCSR", "WLEMD");
constexpr Field TCSR_SELMD = regs::field(kChannelRegs, "TCSR", "SELMD");
constexpr Field TCSR_FLEMD = regs::field(kChannelRegs, "TCSR", "FLEMD");
constexpr Field TCSR_WAMD = regs::field(kChannelRegs, "TCSR", "WAMD");
constexpr Field TCSR_HPCMD = regs::field(kChannelRegs, "TCSR", "HPCMD");
constexpr Field TCSR_SOF = regs::field(kChannelRegs, "TCSR", "SOF");
constexpr Field TCSR_EOF = regs::field(kChannelRegs, "TCSR", "EOF");
constexpr Field TCSR_TDV = regs::field(kChannelRegs, "TCSR", "TDV");
constexpr Field TCSR_TDSSM = regs::field(kChannelRegs, "TCSR", "TDSSM");
constexpr Field TCSR_TDEN = regs::field(kChannelRegs, "TCSR", "TDEN");
constexpr Field TCSR_TDVTR = regs::field(kChannelRegs, "TCSR", "TDVTR");
// PCR, UART view
constexpr Field PCR_SMD = regs::field(kChannelRegs, "PCR_ASCMode", "SMD");
constexpr Field PCR_STPB = regs::field(kChannelRegs, "PCR_ASCMode", "STPB");
constexpr Field PCR_SP = regs::field(kChannelRegs, "PCR_ASCMode", "SP");
constexpr Field PCR_PL = regs::field(kChannelRegs, "PCR_ASCMode", "PL");
constexpr Field PCR_ASC_IEN = regs::field(kChannelRegs, "PCR_ASCMode", "IEN");  // SBIEN, CDEN, RNIEN, FEIEN, FFIEN
// PCR, SPI view
constexpr Field PCR_MSLSEN = regs::field(kChannelRegs, "PCR_SSCMode", "MSLSEN");
constexpr Field PCR_SELCTR = regs::field(kChannelRegs, "PCR_SSCMode", "SELCTR");
constexpr Field PCR_SELINV = regs::field(kChannelRegs, "PCR_SSCMode", "SELINV");
constexpr Field PCR_FEM = regs::field(kChannelRegs, "PCR_SSCMode", "FEM");
constexpr Field PCR_CTQSEL1 = regs::field(kChannelRegs, "PCR_SSCMode", "CTQSEL1");
constexpr Field PCR_PCTQ1 = regs::field(kChannelRegs, "PCR_SSCMode", "PCTQ1");
constexpr Field PCR_DCTQ1 = regs::field(kChannelRegs, "PCR_SSCMode", "DCTQ1");
constexpr Field PCR_SELO = regs::field(kChannelRegs, "PCR_SSCMode", "SELO");
constexpr Field PCR_TIWEN = regs::field(kChannelRegs, "PCR_SSCMode", "TIWEN");
constexpr Field PCR_SSC_IEN = regs::field(kChannelRegs, "PCR_SSCMode", "IEN");  // PARIEN, MSLSIEN, DX2TIEN
constexpr Field CCR_MODE = regs::field(kChannelRegs, "CCR", "MODE");
constexpr Field CCR_HPCEN = regs::field(kChannelRegs, "CCR", "HPCEN");
constexpr Field CCR_PM = regs::field(kChannelRegs, "CCR", "PM");
constexpr Field CCR_IEN = regs::field(kChannelRegs, "CCR", "IEN");
constexpr Field FMR_MTDV = regs::field(kChannelRegs, "FMR", "MTDV");
constexpr Field FMR_CRDV0 = regs::field(kChannelRegs, "FMR", "CRDV0");
constexpr Field FMR_CRDV1 = regs::field(kChannelRegs, "FMR", "CRDV1");
constexpr Field FMR_SIO = regs::field(kChannelRegs, "FMR", "SIO");
// TBCTR and RBCTR
constexpr Field BCTR_DPTR = regs::field(kChannelRegs, "TBCTR", "DPTR");
static_assert(BCTR_DPTR.mask() == regs::field(kChannelRegs, "RBCTR", "DPTR").mask());
constexpr Field BCTR_LIMIT = regs::field(kChannelRegs, "TBCTR", "LIMIT");
static_assert(BCTR_LIMIT.mask() == regs::field(kChannelRegs, "RBCTR", "LIMIT").mask());
constexpr Field BCTR_TM = regs::field(kChannelRegs, "TBCTR", "TM");
static_assert(BCTR_TM.mask() == regs::field(kChannelRegs, "RBCTR", "TM").mask());
constexpr Field BCTR_SIZE = regs::field(kChannelRegs, "TBCTR", "SIZE");
static_assert(BCTR_SIZE.mask() == regs::field(kChannelRegs, "RBCTR", "SIZE").mask());
constexpr Field BCTR_LOF = regs::field(kChannelRegs, "TBCTR", "LOF");
static_assert(BCTR_LOF.mask() == regs::field(kChannelRegs, "RBCTR", "LOF").mask());
constexpr Field TBCTR_IEN = regs::field(kChannelRegs, "TBCTR", "IEN");
constexpr Field RBCTR_IEN = regs::field(kChannelRegs, "RBCTR", "IEN");
constexpr Field TRBPTR_TDIPTR = regs::field(kChannelRegs, "TRBPTR", "TDIPTR");
constexpr Field TRBPTR_TDOPTR = regs::field(kChannelRegs, "TRBPTR", "TDOPTR");
constexpr Field TRBPTR_RDIPTR = regs::field(kChannelRegs, "TRBPTR", "RDIPTR");
constexpr Field TRBPTR_RDOPTR = regs::field(kChannelRegs, "TRBPTR", "RDOPTR");
constexpr Field TRBSR_RBFLVL = regs::field(kChannelRegs, "TRBSR", "RBFLVL");
constexpr Field TRBSR_TBFLVL = regs::field(kChannelRegs, "TRBSR", "TBFLVL");
constexpr Field RBUFSR_WLEN = regs::field(kChannelRegs, "RBUFSR", "WLEN");
constexpr Field RBUFSR_SOF = regs::field(kChannelRegs, "RBUFSR", "SOF");
constexpr Field RBUFSR_PAR = regs::field(kChannelRegs, "RBUFSR", "PAR");
constexpr Field RBUFSR_PERR = regs::field(kChannelRegs, "RBUFSR", "PERR");
constexpr Field RBUFSR_RDV0 = regs::field(kChannelRegs, "RBUFSR", "RDV0");
constexpr Field RBUFSR_RDV1 = regs::field(kChannelRegs, "RBUFSR", "RDV1");
constexpr Field OUTR_DSR = regs::field(kChannelRegs, "OUTR", "DSR");
constexpr Field OUTR_RCI = regs::field(kChannelRegs, "OUTR", "RCI");
}  // namespace fld

// CCR operating modes
constexpr uint32_t kModeIdle = 0, kModeSpi = 1, kModeUart = 2;

// PSR flags.  UART view: bits 0-9; SPI view: bits 0-4; common: bits 10-16.
namespace psr {
constexpr uint32_t TXIDLE = regs::field(kChannelRegs, "PSR_ASCMode", "TXIDLE").mask();
constexpr uint32_t RXIDLE = regs::field(kChannelRegs, "PSR_ASCMode", "RXIDLE").mask();
constexpr uint32_t SBD = regs::field(kChannelRegs, "PSR_ASCMode", "SBD").mask();
constexpr uint32_t COL = regs::field(kChannelRegs, "PSR_ASCMode", "COL").mask();
constexpr uint32_t RNS = regs::field(kChannelRegs, "PSR_ASCMode", "RNS").mask();
constexpr uint32_t FER0 = regs::field(kChannelRegs, "PSR_ASCMode", "FER0").mask();
constexpr uint32_t FER1 = regs::field(kChannelRegs, "PSR_ASCMode", "FER1").mask();
constexpr uint32_t RFF = regs::field(kChannelRegs, "PSR_ASCMode", "RFF").mask();
constexpr uint32_t TFF = regs::field(kChannelRegs, "PSR_ASCMode", "TFF").mask();
constexpr uint32_t BUSY = regs::field(kChannelRegs, "PSR_ASCMode", "BUSY").mask();
constexpr uint32_t RSIF = regs::field(kChannelRegs, "PSR_ASCMode", "RSIF").mask();
constexpr uint32_t DLIF = regs::field(kChannelRegs, "PSR_ASCMode", "DLIF").mask();
constexpr uint32_t TSIF = regs::field(kChannelRegs, "PSR_ASCMode", "TSIF").mask();
constexpr uint32_t TBIF = regs::field(kChannelRegs, "PSR_ASCMode", "TBIF").mask();
constexpr uint32_t RIF = regs::field(kChannelRegs, "PSR_ASCMode", "RIF").mask();
constexpr uint32_t AIF = regs::field(kChannelRegs, "PSR_ASCMode", "AIF").mask();
constexpr uint32_t BRGIF = regs::field(kChannelRegs, "PSR_ASCMode", "BRGIF").mask();
constexpr uint32_t MSLS = regs::field(kChannelRegs, "PSR_SSCMode", "MSLS").mask();
constexpr uint32_t DX2S = regs::field(kChannelRegs, "PSR_SSCMode", "DX2S").mask();
constexpr uint32_t MSLSEV = regs::field(kChannelRegs, "PSR_SSCMode", "MSLSEV").mask();
constexpr uint32_t DX2TEV = regs::field(kChannelRegs, "PSR_SSCMode", "DX2TEV").mask();
constexpr uint32_t PARERR = regs::field(kChannelRegs, "PSR_SSCMode", "PARERR").mask();
}  // namespace psr

// TRBSR bits (and the matching TRBSCR actions).
namespace trbsr {
constexpr uint32_t SRBI = regs::field(kChannelRegs, "TRBSR", "SRBI").mask();
constexpr uint32_t RBERI = regs::field(kChannelRegs, "TRBSR", "RBERI").mask();
constexpr uint32_t ARBI = regs::field(kChannelRegs, "TRBSR", "ARBI").mask();
constexpr uint32_t REMPTY = regs::field(kChannelRegs, "TRBSR", "REMPTY").mask();
constexpr uint32_t RFULL = regs::field(kChannelRegs, "TRBSR", "RFULL").mask();
constexpr uint32_t STBI = regs::field(kChannelRegs, "TRBSR", "STBI").mask();
constexpr uint32_t TBERI = regs::field(kChannelRegs, "TRBSR", "TBERI").mask();
constexpr uint32_t TEMPTY = regs::field(kChannelRegs, "TRBSR", "TEMPTY").mask();
constexpr uint32_t TFULL = regs::field(kChannelRegs, "TRBSR", "TFULL").mask();
constexpr uint32_t kEvents = SRBI | RBERI | ARBI | STBI | TBERI;
static_assert(SRBI == regs::field(kChannelRegs, "TRBSCR", "CSRBI").mask());
static_assert(RBERI == regs::field(kChannelRegs, "TRBSCR", "CRBERI").mask());
static_assert(ARBI == regs::field(kChannelRegs, "TRBSCR", "CARBI").mask());
static_assert(STBI == regs::field(kChannelRegs, "TRBSCR", "CSTBI").mask());
static_assert(TBERI == regs::field(kChannelRegs, "TRBSCR", "CTBERI").mask());
constexpr uint32_t FLUSHRB = regs::field(kChannelRegs, "TRBSCR", "FLUSHRB").mask();
constexpr uint32_t FLUSHTB = regs::field(kChannelRegs, "TRBSCR", "FLUSHTB").mask();
constexpr uint32_t CBDV = regs::field(kChannelRegs, "TRBSCR", "CBDV").mask();
}  // namespace trbsr

constexpr uint32_t kModuleId = regs::reset_value(kModuleRegs, "ID");
constexpr uint32_t kChannelConfig = regs::reset_value(kChannelRegs, "CCFG");

}  // namespace usic

class Usic0 : public MmioDevice {
 public:
  explicit Usic0(Context& ctx);
  const char* name() const override { return "USIC0"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override;
  bool read_is_pure(uint32_t offset) const override;  // the status registers
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;

  // The content of entry i of the shared FIFO memory (data in bits 0-15),
  // for tests and inspection.
  uint32_t fifo_entry(int i) const { return s_.fifo[static_cast<size_t>(i) & 63]; }
  // Whether channel c's UART receiver takes a frame that starts now: the
  // channel enabled, in UART mode, shifting (SCTR TRM) and DX0 on a pin.
  bool uart_receiving(int c) const;

 private:
  // Duration of one unit of a clock: num / den picoseconds, exactly.
  struct Tick {
    unsigned __int128 num = 0;
    uint64_t den = 0;
    bool valid() const { return den != 0 && num != 0; }
    Time after(Time start, uint64_t n) const {
      return start + static_cast<Time>((static_cast<unsigned __int128>(n) * num + den / 2) / den);
    }
  };

  struct Fifo {
    uint8_t rd = 0, wr = 0;  // offsets inside the window
    uint8_t level = 0;
  };

  struct UartTx {
    bool busy = false;
    Time anchor = 0;     // start bit of the first frame of a back-to-back run
    uint64_t start = 0;  // this frame's start, in quanta from the anchor
    Tick tq;
    uint32_t quanta = 16;  // per bit
    uint32_t levels = 0;   // bit i = line level of frame bit i (0 = start bit)
    uint8_t nbits = 0;
    Time bit_time = 0;  // in 1/65536 ps, for the data line's description
    uint64_t ev = 0;
  };

  struct UartRx {
    bool busy = false;
    bool valid = false;  // start bit checked
    Time start = 0;
    Tick tq;
    uint32_t quanta = 16, sp = 8;
    bool majority = false, msb_first = false;
    uint8_t wl = 8, parity = 0, stops = 1, nbits = 10;
    LineRecord line;  // DX0 (DPOL applied) since the start bit, or since the receiver listens
    uint64_t ev = 0;
  };

  struct Spi {
    enum Phase : uint8_t { Idle, Lead, Shift, Gap, Hold, Trail, NextFrame };
    Phase phase = Idle;
    bool msls = false;
    bool clk = false;           // shift clock in its active half
    Tick unit;                  // the divider's input (after the 2:1 pre-divider)
    uint64_t half = 1;          // units per half shift-clock period
    uint64_t lead = 0, iw = 0;  // leading/trailing delay and inter-word/next-frame delay, in units
    Time anchor = 0;            // start of the current word
    uint32_t word = 0, rx = 0, next = 0;
    uint8_t wl = 16, nbits = 16, edge = 0;
    bool msb_first = true, eof = false, go_on = false, first = true;
    uint32_t frame_bits = 0, frame_len = 64;
    uint64_t ev = 0;
  };

  struct Channel {
    uint32_t kscfg = 0, fdr = 0, brg = 0, inpr = 0, sctr = 0, tcsr = 0, pcr = 0, ccr = 0, cmtr = 0;
    std::array<uint32_t, usic::kDxStages> dxcr{};
    uint32_t psr = 0;   // latched flags (status bits are computed on read)
    uint32_t tbuf = 0;  // data in bits 0-15, the index it was written at in bits 16-20
    uint32_t byp = 0, bypcr = 0;
    uint32_t tbctr = 0, rbctr = 0;
    uint32_t events = 0;  // latched event bits of TRBSR
    uint32_t outr = 0;    // the last word read from the receive FIFO
    std::array<uint32_t, 2> rbuf{}, rbufsr{};
    std::array<bool, 2> rdv{};
    uint8_t rb_oldest = 0, rb_next = 0;
    Fifo tx, rx;
    uint32_t lost = 0;                          // received words lost to a full receive FIFO, not yet traced
    Waveform rx_in = Waveform::constant(true);  // DX0 as last seen, DPOL applied
    bool dout_shift = false;                    // a frame drives DOUT (else it shows the passive level)
    bool dout_bit = false;
    UartTx utx;
    UartRx urx;
    Spi spi;
    uint32_t reported = 0;  // unmodelled features already reported
  };

 public:
  // The model's whole state as one value (registers, FIFO memory, the
  // frames under way with the handles of their events, what was reported),
  // for the board's snapshots; it is restored together with the event queue
  // and the wiring, and tells nobody.
  struct State {
    std::array<Channel, 2> ch{};
    std::array<uint32_t, usic::kFifoEntries> fifo{};
    std::bitset<0x400 / 4> words_reported;  // reserved or read-only words already reported
  };
  const State& state() const { return s_; }
  void restore(const State& s) { s_ = s; }

 private:
  enum Feature : uint32_t {
    kUnmodelledMode = 1u << 0,
    kNoClock = 1u << 1,
    kClockSource = 1u << 2,
    kSclkOption = 1u << 3,
    kDx0Unconnected = 1u << 4,
    kDataLines = 1u << 5,
    kSpiParity = 1u << 6,
    kTdenGated = 1u << 7,
    kInWhileOff = 1u << 8,
    kTrmOff = 1u << 9,
    kUartFrame = 1u << 10,
    kBypass = 1u << 11,
    kTriggerMode = 1u << 12,
    kFifoSize = 1u << 13,
    kUartPassive = 1u << 14,
    kIrda = 1u << 15,
    kSamplePoint = 1u << 16,
    kInterrupts = 1u << 17,
    kServiceRequest = 1u << 18,
  };

  // registers
  uint32_t read_reg(int c, uint32_t off, bool effects);
  void write_reg(int c, uint32_t off, uint32_t v);
  static std::string reg_name(int c, uint32_t off);
  static bool action_register(uint32_t off);
  void report_word(int c, uint32_t off, const char* what);
  void unmodelled(int c, Feature f, const char* what);
  void check_features(int c);

  // derived outputs: the DOUT, SCLK and SELO0 signals
  void update();
  void update_dout(int c, Time now);  // the channel's data output only

  // channel state
  bool enabled(int c) const;
  uint32_t mode(int c) const;
  bool dx_level(int c, int stage, Time t) const;
  Waveform dx_wave(int c) const;
  void on_input_net(int port, int pin, const Waveform& w, Time at);
  void abort(int c);
  bool word_waiting(int c) const;
  bool may_start(int c);
  uint32_t take_word(int c);
  void try_transmit(int c);
  void receive_word(int c, uint32_t data, uint32_t status);
  void trace_lost(int c);

  // FIFOs
  static uint32_t fifo_size(uint32_t ctr);
  void push_tx(int c, uint32_t word);
  uint32_t pop_tx(int c);
  void push_rx(int c, uint32_t word);
  uint32_t pop_rx(int c, bool effects);
  void rbuf_settle(int c);
  uint32_t rbuf_read(int c, int which, bool effects);

  // bit timing
  bool divider_tick(int c, Tick& t);

  // UART
  void uart_tx_begin(int c, uint32_t word, bool chained);
  void uart_tx_end(int c);
  bool uart_rx_on(int c) const;
  void uart_rx_line(int c, const Waveform& w, Time at);
  void uart_rx_listen(int c);
  void uart_rx_look(int c, Time from);
  void uart_rx_begin(int c, Time at);
  bool uart_rx_sample(int c, uint32_t bit);
  void uart_rx_check_start(int c);
  void uart_rx_finish(int c);

  // SPI master
  void spi_try(int c);
  bool spi_latch(int c);
  void spi_load(int c, uint32_t word);
  bool spi_bit(const Spi& s, uint32_t word, uint32_t i) const;
  void spi_begin_word(int c);
  void spi_edge(int c);
  void spi_last_bit(int c);
  void spi_word_end(int c);
  void spi_end_frame(int c);
  void spi_set_msls(int c, bool on);

  Context& ctx_;
  State s_;
};

}  // namespace sim
