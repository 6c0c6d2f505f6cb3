// The channel register offsets and the register bits the serial unit's model
// acts on, named once from its register table (usic_regs.h), so that no part
// of the model spells an offset or a mask of its own.
#pragma once

#include <cstdint>

#include "chip/usic/usic_regs.h"

namespace sim::usic {

using Field = regs::Field;

// Channel registers, offsets from the channel's base, from the register
// table (usic_regs.h).
enum Reg : uint32_t {
  // The offsets are compile-time constants, which lets read_reg() and write_reg() use them as case
  // labels; two names with the same offset in one switch would not compile.
  CCFG = regs::offset(kChannelRegs, "CCFG"),
  // Comes from a block's base rather than the channel table, yet is compared with channel offsets.
  // Code that uses it must also check for channel 0, as read_reg(), write_reg() and reg_name() do.
  ID = regs::block(kBlocks, "USIC0").base,  // channel 0's block only: the module identification
  KSCFG = regs::offset(kChannelRegs, "KSCFG"),
  FDR = regs::offset(kChannelRegs, "FDR"),
  BRG = regs::offset(kChannelRegs, "BRG"),
  INPR = regs::offset(kChannelRegs, "INPR"),
  // Offset of the first stage; stage n is at DXCR + 4 * n, and array_base() turns such an address
  // back into n.
  DXCR = regs::offset(kChannelRegs, "DXCR"),  // DXCR[0..5]
  SCTR = regs::offset(kChannelRegs, "SCTR"),
  TCSR = regs::offset(kChannelRegs, "TCSR"),
  // One word with two layouts. The channel's operating mode decides whether the PCR_ASCMode or the
  // PCR_SSCMode fields below apply.
  PCR = regs::offset(kChannelRegs, "PCR"),
  CCR = regs::offset(kChannelRegs, "CCR"),
  CMTR = regs::offset(kChannelRegs, "CMTR"),
  PSR = regs::offset(kChannelRegs, "PSR"),
  // Reads 0. A 1 written here clears the PSR flag at the same bit position, so the psr masks below
  // fit both registers.
  PSCR = regs::offset(kChannelRegs, "PSCR"),
  RBUFSR = regs::offset(kChannelRegs, "RBUFSR"),
  // A guest read passes its side effects on to the buffers, as do reads of RBUF0 and RBUF1; RBUFD
  // shows the oldest buffer without any.
  RBUF = regs::offset(kChannelRegs, "RBUF"),
  RBUFD = regs::offset(kChannelRegs, "RBUFD"),
  RBUF0 = regs::offset(kChannelRegs, "RBUF0"),
  RBUF1 = regs::offset(kChannelRegs, "RBUF1"),
  RBUF01SR = regs::offset(kChannelRegs, "RBUF01SR"),
  // Nothing is stored under this offset: a write acts on the flags at once and a read gives 0.
  FMR = regs::offset(kChannelRegs, "FMR"),
  // All words of the array load the same single transmit buffer; which one was written is
  // remembered as an index beside the data.
  TBUF = regs::offset(kChannelRegs, "TBUF"),  // TBUF[0..31]
  BYP = regs::offset(kChannelRegs, "BYP"),
  BYPCR = regs::offset(kChannelRegs, "BYPCR"),
  TBCTR = regs::offset(kChannelRegs, "TBCTR"),
  RBCTR = regs::offset(kChannelRegs, "RBCTR"),
  TRBPTR = regs::offset(kChannelRegs, "TRBPTR"),
  TRBSR = regs::offset(kChannelRegs, "TRBSR"),
  TRBSCR = regs::offset(kChannelRegs, "TRBSCR"),
  // A guest read takes a word from the receive FIFO, while OUTDR looks at it without taking it.
  OUTR = regs::offset(kChannelRegs, "OUTR"),
  OUTDR = regs::offset(kChannelRegs, "OUTDR"),
  // Every word of the array pushes into the one transmit FIFO, with the word's index in bits 16-20
  // of the entry. Reads give 0.
  IN = regs::offset(kChannelRegs, "IN"),  // IN[0..31]
};
// Sizes Channel::dxcr and bounds the DXCR range in array_base(), so an index from there fits the
// array.
constexpr int kDxStages = regs::reg(kChannelRegs, "DXCR").count;
// With 32 words the index runs from 0 to 31 and fits the five bits 16-20 that carry it above the
// data.
constexpr int kBufferWords = regs::reg(kChannelRegs, "TBUF").count;  // TBUF[] and IN[]
// array_base() and action_register() use kBufferWords for the IN range too, so a different length
// would decode IN addresses wrongly.
static_assert(regs::reg(kChannelRegs, "IN").count == kBufferWords);
constexpr int kFifoEntries = 64;

// Register bits this model acts on.
namespace fld {
// A Field knows its position in the register: get() returns the value moved down to bit 0, mask()
// gives the bits in place and put() returns a word with that field replaced.
constexpr Field KSCFG_MODEN = regs::field(kChannelRegs, "KSCFG", "MODEN");
// Permit bit for MODEN: write_kscfg() ignores the MODEN of a write that leaves this 0. BPNOM and
// BPSUM guard the next two fields in the same way.
constexpr Field KSCFG_BPMODEN = regs::field(kChannelRegs, "KSCFG", "BPMODEN");
constexpr Field KSCFG_NOMCFG = regs::field(kChannelRegs, "KSCFG", "NOMCFG");
constexpr Field KSCFG_BPNOM = regs::field(kChannelRegs, "KSCFG", "BPNOM");
constexpr Field KSCFG_SUMCFG = regs::field(kChannelRegs, "KSCFG", "SUMCFG");
constexpr Field KSCFG_BPSUM = regs::field(kChannelRegs, "KSCFG", "BPSUM");
// The meaning depends on DM. In fractional mode 512 halves the clock and 0 stops it; in normal
// mode the clock is divided by 1024 - STEP, so 0 divides by 1024 and 1023 by 1.
constexpr Field FDR_STEP = regs::field(kChannelRegs, "FDR", "STEP");
// 2 selects the fractional divider and 1 the normal one; with other values divider_tick() delivers
// no clock.
constexpr Field FDR_DM = regs::field(kChannelRegs, "FDR", "DM");
constexpr Field BRG_CLKSEL = regs::field(kChannelRegs, "BRG", "CLKSEL");
constexpr Field BRG_TMEN = regs::field(kChannelRegs, "BRG", "TMEN");
constexpr Field BRG_PPPEN = regs::field(kChannelRegs, "BRG", "PPPEN");
// Passed to quanta_source_units(), which turns it into divider input units per period.
constexpr Field BRG_CTQSEL = regs::field(kChannelRegs, "BRG", "CTQSEL");
// Holds the divider less one, as do DCTQ and PDIV, so users add 1: PDIV 154 divides by 155.
constexpr Field BRG_PCTQ = regs::field(kChannelRegs, "BRG", "PCTQ");
// Also the number of a UART bit's last quantum, which makes it the upper limit for PCR_SP.
constexpr Field BRG_DCTQ = regs::field(kChannelRegs, "BRG", "DCTQ");
constexpr Field BRG_PDIV = regs::field(kChannelRegs, "BRG", "PDIV");
constexpr Field BRG_SCLKOSEL = regs::field(kChannelRegs, "BRG", "SCLKOSEL");
constexpr Field BRG_MCLKCFG = regs::field(kChannelRegs, "BRG", "MCLKCFG");
constexpr Field BRG_SCLK_PASSIVE = regs::field(kChannelRegs, "BRG", "SCLK_PASSIVE");
constexpr Field BRG_SCLK_DELAY = regs::field(kChannelRegs, "BRG", "SCLK_DELAY");
// For stage 0 dx0_pin() resolves it to a port and pin; a selection it cannot resolve is reported
// as unmodelled.
constexpr Field DXCR_DSEL = regs::field(kChannelRegs, "DXCR", "DSEL");
constexpr Field DXCR_DPOL = regs::field(kChannelRegs, "DXCR", "DPOL");
constexpr Field SCTR_SDIR = regs::field(kChannelRegs, "SCTR", "SDIR");
constexpr Field SCTR_PDL = regs::field(kChannelRegs, "SCTR", "PDL");
constexpr Field SCTR_DSM = regs::field(kChannelRegs, "SCTR", "DSM");
constexpr Field SCTR_HPCDIR = regs::field(kChannelRegs, "SCTR", "HPCDIR");
constexpr Field SCTR_DOCFG = regs::field(kChannelRegs, "SCTR", "DOCFG");
constexpr Field SCTR_TRM = regs::field(kChannelRegs, "SCTR", "TRM");
// In UART mode FLE must equal WLE, which means a frame of exactly one word; other settings are
// reported.
constexpr Field SCTR_FLE = regs::field(kChannelRegs, "SCTR", "FLE");
constexpr Field SCTR_WLE = regs::field(kChannelRegs, "SCTR", "WLE");
constexpr Field TCSR_WLEMD = regs::field(kChannelRegs, "TCSR", "WLEMD");
constexpr Field TCSR_SELMD = regs::field(kChannelRegs, "TCSR", "SELMD");
constexpr Field TCSR_FLEMD = regs::field(kChannelRegs, "TCSR", "FLEMD");
constexpr Field TCSR_WAMD = regs::field(kChannelRegs, "TCSR", "WAMD");
constexpr Field TCSR_HPCMD = regs::field(kChannelRegs, "TCSR", "HPCMD");
constexpr Field TCSR_SOF = regs::field(kChannelRegs, "TCSR", "SOF");
constexpr Field TCSR_EOF = regs::field(kChannelRegs, "TCSR", "EOF");
// Carried over from the old value when TCSR is written, unlike the register's other bits.
constexpr Field TCSR_TDV = regs::field(kChannelRegs, "TCSR", "TDV");
constexpr Field TCSR_TDSSM = regs::field(kChannelRegs, "TCSR", "TDSSM");
// Values from 2 up ask for a start gated by DX2, which is reported as unmodelled.
constexpr Field TCSR_TDEN = regs::field(kChannelRegs, "TCSR", "TDEN");
constexpr Field TCSR_TDVTR = regs::field(kChannelRegs, "TCSR", "TDVTR");
// PCR, UART view
constexpr Field PCR_SMD = regs::field(kChannelRegs, "PCR_ASCMode", "SMD");
constexpr Field PCR_STPB = regs::field(kChannelRegs, "PCR_ASCMode", "STPB");
constexpr Field PCR_SP = regs::field(kChannelRegs, "PCR_ASCMode", "SP");
constexpr Field PCR_PL = regs::field(kChannelRegs, "PCR_ASCMode", "PL");
// Several enable bits taken as one field, so check_features() asks about all of them in a single
// test.
constexpr Field PCR_ASC_IEN = regs::field(kChannelRegs, "PCR_ASCMode", "IEN");  // SBIEN, CDEN, RNIEN, FEIEN, FFIEN
// PCR, SPI view
constexpr Field PCR_MSLSEN = regs::field(kChannelRegs, "PCR_SSCMode", "MSLSEN");
constexpr Field PCR_SELCTR = regs::field(kChannelRegs, "PCR_SSCMode", "SELCTR");
constexpr Field PCR_SELINV = regs::field(kChannelRegs, "PCR_SSCMode", "SELINV");
constexpr Field PCR_FEM = regs::field(kChannelRegs, "PCR_SSCMode", "FEM");
// With PCTQ1 and DCTQ1 it sets the inter-word delay: source 0 with divider 155, PCTQ1 1 and DCTQ1
// 4 gives 155 x 2 x 5 = 1550 units.
constexpr Field PCR_CTQSEL1 = regs::field(kChannelRegs, "PCR_SSCMode", "CTQSEL1");
constexpr Field PCR_PCTQ1 = regs::field(kChannelRegs, "PCR_SSCMode", "PCTQ1");
constexpr Field PCR_DCTQ1 = regs::field(kChannelRegs, "PCR_SSCMode", "DCTQ1");
constexpr Field PCR_SELO = regs::field(kChannelRegs, "PCR_SSCMode", "SELO");
constexpr Field PCR_TIWEN = regs::field(kChannelRegs, "PCR_SSCMode", "TIWEN");
constexpr Field PCR_SSC_IEN = regs::field(kChannelRegs, "PCR_SSCMode", "IEN");  // PARIEN, MSLSIEN, DX2TIEN
// A write that changes this field stops the frames under way; see write_ccr().
constexpr Field CCR_MODE = regs::field(kChannelRegs, "CCR", "MODE");
constexpr Field CCR_HPCEN = regs::field(kChannelRegs, "CCR", "HPCEN");
constexpr Field CCR_PM = regs::field(kChannelRegs, "CCR", "PM");
constexpr Field CCR_IEN = regs::field(kChannelRegs, "CCR", "IEN");
// After a write with value 1 the channel tries to transmit; other values do not lead to that.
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
// Code 7 is reserved: the FIFO is then off and the setting is reported.
constexpr Field BCTR_SIZE = regs::field(kChannelRegs, "TBCTR", "SIZE");
static_assert(BCTR_SIZE.mask() == regs::field(kChannelRegs, "RBCTR", "SIZE").mask());
constexpr Field BCTR_LOF = regs::field(kChannelRegs, "TBCTR", "LOF");
static_assert(BCTR_LOF.mask() == regs::field(kChannelRegs, "RBCTR", "LOF").mask());
// The interrupt enables have one constant per register, with no assertion that their positions
// agree; use each with its own register.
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
// These are masks in place, not Fields, because flags are set, cleared and tested directly in the
// PSR word. Bits 0-4 have another meaning in SPI mode, so the names down to BUSY belong to UART
// mode.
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
// From here to BRGIF the flags are common to both protocols; they are looked up in the UART view,
// but the masks hold for SPI too.
constexpr uint32_t RSIF = regs::field(kChannelRegs, "PSR_ASCMode", "RSIF").mask();
constexpr uint32_t DLIF = regs::field(kChannelRegs, "PSR_ASCMode", "DLIF").mask();
constexpr uint32_t TSIF = regs::field(kChannelRegs, "PSR_ASCMode", "TSIF").mask();
constexpr uint32_t TBIF = regs::field(kChannelRegs, "PSR_ASCMode", "TBIF").mask();
constexpr uint32_t RIF = regs::field(kChannelRegs, "PSR_ASCMode", "RIF").mask();
constexpr uint32_t AIF = regs::field(kChannelRegs, "PSR_ASCMode", "AIF").mask();
constexpr uint32_t BRGIF = regs::field(kChannelRegs, "PSR_ASCMode", "BRGIF").mask();
// SPI names for bits that the UART view also uses; the same mask value can therefore stand for two
// flags, told apart by the mode.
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
// A level, not an event: it follows the FIFO's filling. Together with TEMPTY it makes up the reset
// value 0x00000808.
constexpr uint32_t REMPTY = regs::field(kChannelRegs, "TRBSR", "REMPTY").mask();
constexpr uint32_t RFULL = regs::field(kChannelRegs, "TRBSR", "RFULL").mask();
constexpr uint32_t STBI = regs::field(kChannelRegs, "TRBSR", "STBI").mask();
constexpr uint32_t TBERI = regs::field(kChannelRegs, "TRBSR", "TBERI").mask();
constexpr uint32_t TEMPTY = regs::field(kChannelRegs, "TRBSR", "TEMPTY").mask();
constexpr uint32_t TFULL = regs::field(kChannelRegs, "TRBSR", "TFULL").mask();
// The latched bits, kept in Channel::events until cleared. The empty and full bits are left out
// because they describe the FIFOs' present state.
constexpr uint32_t kEvents = SRBI | RBERI | ARBI | STBI | TBERI;
// Each clear bit sits where its event bit does, so a TRBSCR word can serve directly as a mask on
// the events. A table edit that moves one of them stops the build.
static_assert(SRBI == regs::field(kChannelRegs, "TRBSCR", "CSRBI").mask());
static_assert(RBERI == regs::field(kChannelRegs, "TRBSCR", "CRBERI").mask());
static_assert(ARBI == regs::field(kChannelRegs, "TRBSCR", "CARBI").mask());
static_assert(STBI == regs::field(kChannelRegs, "TRBSCR", "CSTBI").mask());
static_assert(TBERI == regs::field(kChannelRegs, "TRBSCR", "CTBERI").mask());
// This and the next two are actions of TRBSCR alone, with no event bit in TRBSR to match; keep
// them out of kEvents.
constexpr uint32_t FLUSHRB = regs::field(kChannelRegs, "TRBSCR", "FLUSHRB").mask();
constexpr uint32_t FLUSHTB = regs::field(kChannelRegs, "TRBSCR", "FLUSHTB").mask();
constexpr uint32_t CBDV = regs::field(kChannelRegs, "TRBSCR", "CBDV").mask();
}  // namespace trbsr

// The register cannot be written, so its reset value is what read_reg() returns; no copy is kept
// in the channel state.
constexpr uint32_t kModuleId = regs::reset_value(kModuleRegs, "ID");
// Constant in the same way, and the same for both channels.
constexpr uint32_t kChannelConfig = regs::reset_value(kChannelRegs, "CCFG");

}  // namespace sim::usic
