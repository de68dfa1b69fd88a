// SMBus and raw I2C transfers over the simulated i2c-dev.

#include <gtest/gtest.h>

#include "board/board.h"
#include "sim_fixture.h"
