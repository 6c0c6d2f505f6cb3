/*
 * The CCU40 module instance, clocked at 64 MHz (PCLK = 2 x MCLK).
 */
#ifndef GLOBAL_CCU4_CONF_H
#define GLOBAL_CCU4_CONF_H

#include "GLOBAL_CCU4/global_ccu4.h"

extern GLOBAL_CCU4_t GLOBAL_CCU4_0;

#endif /* GLOBAL_CCU4_CONF_H */
