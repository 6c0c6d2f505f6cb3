/*
 * Command shell of the dual H-bridge board.
 *
 * Console side: uart_print hands one character at a time to the console
 * UART and waits until the transmitter has taken it; SysTick_Handler takes
 * at most one received character per 10 ms tick, echoes and stores it, and
 * on carriage return or line feed runs the line through execute_command.
 * A whole command (SPI exchanges and output included) runs inside one tick.
 *
 * Start-up: the banner is printed from the main program before the tick is
 * started.  So the main program is the only user of the transmitter until
 * the banner's last character has been taken, and the tick is the only one
 * afterwards: no tick output can consume the transmit event that the banner
 * is waiting for.  A character typed during the banner waits in the receive
 * FIFO and is taken by the first tick, 10 ms after the banner.
 *
 * Bridge side: both TDB4718 devices sit in a daisy chain on SPI; one 16-bit
 * frame carries channel 1's byte in its low half and channel 2's in its high
 * half.  A device answers a request in the following exchange, so reads go
 * out twice and the second answer is used.
 */
#include "shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KIVO.h"
#include "VEK1302.h"

namespace {

/* ---- core timer and interrupt priorities -------------------------------- */

constexpr uint32_t kPriorityShift = 8U - __NVIC_PRIO_BITS; /* two implemented bits: 7..6 */
constexpr uint32_t kDeviceInterrupts = 32U;                /* IP[0..7], four per word */

}  // namespace

/* Priority of an exception or device interrupt.  The priority registers take
 * word accesses only: read the word, replace the number's byte lane, write
 * it back.  NMI and HardFault have fixed priorities and no priority field;
 * for them, and for numbers beyond the last device interrupt, nothing is
 * written. */
__attribute__((noinline, used)) static void NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority) {
  const uint32_t shift = (static_cast<uint32_t>(IRQn) & 3U) * 8U;
  const uint32_t mask = 0xFFUL << shift;
  const uint32_t value = ((priority << kPriorityShift) & 0xFFUL) << shift;
  if (IRQn < 0) {
    const uint32_t exception = static_cast<uint32_t>(IRQn) & 0xFU; /* 11 SVCall .. 15 SysTick */
    if (exception < 8U) {
      return;
    }
    volatile uint32_t &word = SCB->SHP[(exception - 8U) / 4U];
    word = (word & ~mask) | value;
  } else {
    if (static_cast<uint32_t>(IRQn) >= kDeviceInterrupts) {
      return;
    }
    volatile uint32_t &word = NVIC->IP[static_cast<uint32_t>(IRQn) / 4U];
    word = (word & ~mask) | value;
  }
}

/* Starts the core timer: an interrupt every `ticks` processor clocks, at the
 * lowest priority.  1 (and the timer untouched) when the count does not fit
 * the 24-bit reload register: `ticks` must be 1 to 0x1000000. */
__attribute__((noinline, used)) static uint32_t SysTick_Config(uint32_t ticks) {
  if ((ticks - 1UL) > SysTick_LOAD_RELOAD_Msk) {
    return 1UL;
  }
  SysTick->LOAD = ticks - 1UL;
  NVIC_SetPriority(SysTick_IRQn, (1UL << __NVIC_PRIO_BITS) - 1UL);
  SysTick->VAL = 0UL;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
  return 0UL;
}

/* ---- console ------------------------------------------------------------- */

void uart_print(const char *send_string) {
  const uint32_t length = strlen(send_string);
  for (uint32_t index = 0U; index < length; index = index + 1U) {
    UART_TransmitWord(&UART_0, static_cast<uint8_t>(send_string[index]));
    while ((UART_GetTXFIFOStatus(&UART_0) & VEK_USIC_CH_TXFIFO_EVENT_STANDARD) == 0U) {}
    UART_ClearTXFIFOStatus(&UART_0, VEK_USIC_CH_TXFIFO_EVENT_STANDARD);
  }
}

void shell_init(void) {
  uart_print("\r\n");
  uart_print("\r\n");
  uart_print("Brantel Technologies 2018-01-25\r\n");
  uart_print("Interface for dual H-Bridge shield with TDB4718, Rev. 1.0\r\n");
  uart_print("To display the list of available commands please enter '?' or 'help'\r\n\r\n>");
  /* 10 ms: SystemCoreClock / 100 core cycles (32 MHz: LOAD 319999). */
  (void)SysTick_Config(SystemCoreClock / 100U);
}

extern "C" void SysTick_Handler(void) {
  static uint8_t init = 1U;
  static char message_buffer[20] = {0};
  static int nchar = 20;
  static char input_char = 0;

  /* First tick: clear the whole buffer, index 19 down to 0. */
  if (init != 0U) {
    while (nchar > 0) {
      nchar = nchar - 1;
      message_buffer[nchar] = 0;
    }
    init = 0U;
  }

  if (UART_IsRXFIFOEmpty(&UART_0)) {
    return;
  }
  input_char = static_cast<char>(UART_GetReceivedWord(&UART_0));

  if ((input_char == 10) || (input_char == 13)) {
    uart_print("\r\n>");
    execute_command(message_buffer);
    while (nchar > 0) {
      nchar = nchar - 1;
      message_buffer[nchar] = 0;
    }
  } else if (input_char == 8) {
    uart_print("\b \b");
    if (nchar > 0) {
      nchar = nchar - 1;
    }
    message_buffer[nchar] = 0;
  } else if (nchar <= 18) {
    /* Echo without waiting: the transmit FIFO keeps it until it goes out. */
    UART_TransmitWord(&UART_0, static_cast<uint8_t>(input_char));
    message_buffer[nchar] = input_char;
    nchar = nchar + 1;
    message_buffer[nchar] = 0;
  } else {
    /* Line full: 19 characters; the byte is dropped without echo. */
    message_buffer[19] = 0;
  }
}

/* ---- command interpreter --------------------------------------------------- */

namespace {

constexpr uint32_t kFieldSize = 20U; /* a line has at most 19 characters */
constexpr uint32_t kFields = 4U;     /* command word and three arguments */

/* The three rule lines of the help table: 99 hyphens each. */
#define HELP_RULE "---------------------------------------------------------------------------------------------------"

constexpr const char *help_text[] = {
    "\r\n",
    HELP_RULE "\r\n",
    "Command Argument1        Argument2       Argument3      Example            Description\r\n",
    HELP_RULE "\r\n",
    "?       -                -               -              '?'                show available commands\r\n",
    "help    -                -               -              help               show available commands\r\n",
    "dis     1/2              0/1             -              'dis 1 1/dis 2 0'  set DIS pin high or low for ch 1 or 2\r\n",
    "d       1/2              -               -              'd 1'              enable = 'dis 1' for ch 1 or 2\r\n",
    "e       1/2              -               -              'e 1'              enable = 'dis 0' for ch 1 or 2\r\n",
    "dir     1/2              0/1             -              'dir 1 1/dir 2 0'  set DIR pin high or low for ch 1 or 2\r\n",
    "f       1/2              -               -              'f 1'              forward = 'dir 1' ch 1 or 2\r\n",
    "r       1/2              -               -              'r 1'              reverse = 'dir 0' ch 1 or 2\r\n",
    "pwm     1/2             duty cycle[%]    frequency[Hz]  'pwm 1 50 1000'    set PWM duty cycle and frequency for ch 1 or 2\r\n",
    "spi     hex value        -               -              'spi 2A2A'         write to spi; expects 4 digit hex value daisy chain \r\n",
    "s       hex value        -               -              's 2a2a'           - lower case or capital\r\n",
    "dia     -                -               -              'dia'              show diagnosis register for both ch1 & 2\r\n",
    "res     -                -               -              'res'              reset diagnosis register for both ch 1 & 2\r\n",
    "rev     -                -               -              'rev'              show revision register\r\n",
    "ctrl    -                -               -              'ctrl'             show control register for both ch 1 & 2\r\n",
    "oldis   1/2             0/1              -              'oldis 1'          disconnect open load current source for ch 1 or 2\r\n",
    "sin     1/2             0/1              -              'sin 1 / sin 0'    set control via SPI on or off for ch 1 or 2 \r\n",
    "sen     1/2             0/1              -              'sen 1 / sen 0'    set EN via SPI high or low for ch 1 or 2\r\n",
    "sdir    1/2             0/1              -              'sdir 1 / sdir 0'  set DIR via SPI high or low for ch 1 or 2\r\n",
    "spwm    1/2             0/1              -              'spwm 1 / spwm 0'  set PWM via SPI high or low for ch 1 or 2\r\n",
    HELP_RULE "\r\n>",
};
static_assert(sizeof(help_text) / sizeof(help_text[0]) == 25U);

#undef HELP_RULE

/* Control bits of one channel in a control answer or a write-control frame. */
constexpr uint8_t kCtrlOldis = 16U;
constexpr uint8_t kCtrlSin = 8U;
constexpr uint8_t kCtrlSen = 4U;
constexpr uint8_t kCtrlSdir = 2U;
constexpr uint8_t kCtrlSpwm = 1U;

/* One command word and what it runs with the line's three arguments. */
struct shell_command_t {
  const char *word;
  void (*run)(const char *arg1, const char *arg2, const char *arg3);
};

/* Searched in this order; the first match runs. */
constexpr shell_command_t command_table[] = {
    {"dis", [](const char *arg1, const char *arg2, const char *) { set_dis(arg1, arg2); }},
    {"e", [](const char *arg1, const char *, const char *) { set_dis(arg1, "0"); }},
    {"d", [](const char *arg1, const char *, const char *) { set_dis(arg1, "1"); }},
    {"dir", [](const char *arg1, const char *arg2, const char *) { set_dir(arg1, arg2); }},
    {"f", [](const char *arg1, const char *, const char *) { set_dir(arg1, "1"); }},
    {"r", [](const char *arg1, const char *, const char *) { set_dir(arg1, "0"); }},
    {"pwm", [](const char *arg1, const char *arg2, const char *arg3) { set_pwm(arg1, arg2, arg3); }},
    {"spi", [](const char *arg1, const char *, const char *) { spi_write(arg1); }},
    {"s", [](const char *arg1, const char *, const char *) { spi_write(arg1); }},
    {"?", [](const char *, const char *, const char *) { show_help(); }},
    {"help", [](const char *, const char *, const char *) { show_help(); }},
    {"dia", [](const char *, const char *, const char *) { show_diagnosis(); }},
    {"res", [](const char *, const char *, const char *) { reset_diagnosis(); }},
    {"rev", [](const char *, const char *, const char *) { show_revision(); }},
    {"ctrl", [](const char *, const char *, const char *) { show_control(); }},
    {"oldis", [](const char *arg1, const char *arg2, const char *) { set_ctrl(kCtrlOldis, arg1, arg2); }},
    {"sin", [](const char *arg1, const char *arg2, const char *) { set_ctrl(kCtrlSin, arg1, arg2); }},
    {"sen", [](const char *arg1, const char *arg2, const char *) { set_ctrl(kCtrlSen, arg1, arg2); }},
    {"sdir", [](const char *arg1, const char *arg2, const char *) { set_ctrl(kCtrlSdir, arg1, arg2); }},
    {"spwm", [](const char *arg1, const char *arg2, const char *) { set_ctrl(kCtrlSpwm, arg1, arg2); }},
};

const char kUnknownArgument[] = ">unknown argument \r\n>";

/* The rule of set_dis and set_dir: channel "1" or "2" picks the output,
 * level "0" drives it low, "1" high, anything else does nothing. */
void drive_channel_pin(const char *channel, const char *arg, const DIGITAL_IO_t *ch1, const DIGITAL_IO_t *ch2) {
  const DIGITAL_IO_t *output;
  if (strcmp(channel, "1") == 0) {
    output = ch1;
  } else if (strcmp(channel, "2") == 0) {
    output = ch2;
  } else {
    uart_print(kUnknownArgument);
    return;
  }
  if (strcmp(arg, "0") == 0) {
    DIGITAL_IO_SetOutputLow(output);
  } else if (strcmp(arg, "1") == 0) {
    DIGITAL_IO_SetOutputHigh(output);
  }
}

}  // namespace

void execute_command(const char *cmd_string) {
  char fields[kFields][kFieldSize];
  const char *next = cmd_string;
  bool line_ended = false;

  /* Cut at single spaces; after the end of the line every field is empty.
   * A field keeps at most 19 characters, all a line can hold. */
  for (uint32_t field = 0U; field < kFields; field = field + 1U) {
    uint32_t length = 0U;
    if (!line_ended) {
      while ((*next != '\0') && (*next != ' ')) {
        if (length < (kFieldSize - 1U)) {
          fields[field][length] = *next;
          length = length + 1U;
        }
        next = next + 1;
      }
      if (*next == ' ') {
        next = next + 1;
      } else {
        line_ended = true;
      }
    }
    fields[field][length] = '\0';
  }

  const char *const word = fields[0];
  for (const shell_command_t &command : command_table) {
    if (strcmp(word, command.word) == 0) {
      command.run(fields[1], fields[2], fields[3]);
      return;
    }
  }
  if (word[0] != '\0') {
    uart_print("unknown command\r\n>");
  }
}

void show_help(void) {
  for (const char *line : help_text) {
    uart_print(line);
  }
}

void set_dis(const char *channel, const char *arg) { drive_channel_pin(channel, arg, &DIS1, &DIS2); }

void set_dir(const char *channel, const char *arg) { drive_channel_pin(channel, arg, &DIR1, &DIR2); }

void set_pwm(const char *channel, const char *dc, const char *f) {
  /* Unsigned limits: negative numbers convert to 2^31 and above. */
  const uint32_t pwm_frequency = static_cast<uint32_t>(strtol(f, nullptr, 10));
  const uint32_t duty_cycle = static_cast<uint32_t>(strtol(dc, nullptr, 10));
  PWM_t *pwm;
  if (strcmp(channel, "1") == 0) {
    pwm = &PWM1;
  } else if (strcmp(channel, "2") == 0) {
    pwm = &PWM2;
  } else {
    return;
  }
  /* Whole percent to hundredths; the duty cycle first, then the frequency. */
  if (duty_cycle <= 100U) {
    (void)PWM_SetDutyCycle(pwm, duty_cycle * 100U);
  }
  if (pwm_frequency <= 30000U) {
    (void)PWM_SetFreq(pwm, pwm_frequency);
  }
}

/* ---- bridge register commands ------------------------------------------------ */

namespace {

/* Request frames: the same command code (top three bits) in both bytes. */
constexpr uint16_t kReadDiagnosisFrame = 0x0000U;
constexpr uint16_t kReadRevisionFrame = 0x2020U;
constexpr uint16_t kReadControlFrame = 0x6060U;
constexpr uint16_t kResetDiagnosisFrame = 0x8080U;
constexpr uint8_t kWriteControlCode = 0xE0U;

constexpr uint8_t kNoFailure = 0xDFU;
constexpr uint8_t kControlBits = 0x1FU;

/* Longest formatted line: "0xFFFF , 0xFF , 0xFF  " and "0xFFFF, 0xFF , 0xFF\r\n>",
 * 22 characters and the terminator. */
constexpr uint32_t kHexLineSize = 23U;

/* Texts of one channel. */
struct channel_texts_t {
  const char *flags[3];     /* bit 7, 6, 4 clear */
  const char *low_bits[16]; /* by the low four bits of the diagnosis byte */
  const char *control[5];   /* control bits 16, 8, 4, 2, 1 */
};

constexpr uint8_t kDiagnosisFlags[3] = {0x80U, 0x40U, 0x10U};
constexpr uint8_t kControlOrder[5] = {kCtrlOldis, kCtrlSin, kCtrlSen, kCtrlSdir, kCtrlSpwm};

constexpr channel_texts_t channel1_texts = {
    {"CH1 DIS, ", "CH1 OT, ", "CH1 CL, "},
    {
        nullptr,              /* 0x0 */
        nullptr,              /* 0x1 */
        nullptr,              /* 0x2 */
        "CH1 UV, ",           /* 0x3 */
        nullptr,              /* 0x4 */
        "CH1 SCVS1, SCVS2, ", /* 0x5 */
        "CH1 SCVS2, SCG1, ",  /* 0x6 */
        "CH1 SCVS2, ",        /* 0x7 */
        nullptr,              /* 0x8 */
        "CH1 SCVS1, SCG2, ",  /* 0x9 */
        "CH1 SCG1, SCG2, ",   /* 0xA */
        "CH1 SCG2, ",         /* 0xB */
        "CH1 OL, ",           /* 0xC */
        "CH1 SCVS1, ",        /* 0xD */
        "CH1 SCG1, ",         /* 0xE */
        nullptr,              /* 0xF */
    },
    {"CH1 OLDIS, ", "CH1 SIN, ", "CH1 SEN, ", "CH1 SDIR, ", "CH1 SPWM, "},
};

constexpr channel_texts_t channel2_texts = {
    {"CH2 DIS, ", "CH2 OT, ", "CH2 CL, "},
    {
        nullptr,              /* 0x0 */
        nullptr,              /* 0x1 */
        nullptr,              /* 0x2 */
        "CH2 UV, ",           /* 0x3 */
        nullptr,              /* 0x4 */
        "CH2 SCVS1, SCVS2, ", /* 0x5 */
        "CH2 SCVS2, SCG1, ",  /* 0x6 */
        "CH2 SCVS2, ",        /* 0x7 */
        nullptr,              /* 0x8 */
        "CH2 SCVS1, SCG2, ",  /* 0x9 */
        "CH2 SCG1, SCG2, ",   /* 0xA */
        "CH2 SCG2, ",         /* 0xB */
        "CH2 OL, ",           /* 0xC */
        "CH2 SCVS1, ",        /* 0xD */
        "CH2 SCG1, ",         /* 0xE */
        nullptr,              /* 0xF */
    },
    {"CH2 OLDIS, ", "CH2 SIN, ", "CH2 SEN, ", "CH2 SDIR, ", "CH2 SPWM, "},
};

/* One exchange: one 16-bit frame out, the frame shifted in meanwhile back.
 * The answer word starts at 0, so an exchange that stored nothing reads 0. */
uint16_t exchange(uint16_t SendData) {
  uint16_t ReadData = 0U;
  (void)SPI_MASTER_Transfer(&SPI, reinterpret_cast<const uint8_t *>(&SendData), reinterpret_cast<uint8_t *>(&ReadData),
                            1U);
  return ReadData;
}

/* A read request: the devices answer it in the following exchange. */
uint16_t read_frame(uint16_t request) {
  (void)exchange(request);
  return exchange(request);
}

/* Diagnosis texts of one channel's byte (not 0xDF): flags, then low bits. */
void print_diagnosis(uint8_t diagnosis, const channel_texts_t &texts) {
  for (uint32_t i = 0U; i < 3U; i = i + 1U) {
    if ((diagnosis & kDiagnosisFlags[i]) == 0U) {
      uart_print(texts.flags[i]);
    }
  }
  const char *const low = texts.low_bits[diagnosis & 0x0FU];
  if (low != nullptr) {
    uart_print(low);
  }
}

/* " (" and the names of the set control bits, "\b\b)" over the last ", ". */
void print_control(uint8_t control, const channel_texts_t &texts) {
  if ((control & kControlBits) == 0U) {
    return;
  }
  uart_print(" (");
  for (uint32_t i = 0U; i < 5U; i = i + 1U) {
    if ((control & kControlOrder[i]) != 0U) {
      uart_print(texts.control[i]);
    }
  }
  uart_print("\b\b)");
}

}  // namespace

int hex2dec(char hex) {
  if ((hex >= '1') && (hex <= '9')) {
    return hex - '0';
  }
  if ((hex >= 'A') && (hex <= 'F')) {
    return (hex - 'A') + 10;
  }
  if ((hex >= 'a') && (hex <= 'f')) {
    return (hex - 'a') + 10;
  }
  return 0;
}

void spi_write(const char *arg) {
  if (strlen(arg) != 4U) {
    uart_print("wrong input - expecting 4 hex characters (e.g. '2A2A')\r\n>");
    return;
  }
  const uint16_t SendData = static_cast<uint16_t>((hex2dec(arg[0]) * 4096) + (hex2dec(arg[1]) * 256) +
                                                  (hex2dec(arg[2]) * 16) + hex2dec(arg[3]));
  const uint16_t ReadData = read_frame(SendData);
  char line[kHexLineSize];
  sprintf(line, "0x%X\r\n>", static_cast<unsigned>(ReadData));
  uart_print(line);
}

void show_diagnosis(void) {
  const uint16_t ReadData = read_frame(kReadDiagnosisFrame);
  const uint8_t ReadData_1 = static_cast<uint8_t>(ReadData & 0xFFU);
  const uint8_t ReadData_2 = static_cast<uint8_t>(ReadData >> 8);
  char line[kHexLineSize];
  sprintf(line, "0x%X , 0x%X , 0x%X  ", static_cast<unsigned>(ReadData), static_cast<unsigned>(ReadData_1),
          static_cast<unsigned>(ReadData_2));
  uart_print(line);
  uart_print("(");
  if (ReadData_1 == kNoFailure) {
    uart_print("no failure ch1, ");
  } else {
    print_diagnosis(ReadData_1, channel1_texts);
  }
  if (ReadData_2 == kNoFailure) {
    uart_print("no failure ch2)\r\n>");
    return;
  }
  print_diagnosis(ReadData_2, channel2_texts);
  /* Back over the last ", " so that ")" takes the comma's place. */
  uart_print("\b\b)\r\n>");
}

void reset_diagnosis(void) { (void)exchange(kResetDiagnosisFrame); }

void show_revision(void) {
  const uint16_t ReadData = read_frame(kReadRevisionFrame);
  char line[kHexLineSize];
  sprintf(line, "0x%X, 0x%X , 0x%X\r\n>", static_cast<unsigned>(ReadData), static_cast<unsigned>(ReadData & 0xFFU),
          static_cast<unsigned>(ReadData >> 8));
  uart_print(line);
}

void show_control(void) {
  const uint16_t ReadData = read_frame(kReadControlFrame);
  const uint8_t ReadData_1 = static_cast<uint8_t>(ReadData & 0xFFU);
  const uint8_t ReadData_2 = static_cast<uint8_t>(ReadData >> 8);
  char line[kHexLineSize];
  sprintf(line, "0x%X, 0x%X, 0x%X", static_cast<unsigned>(ReadData), static_cast<unsigned>(ReadData_1),
          static_cast<unsigned>(ReadData_2));
  uart_print(line);
  print_control(ReadData_1, channel1_texts);
  print_control(ReadData_2, channel2_texts);
  uart_print("\r\n>");
}

void set_ctrl(uint8_t bit, const char *channel, const char *arg) {
  /* Read first, whatever the arguments say. */
  const uint16_t ReadData = read_frame(kReadControlFrame);
  uint8_t c1 = static_cast<uint8_t>(ReadData & kControlBits);
  uint8_t c2 = static_cast<uint8_t>((ReadData >> 8) & kControlBits);

  uint8_t *edited;
  if (strcmp(channel, "1") == 0) {
    edited = &c1;
  } else if (strcmp(channel, "2") == 0) {
    edited = &c2;
  } else {
    uart_print(kUnknownArgument);
    return;
  }
  if (strcmp(arg, "0") == 0) {
    *edited = static_cast<uint8_t>(*edited & ~bit);
  } else if (strcmp(arg, "1") == 0) {
    *edited = static_cast<uint8_t>(*edited | bit);
  } else {
    return;
  }
  /* The control bits stay in the data field: the command code is not touched. */
  *edited = static_cast<uint8_t>(*edited & kControlBits);

  /* The other channel's bits go back exactly as they were read. */
  const uint16_t SendData =
      static_cast<uint16_t>((static_cast<uint16_t>(kWriteControlCode + c2) << 8) | (kWriteControlCode + c1));
  (void)exchange(SendData);
}
